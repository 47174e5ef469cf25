/*
 * Cuts a text into tokens and pairs them into name/value items. split empties the list, then takes
 * tokens two at a time from a TParam_iterator, so names and values must strictly alternate:
 * "a=1=b=2" split at "=" gives a/1 and b/2.
 */
#include "support/tools/param_list.h"

#include "support/tools/conversions.h"

namespace support {

std::string TParam_iterator::next() {
  if (remaining_.empty()) {
    current_.clear();
    return current_;
  }
  // Searching for an empty separator would match at 0 and consume nothing, so it counts as not
  // found and the whole rest comes back.
  const size_t at = separator_.empty() ? std::string::npos : remaining_.find(separator_);
  if (at == std::string::npos) {
    current_ = remaining_;
    remaining_.clear();
  } else {
    current_ = remaining_.substr(0, at);
    remaining_.erase(0, at + separator_.size());
  }
  return current_;
}

Tcustom_list_item* t_param_list::create_new_item() const { return new t_param_item; }

void t_param_list::split(const std::string& text, const std::string& separator) {
  clear();
  TParam_iterator tokens(text, separator);
  while (tokens.has_more()) {
    std::string name = tokens.next();
    // An empty value at the end also stops here: "a=" leaves nothing after "a" and adds no item.
    if (!tokens.has_more()) break;
    auto* item = static_cast<t_param_item*>(create_new_item());
    item->set_name(std::move(name));
    item->set_param_value(tokens.next());
    add(item);
  }
}

t_param_item* t_param_list::param_at(int32_t index) { return dynamic_cast<t_param_item*>(item_at(index)); }

t_param_extractor::t_param_extractor() {
  throw e_support_error(format_text("Access class %s through Instance only", "t_param_extractor"));
}

t_param_extractor::~t_param_extractor() { singleton_destroyed(this); }

}  // namespace support
