#pragma once
// Version information of a program file: the values of the German (1252)
// string table of its version record, and the file version as numbers.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace support {

class TVersionInfo {
 public:
  static constexpr int kKeyCount = 13;
  static constexpr const char* kStringTable = "040704E4";

  // The running program's own file; read at once.
  TVersionInfo();
  virtual ~TVersionInfo() = default;

  // The process-wide instance, created and read on first use.
  static TVersionInfo& Instance();

  // Empties the values; a non-empty name is read at once, an empty one
  // clears "has version".
  virtual void set_file_name(const std::string& file_name);
  // Appends the thirteen values of the file's record (refresh is the same).
  virtual void read();
  virtual void refresh() { read(); }

  bool has_version() const { return has_version_; }
  const std::string& file_name() const { return file_name_; }
  int value_count() const { return static_cast<int>(values_.size()); }
  std::string value(int index) const;
  static std::string key_name(int index);

  // Fields of "FileVersion", low 8 bits; raise the conversion error for a
  // field that is not a number.
  uint8_t major() const { return version_field(1); }
  uint8_t minor() const { return version_field(2); }
  uint8_t release() const { return version_field(3); }
  uint8_t build() const { return version_field(4); }
  std::string version_text(bool with_build) const;

  // Last write of the running program's file, at two-second resolution
  // (now when the file cannot be found).
  static std::time_t file_date();

 private:
  uint8_t version_field(int n) const;

  bool has_version_ = false;
  std::string file_name_;
  std::vector<std::string> values_;
};

// Path of the running program's file.
std::string own_program_file();

}  // namespace support
