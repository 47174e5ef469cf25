/*
 * Keeps an ordered list of item pointers with a cursor, and saves and loads it as text with one
 * "/entry" block per item. When it is cleared, the list deletes the items whose owner_ points to
 * it. Locked methods call one another while holding lock_, so with thread_safe_ set the lock must
 * allow nesting within one thread. Loading asks create_new_item for each item, which is how a
 * subclass chooses the type that then reads the entry's lines.
 */
#include "support/lists/custom_lists.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "support/tools/conversions.h"
#include "support/tools/file_text.h"

namespace support {

namespace {

// Lines of a text; CR, LF or CR LF end a line.
std::vector<std::string> SplitLines(const std::string& text) {
  // Empty lines are kept, but a line break at the very end adds no further line: "a\r\n\nb\n"
  // gives "a", "" and "b".
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// vector::insert at the front trips a false null-dereference warning of GCC 12.
void PutAt(std::vector<Tcustom_list_item*>& items, size_t index, Tcustom_list_item* item) {
  // Appending and then rotating the tail puts the item in place: with a, b, c and index 1, adding
  // d gives a, b, c, d and then a, d, b, c.
  items.push_back(item);
  std::rotate(items.begin() + static_cast<std::ptrdiff_t>(index), items.end() - 1, items.end());
}

}  // namespace

Tcustom_list::~Tcustom_list() { clear(); }

int32_t Tcustom_list::count() {
  t_read_guard hold(lock_, thread_safe_);
  return static_cast<int32_t>(items_.size());
}

Tcustom_list_item* Tcustom_list::slot(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

Tcustom_list_item* Tcustom_list::item_at(int32_t index) {
  t_read_guard hold(lock_, thread_safe_);
  return slot(index);
}

void Tcustom_list::clear() {
  t_write_guard hold(lock_, thread_safe_);
  while (!items_.empty()) {
    Tcustom_list_item* item = items_.back();
    items_.pop_back();
    if (item->owner_ == this) {
      // Clearing the owner first keeps the item's destructor from calling remove on this list.
      item->owner_ = nullptr;
      delete item;
    }
  }
  cursor_ = 0;
}

Tcustom_list_item* Tcustom_list::create_new_item() const { return new Tcustom_list_item; }

// The loop runs on cursor_ itself and leaves it at the item count, where eof() is true; callers
// that want another position set it afterwards.
void Tcustom_list::renumber() {
  for (cursor_ = 0; static_cast<size_t>(cursor_) < items_.size(); ++cursor_) {
    items_[static_cast<size_t>(cursor_)]->position_ = cursor_;
  }
}

void Tcustom_list::delete_at(int32_t index) {
  Tcustom_list_item* doomed = nullptr;
  {
    t_write_guard hold(lock_, thread_safe_);
    Tcustom_list_item* item = slot(index);
    if (!item) return;
    items_.erase(items_.begin() + index);
    renumber();
    if (item->owner_ == this) {
      item->owner_ = nullptr;
      doomed = item;
    }
  }
  // Deleted after the guard above has ended, so the item's destructor does not run under it; for
  // an item this list does not own, the pointer is null and nothing is freed.
  delete doomed;
}

int32_t Tcustom_list::add_at(Tcustom_list_item* item, bool at_front) {
  if (!item) return -1;
  t_write_guard hold(lock_, thread_safe_);
  if (item->owner_ == this) return -1;
  // An item has one owner at a time, so it leaves its old list before joining this one.
  if (item->owner_) item->owner_->remove(item);
  item->owner_ = this;
  if (at_front) {
    PutAt(items_, 0, item);
    renumber();
    cursor_ = 0;
    return 0;
  }
  items_.push_back(item);
  cursor_ = static_cast<int32_t>(items_.size()) - 1;
  item->position_ = cursor_;
  return cursor_;
}

int32_t Tcustom_list::add(Tcustom_list_item* item) { return add_at(item, false); }

int32_t Tcustom_list::add_first(Tcustom_list_item* item) { return add_at(item, true); }

void Tcustom_list::insert_at(int32_t index, Tcustom_list_item* item) {
  if (!item) return;
  t_write_guard hold(lock_, thread_safe_);
  if (index < 0 || static_cast<size_t>(index) > items_.size()) return;
  PutAt(items_, static_cast<size_t>(index), item);
  const int32_t keep = cursor_;
  renumber();
  cursor_ = keep;
}

// Takes the item out without freeing it and returns the index it had, or -1 when it is null or not
// in the list.
int32_t Tcustom_list::remove(Tcustom_list_item* item) {
  if (!item) return -1;
  t_write_guard hold(lock_, thread_safe_);
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i] != item) continue;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    renumber();
    if (item->owner_ == this) item->owner_ = nullptr;
    return static_cast<int32_t>(i);
  }
  return -1;
}

void Tcustom_list::save_to_file(const std::string& path) {
  t_write_guard hold(lock_, thread_safe_);
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) plat::MoveToTrash(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw e_support_error("Cannot create file " + path);
  for (const auto* item : items_) {
    out << "/entry\r\n";
    item->write_text(out);
  }
  // Closing flushes the buffered text, so a write that fails late is still caught by the check
  // below.
  out.close();
  if (!out) throw e_support_error("Cannot write file " + path);
}

void Tcustom_list::load_from_file(const std::string& path) {
  // The whole load changes the list, so it runs under the write side.
  t_write_guard hold(lock_, thread_safe_);
  const auto text = read_file_text(path);
  // If no text could be read, the list keeps its items, because the clearing happens in
  // load_from_text.
  if (text) load_from_text(*text);
}

void Tcustom_list::load_from_text(const std::string& text) {
  t_write_guard hold(lock_, thread_safe_);
  clear();
  const std::vector<std::string> lines = SplitLines(text);
  size_t i = 0;
  // Lines before the first "/entry" are skipped, and an "/entry" on the last line makes no item
  // because nothing follows it.
  while (i + 1 < lines.size()) {
    if (!same_text(lines[i], "/entry")) {
      ++i;
      continue;
    }
    Tcustom_list_item* item = create_new_item();
    try {
      size_t j = i + 1;
      for (; j < lines.size() && !same_text(lines[j], "/entry"); ++j) item->read_line(lines[j]);
      add(item);
      i = j;
    } catch (...) {
      // If reading or adding threw before the list took the item, it has to be freed here; entries
      // added earlier stay in the list.
      if (item->owner_ != this) delete item;
      throw;
    }
  }
}

void Tcustom_list::first() {
  t_read_guard hold(lock_, thread_safe_);
  cursor_ = 0;
}

void Tcustom_list::last() {
  t_read_guard hold(lock_, thread_safe_);
  cursor_ = static_cast<int32_t>(items_.size()) - 1;
}

void Tcustom_list::next() {
  t_read_guard hold(lock_, thread_safe_);
  ++cursor_;
}

void Tcustom_list::prior() {
  t_read_guard hold(lock_, thread_safe_);
  --cursor_;
}

bool Tcustom_list::bof() {
  t_read_guard hold(lock_, thread_safe_);
  return items_.empty() || cursor_ < 0;
}

bool Tcustom_list::eof() {
  t_read_guard hold(lock_, thread_safe_);
  // A cursor of -1 becomes a huge value in the cast, so eof() is also true before the first item.
  return items_.empty() || static_cast<size_t>(cursor_) >= items_.size();
}

Tcustom_list_item* Tcustom_list::current() {
  t_read_guard hold(lock_, thread_safe_);
  return slot(cursor_);
}

Tcustom_list_item* tstring_list::create_new_item() const { return new Tstring_item; }

Tstring_item* tstring_list::current_string() { return dynamic_cast<Tstring_item*>(current()); }

Tstring_item* tstring_list::string_at(int32_t index) { return dynamic_cast<Tstring_item*>(item_at(index)); }

Tcustom_list_item* tobject_list::create_new_item() const { return new TObject_item; }

TObject_item* tobject_list::find(const TObject* object) {
  t_read_guard hold(lock_, thread_safe_);
  // The search moves the list's own cursor: it stays on the match, or ends past the last item when
  // there is none.
  for (first(); !eof(); next()) {
    auto* item = dynamic_cast<TObject_item*>(current());
    if (item && item->get_object() == object) return item;
  }
  return nullptr;
}

Tcustom_list_item* TIndex_list::create_new_item() const { return new Tindex_item; }

void TIndex_list::check_index(const Tcustom_list_item* item) {
  const auto* indexed = dynamic_cast<const Tindex_item*>(item);
  if (!indexed) return;
  t_read_guard hold(lock_, thread_safe_);
  for (const auto* other : items_) {
    const auto* other_indexed = dynamic_cast<const Tindex_item*>(other);
    if (other_indexed && other != item && other_indexed->get_index() == indexed->get_index()) {
      throw e_index_already_exist();
    }
  }
}

int32_t TIndex_list::add(Tcustom_list_item* item) {
  // Checked before the list takes the item, so when this throws the item keeps the owner it had.
  check_index(item);
  return tstring_list::add(item);
}

int32_t TIndex_list::add_first(Tcustom_list_item* item) {
  check_index(item);
  return tstring_list::add_first(item);
}

}  // namespace support
