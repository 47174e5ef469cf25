#pragma once
// Items of the list family and their "/entry" text form.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/lists/tobject.h"

namespace support {

class Tcustom_list;

class Tcustom_list_item : public TObject {
 public:
  Tcustom_list_item() = default;
  Tcustom_list_item(const Tcustom_list_item&) = delete;
  Tcustom_list_item& operator=(const Tcustom_list_item&) = delete;
  // Leaves the owner list.
  ~Tcustom_list_item() override;

  // The lines read into the item, joined with "=".
  virtual std::string join_lines() const;
  virtual void assign(const Tcustom_list_item& source);
  // The item's part of the list file (after its "/entry" line).
  virtual void write_text(std::ostream& out) const;
  // One line of the item's entry in a list file.
  virtual void read_line(const std::string& line);

  const std::vector<std::string>& lines() const { return lines_; }
  int32_t position() const { return position_; }
  Tcustom_list* owner() const { return owner_; }

 protected:
  void append_line(const std::string& line) { lines_.push_back(line); }

 private:
  friend class Tcustom_list;
  std::vector<std::string> lines_;
  int32_t position_ = -1;
  Tcustom_list* owner_ = nullptr;
};

class Tstring_item : public Tcustom_list_item {
 public:
  Tstring_item() : Tstring_item("Tstring_item") {}

  const std::string& get_name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& get_value() const { return value_; }
  void set_value(std::string value) { value_ = std::move(value); }
  // Moves the value out (the item is about to be freed).
  std::string take_value() { return std::move(value_); }

  void assign(const Tcustom_list_item& source) override;
  void write_text(std::ostream& out) const override;
  void read_line(const std::string& line) override;

 protected:
  // A new item's name is its class name (subclasses pass theirs).
  explicit Tstring_item(std::string initial_name) : name_(std::move(initial_name)) {}

 private:
  std::string value_;
  std::string name_;
};

class Tindex_item : public Tstring_item {
 public:
  Tindex_item() : Tstring_item("Tindex_item") {}

  int32_t get_index() const { return index_; }
  void set_index(int32_t index) { index_ = index; }

  void assign(const Tcustom_list_item& source) override;
  void write_text(std::ostream& out) const override;
  void read_line(const std::string& line) override;

 protected:
  explicit Tindex_item(std::string initial_name) : Tstring_item(std::move(initial_name)) {}

 private:
  int32_t index_ = 0;
};

class TObject_item : public Tstring_item {
 public:
  TObject_item() : Tstring_item("TObject_item") {}
  ~TObject_item() override;

  TObject* get_object() const { return object_; }
  // An owning item frees the object it held when a different one is set.
  void set_object(TObject* object);
  bool owns_object() const { return owns_; }
  void set_owns_object(bool owns) { owns_ = owns; }

 protected:
  explicit TObject_item(std::string initial_name) : Tstring_item(std::move(initial_name)) {}

 private:
  bool owns_ = false;
  TObject* object_ = nullptr;
};

}  // namespace support
