#pragma once
// Root of the library's object classes: what lists hold and registries own.
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace support {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject();
  // The class name without namespace, e.g. "Tstring_item".
  std::string class_name() const;
};

// Readable name of a type: demangled, with and without namespace qualifiers.
std::string full_type_name(const std::type_info& type);
std::string short_type_name(const std::type_info& type);

// Errors the library raises with its fixed messages.
class e_support_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace support
