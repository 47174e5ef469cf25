#pragma once
// The process-wide unit converter and its (empty) definition list.
#include <memory>
#include <string>

#include "support/tools/singleton.h"
#include "support/tools/unit_converter_list_and_items.h"

namespace support {

class t_custom_unit_converter : public TObject {
 public:
  t_custom_unit_converter() : list_(std::make_unique<t_unit_list>()) {}
  t_unit_list& list() { return *list_; }
  // The base unit of the unit with this internal name, or none.
  t_unit_item* find_base_unit(const std::string& internal_name) { return list_->find_base_unit(internal_name); }

 private:
  std::unique_ptr<t_unit_list> list_;
};

class t_unit_converter : public t_custom_unit_converter, public t_singleton<t_unit_converter> {
 public:
  explicit t_unit_converter(singleton_key) {}
  ~t_unit_converter() override;
};

}  // namespace support
