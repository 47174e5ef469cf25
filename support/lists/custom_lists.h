#pragma once
// The list family: item slots with a built-in cursor, an optional
// reader/writer lock and the "/entry" file form.
#include <cstdint>
#include <string>
#include <vector>

#include "support/lists/custom_list_items.h"
#include "support/lists/rw_lock.h"

namespace support {

class e_index_already_exist : public e_support_error {
 public:
  e_index_already_exist() : e_support_error("Index already in list") {}
};

class Tcustom_list : public TObject {
 public:
  Tcustom_list() = default;
  Tcustom_list(const Tcustom_list&) = delete;
  Tcustom_list& operator=(const Tcustom_list&) = delete;
  // Frees the items it owns.
  ~Tcustom_list() override;

  virtual int32_t count();
  virtual void clear();
  // A fresh item of the list's item class, not yet added; the caller owns it.
  virtual Tcustom_list_item* create_new_item() const;
  virtual void delete_at(int32_t index);
  // Position of the item, or -1 when it is already in this list. The list
  // becomes its owner; an item in another list leaves that list first.
  virtual int32_t add(Tcustom_list_item* item);
  // Puts the item at `index` (0 … count); its owner is left as it is.
  virtual void insert_at(int32_t index, Tcustom_list_item* item);
  virtual void load_from_file(const std::string& path);
  // The same over the file's text.
  void load_from_text(const std::string& text);
  virtual int32_t add_first(Tcustom_list_item* item);
  // The item's position, or -1; the item is handed back, not freed.
  virtual int32_t remove(Tcustom_list_item* item);
  virtual void save_to_file(const std::string& path);

  Tcustom_list_item* item_at(int32_t index);

  // Iteration with the list's single cursor.
  void first();
  void last();
  void next();
  void prior();
  bool bof();
  bool eof();
  Tcustom_list_item* current();
  int32_t cursor() const { return cursor_; }

  bool thread_safe() const { return thread_safe_; }

 protected:
  // Adds without the duplicate checks of subclasses (they call it after theirs).
  int32_t add_at(Tcustom_list_item* item, bool at_front);
  // Positions from the slots; walks the cursor beyond the last item.
  void renumber();
  Tcustom_list_item* slot(int32_t index) const;
  static void disown(Tcustom_list_item* item) { item->owner_ = nullptr; }

  bool thread_safe_ = false;
  t_rw_lock lock_;
  std::vector<Tcustom_list_item*> items_;

 private:
  int32_t cursor_ = 0;
};

class tstring_list : public Tcustom_list {
 public:
  Tcustom_list_item* create_new_item() const override;
  Tstring_item* current_string();
  Tstring_item* string_at(int32_t index);
};

class tobject_list : public Tcustom_list {
 public:
  Tcustom_list_item* create_new_item() const override;
  // The first item, walking from the first, that holds `object`.
  TObject_item* find(const TObject* object);
};

class TIndex_list : public tstring_list {
 public:
  Tcustom_list_item* create_new_item() const override;
  // Raises e_index_already_exist when an item with the same index is in the list.
  int32_t add(Tcustom_list_item* item) override;
  int32_t add_first(Tcustom_list_item* item) override;

 private:
  void check_index(const Tcustom_list_item* item);
};

}  // namespace support
