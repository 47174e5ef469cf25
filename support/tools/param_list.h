#pragma once
// Parameter splitting: a tokenizer and the name/value list built from a text
// such as name=x.
#include <string>

#include "support/lists/custom_lists.h"
#include "support/tools/singleton.h"

namespace support {

class TParam_iterator {
 public:
  TParam_iterator(std::string text, std::string separator)
      : separator_(std::move(separator)), remaining_(std::move(text)) {}

  bool has_more() const { return !remaining_.empty() && !separator_.empty(); }
  // The text before the next separator (all that remains when there is none);
  // empty once exhausted.
  std::string next();
  const std::string& current() const { return current_; }

 private:
  std::string separator_;
  std::string remaining_;
  std::string current_;
};

class t_param_item : public Tstring_item {
 public:
  t_param_item() : Tstring_item("t_param_item") {}
  const std::string& get_param_value() const { return param_value_; }
  void set_param_value(std::string value) { param_value_ = std::move(value); }

 private:
  std::string param_value_;
};

class t_param_list : public tstring_list {
 public:
  Tcustom_list_item* create_new_item() const override;
  // Replaces the content with one item per token pair (name, value); a last
  // token without a partner is dropped.
  void split(const std::string& text, const std::string& separator);
  t_param_item* param_at(int32_t index);
};

// The process-wide splitter; reached only through its instance access.
class t_param_extractor : public t_param_list, public t_singleton<t_param_extractor> {
 public:
  // Raises "Access class %s through Instance only".
  t_param_extractor();
  ~t_param_extractor() override;

 private:
  friend class t_singleton<t_param_extractor>;
  explicit t_param_extractor(singleton_key) {}
};

}  // namespace support
