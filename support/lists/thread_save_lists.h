#pragma once
// The string list whose operations take the list's reader/writer lock.
#include <string>
#include <vector>

#include "support/lists/custom_lists.h"

namespace support {

class t_thread_safe_string_list : public tstring_list {
 public:
  t_thread_safe_string_list() { thread_safe_ = true; }

  // Adds a new item holding `value`; one lock for the whole append.
  void add_value(std::string value);
  // Takes the values of up to `max` items from the front, in order, and
  // frees those items: one lock and one renumbering for the batch. Taking
  // every item (max at least the count) swaps the slots out in constant time.
  std::vector<std::string> take_front_values(size_t max);
};

}  // namespace support
