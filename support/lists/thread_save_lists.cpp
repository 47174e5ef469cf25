#include "support/lists/thread_save_lists.h"

#include <algorithm>

namespace support {

void t_thread_safe_string_list::add_value(std::string value) {
  auto* item = new Tstring_item;
  item->set_value(std::move(value));
  add(item);
}

std::vector<std::string> t_thread_safe_string_list::take_front_values(size_t max) {
  std::vector<Tcustom_list_item*> taken;
  std::vector<std::string> values;
  {
    t_write_guard hold(lock_, thread_safe_);
    const size_t n = std::min(max, items_.size());
    taken.assign(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
    renumber();
    values.reserve(n);
    for (auto* item : taken) {
      auto* text = dynamic_cast<Tstring_item*>(item);
      values.push_back(text ? text->get_value() : std::string());
    }
  }
  for (auto* item : taken) {
    if (item->owner() != this) continue;  // inserted, not owned
    disown(item);
    delete item;
  }
  return values;
}

}  // namespace support
