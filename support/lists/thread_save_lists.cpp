/*
 * Appends values and takes them off the front in batches. A batch leaves the slots under one write
 * lock; its values are read and its owned items freed after the lock is released, so other threads
 * wait just for the slot change.
 */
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
    if (max >= items_.size()) {
      taken.swap(items_);
      first();
    } else {
      taken.assign(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(max));
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(max));
      renumber();
    }
  }
  // Out of the list now: only this call reaches these items.
  values.reserve(taken.size());
  for (Tcustom_list_item* item : taken) {
    if (!item) continue;
    const bool owned = item->owner() == this;  // an inserted item belongs to someone else
    // Disowned before the delete, because an item destroyed while it has an owner would leave that
    // list.
    if (owned) disown(item);
    auto* text = dynamic_cast<Tstring_item*>(item);
    values.push_back(!text ? std::string() : owned ? text->take_value() : text->get_value());
    if (owned) delete item;
  }
  return values;
}

}  // namespace support
