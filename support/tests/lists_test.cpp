/*
 * Checks the lists from outside: the bytes they save and load, ownership of items and objects,
 * positions, the cursor, and taking values in batches. The file tests write text into a temporary
 * folder, load it into a list and compare the items, or save a list and compare the text. The item
 * tests run in memory and lean on the ownership rule that an added item belongs to its list, while
 * a removed one goes back to the test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/lists/custom_lists.h"
#include "support/lists/thread_save_lists.h"
#include "test_files.h"

namespace support {
namespace {

using support_test::MakeTempDir;
using support_test::ReadText;

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode writes CR and LF as given, which the mixed line-end cases need.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class ListFiles : public ::testing::Test {
 protected:
  std::string dir_ = MakeTempDir("lists");
  // Built from dir_, so it has to stay declared after it: members are initialized in declaration
  // order.
  std::string file_ = dir_ + "list.txt";
};

TEST_F(ListFiles, TwoIndexItemsSaveByteForByteAndLoadBack) {
  TIndex_list list;
  auto* first = new Tindex_item;
  first->set_name("first");
  first->set_value("1");
  first->set_index(3);
  // No value is set here; the entry is still saved with an empty "value=" line.
  auto* second = new Tindex_item;
  second->set_name("second");
  second->set_index(4);
  list.add(first);
  list.add(second);
  list.save_to_file(file_);
  EXPECT_EQ(ReadText(file_),
            "/entry\r\nname=first\r\nvalue=1\r\nindex=3\r\n/entry\r\nname=second\r\nvalue=\r\nindex=4\r\n");

  TIndex_list loaded;
  loaded.load_from_file(file_);
  ASSERT_EQ(loaded.count(), 2);
  const auto* a = dynamic_cast<Tindex_item*>(loaded.item_at(0));
  const auto* b = dynamic_cast<Tindex_item*>(loaded.item_at(1));
  // The casts succeed only if loading made Tindex_item objects, not plain string items.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get_name(), "first");
  EXPECT_EQ(a->get_value(), "1");
  EXPECT_EQ(a->get_index(), 3);
  EXPECT_EQ(b->get_name(), "second");
  EXPECT_EQ(b->get_value(), "");
  EXPECT_EQ(b->get_index(), 4);
  // Saving the loaded list again gives the same bytes.
  const std::string again = dir_ + "again.txt";
  loaded.save_to_file(again);
  EXPECT_EQ(ReadText(again), ReadText(file_));
}

// The second entry repeats index 5 and raises. Loading ends there, so neither "b" nor the valid
// "c" after it is in the list, while "a" stays.
TEST_F(ListFiles, DuplicateIndexStopsLoadingAndKeepsTheFirstEntry) {
  WriteText(file_, "/entry\r\nname=a\r\nindex=5\r\n/entry\r\nname=b\r\nindex=5\r\n/entry\r\nname=c\r\nindex=6\r\n");
  TIndex_list list;
  try {
    list.load_from_file(file_);
    FAIL() << "no exception";
  } catch (const e_index_already_exist& e) {
    EXPECT_STREQ(e.what(), "Index already in list");
  }
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.string_at(0)->get_name(), "a");
}

struct load_case {
  const char* name;
  const char* text;
  int count;
  const char* first_name;
  const char* first_value;
};

class ListLoad : public ListFiles, public ::testing::WithParamInterface<load_case> {};

TEST_P(ListLoad, ReadsEntries) {
  const load_case& c = GetParam();
  WriteText(file_, c.text);
  tstring_list list;
  list.load_from_file(file_);
  ASSERT_EQ(list.count(), c.count);
  // An empty list has no item 0 to look at.
  if (c.count > 0) {
    EXPECT_EQ(list.string_at(0)->get_name(), c.first_name);
    EXPECT_EQ(list.string_at(0)->get_value(), c.first_value);
  }
}

// An entry needs a line after its marker to become an item: "/entry" alone gives none, and
// "name=x" before a marker is dropped. Keys and markers match in either case, and CR, LF or both
// end a line. A second "=" ends the value, so "value=a=b" gives "a". An empty "value=" leaves the
// earlier "x" in place. Items without a name report their class name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListLoad,
    ::testing::Values(load_case{"empty", "", 0, "", ""},
                      load_case{"only_marker", "/entry\r\n", 0, "", ""},
                      load_case{"marker_last", "name=x\r\n/entry", 0, "", ""},
                      load_case{"upper_case_keys", "/ENTRY\r\nNAME=big\r\nVALUE=v\r\n", 1, "big", "v"},
                      load_case{"second_equals_is_next_key", "/entry\nvalue=a=b\n", 1, "Tstring_item", "a"},
                      load_case{"value_without_text_keeps_value", "/entry\rvalue=x\rvalue=\r", 1, "Tstring_item", "x"},
                      load_case{"lf_and_cr_lines", "/entry\nname=n1\r/entry\r\nname=n2\n", 2, "n1", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ListFiles, EmptyListSavesEmptyFileAndMissingFileLeavesListAlone) {
  tstring_list list;
  list.save_to_file(file_);
  EXPECT_EQ(ReadText(file_), "");
  // With one item in the list, a load that cleared it before finding the file missing would show
  // as count 0.
  list.add(new Tstring_item);
  list.load_from_file(dir_ + "missing.txt");
  EXPECT_EQ(list.count(), 1);
  // A new string item without a name saves its class name.
  list.save_to_file(file_);
  EXPECT_EQ(ReadText(file_), "/entry\r\nname=Tstring_item\r\nvalue=\r\n");
}

TEST(ListItems, AddRemoveDeleteAndCursor) {
  tstring_list list;
  auto* a = new Tstring_item;
  auto* b = new Tstring_item;
  auto* c = new Tstring_item;
  EXPECT_EQ(list.add(a), 0);
  EXPECT_EQ(list.add(b), 1);
  // Adding b twice is refused with -1 and changes nothing: the cursor stays at 1.
  EXPECT_EQ(list.add(b), -1);
  EXPECT_EQ(list.cursor(), 1);
  EXPECT_EQ(list.add_first(c), 0);
  EXPECT_EQ(a->position(), 1);
  EXPECT_EQ(b->position(), 2);

  // The list was c, a, b. Taking a out of slot 1 moves b from 2 to 1.
  EXPECT_EQ(list.remove(a), 1);
  EXPECT_EQ(a->owner(), nullptr);
  EXPECT_EQ(a->position(), 1);  // keeps its last position
  EXPECT_EQ(b->position(), 1);
  EXPECT_TRUE(list.eof());      // beyond the last item
  EXPECT_EQ(list.remove(a), -1);

  // An item moves from one list to another.
  tstring_list other;
  // The move takes b out of the first list without a call to remove, so c alone is left there.
  EXPECT_EQ(other.add(b), 0);
  EXPECT_EQ(list.count(), 1);
  EXPECT_EQ(b->owner(), &other);

  list.delete_at(0);  // frees c
  EXPECT_EQ(list.count(), 0);
  EXPECT_TRUE(list.bof());
  // Since remove handed a back without an owner, the test has to free it.
  delete a;
  // An item that is destroyed leaves its list.
  delete b;
  EXPECT_EQ(other.count(), 0);
}

TEST(ListItems, IterationInterface) {
  tstring_list list;
  for (int i = 0; i < 3; ++i) {
    auto* item = new Tstring_item;
    item->set_value(std::to_string(i));
    list.add(item);
  }
  std::string seen;
  // The cursor has to step past the last item before eof is true; otherwise "2" would be missing.
  // The backward loop relies on the same for bof.
  for (list.first(); !list.eof(); list.next()) seen += list.current_string()->get_value();
  EXPECT_EQ(seen, "012");
  seen.clear();
  for (list.last(); !list.bof(); list.prior()) seen += list.current_string()->get_value();
  EXPECT_EQ(seen, "210");
  EXPECT_EQ(list.item_at(3), nullptr);
  EXPECT_EQ(list.item_at(-1), nullptr);
}

class counted : public TObject {
 public:
  // The counter has to outlive the object, which writes to it again when it is destroyed.
  explicit counted(int* alive) : alive_(alive) { ++*alive_; }
  ~counted() override { --*alive_; }

 private:
  int* alive_;
};

TEST(ListItems, OwningObjectItemFreesReplacedObjectOnly) {
  int alive = 0;
  auto* first = new counted(&alive);
  {
    TObject_item item;
    item.set_owns_object(true);
    item.set_object(first);
    // A setter that freed the old object before comparing would leave the item holding a dead
    // pointer here.
    item.set_object(first);  // same object again: kept
    EXPECT_EQ(alive, 1);
    item.set_object(new counted(&alive));
    EXPECT_EQ(alive, 1);  // the first was freed
  }
  // The item has left its scope and freed the second object with it.
  EXPECT_EQ(alive, 0);
}

TEST(ListItems, AssignCopiesNameAndValueAndResetsIndex) {
  Tindex_item source;
  source.set_name("n");
  source.set_value("v");
  source.set_index(7);
  Tindex_item target;
  target.assign(source);
  EXPECT_EQ(target.get_name(), "n");
  EXPECT_EQ(target.get_value(), "v");
  // The index is not copied: the target has -1, not the source's 7.
  EXPECT_EQ(target.get_index(), -1);
}

TEST(ListItems, ObjectListFindsByObject) {
  tobject_list list;
  // These live on the stack, so the test relies on items not owning their object unless told to.
  TObject x, y;
  auto* item = static_cast<TObject_item*>(list.create_new_item());
  item->set_object(&y);
  // This item holds no object, so the search has to pass over it to reach the second.
  list.add(new TObject_item);
  list.add(item);
  EXPECT_EQ(list.find(&y), item);
  EXPECT_EQ(list.find(&x), nullptr);
}

TEST(ThreadSafeList, TakesFrontValuesInOrder) {
  t_thread_safe_string_list queue;
  for (int i = 0; i < 5; ++i) queue.add_value("v" + std::to_string(i));
  // 3 is less than the 5 items, so this takes the path that erases from the front and renumbers:
  // v3 moves from position 3 to 0.
  const auto taken = queue.take_front_values(3);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0], "v0");
  EXPECT_EQ(taken[2], "v2");
  EXPECT_EQ(queue.count(), 2);
  EXPECT_EQ(queue.string_at(0)->get_value(), "v3");
  EXPECT_EQ(queue.string_at(0)->position(), 0);
}

}  // namespace
}  // namespace support
