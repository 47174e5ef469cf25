/*
 * Checks splitting text into name and value pairs, the iterator over separated text, singleton
 * access by request number, and guards that own and destroy objects. The split cases are table
 * driven, each on a fresh list. The singleton tests share one instance per class and one registry
 * across the whole process, so what one test creates stays visible to the next. The guard test
 * uses a guard of its own and counts destructor calls to see when objects die.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tools/object_tools.h"
#include "support/tools/param_list.h"
#include "support/tools/unit_converter.h"

namespace support {
namespace {

// The name becomes the test's suffix, so it must be unique and hold just letters, digits and
// underscores.
struct split_case {
  const char* name;
  const char* text;
  const char* separator;
  std::vector<std::pair<std::string, std::string>> pairs;
};

class Split : public ::testing::TestWithParam<split_case> {};

TEST_P(Split, GivesNameValuePairs) {
  const split_case& c = GetParam();
  t_param_list list;
  // With one item present beforehand, the cases that expect no pairs also prove that split empties
  // the list when it finds nothing.
  list.add(new t_param_item);  // replaced by the split
  list.split(c.text, c.separator);
  ASSERT_EQ(list.count(), static_cast<int>(c.pairs.size()));
  for (size_t i = 0; i < c.pairs.size(); ++i) {
    EXPECT_EQ(list.param_at(static_cast<int>(i))->get_name(), c.pairs[i].first);
    EXPECT_EQ(list.param_at(static_cast<int>(i))->get_param_value(), c.pairs[i].second);
  }
  // After a split the cursor rests on the last pair, so two pairs leave it at 1.
  if (!c.pairs.empty()) {
    EXPECT_EQ(list.cursor(), list.count() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Split,
    ::testing::Values(split_case{"name_x", "name=x", "=", {{"name", "x"}}},
                      split_case{"two_pairs", "a=1=b=2", "=", {{"a", "1"}, {"b", "2"}}},
                      split_case{"odd_token_dropped", "a=1=b", "=", {{"a", "1"}}},
                      split_case{"empty_text", "", "=", {}},
                      split_case{"empty_separator", "a=1", "", {}},
                      split_case{"no_separator", "single", "=", {}},
                      split_case{"ends_in_separator", "value=", "=", {}},
                      split_case{"long_separator", "k::v::", "::", {{"k", "v"}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ParamIterator, ExhaustedIteratorAnswersEmpty) {
  TParam_iterator it("a,b", ",");
  EXPECT_EQ(it.next(), "a");
  EXPECT_EQ(it.current(), "a");
  EXPECT_EQ(it.next(), "b");
  EXPECT_FALSE(it.has_more());
  EXPECT_EQ(it.next(), "");
}

// Request 0 looks up without creating, 1 creates on demand, 2 forgets, and 3, -1 and 100 throw.
// The first check needs a process where no instance exists yet; IsInstance below creates one, so
// it has to run later.
TEST(Singletons, AccessInstanceRequests) {
  // A class nobody else in this program uses.
  ASSERT_EQ(t_object_tool::AccessInstance(0), nullptr);
  t_object_tool* created = t_object_tool::AccessInstance(1);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(t_object_tool::AccessInstance(1), created);
  EXPECT_EQ(t_object_tool::AccessInstance(0), created);
  for (const int bad : {3, -1, 100}) {
    try {
      t_object_tool::AccessInstance(bad);
      FAIL() << bad;
    } catch (const e_support_error& e) {
      EXPECT_EQ(std::string(e.what()), "Illegal request " + std::to_string(bad) + " in AccessInstance");
    }
  }
  // Destroying it early takes it out of the registry without a second destruction.
  t_singelton_guard* registry = singleton_registry();
  // Taken while the instance is alive, so this count includes it.
  const int before = registry->singleton_count();
  delete created;
  EXPECT_EQ(registry->singleton_count(), before - 1);
  EXPECT_EQ(t_object_tool::AccessInstance(0), nullptr);
  // Request 2 forgets without destroying.
  t_object_tool* again = t_object_tool::Instance();
  EXPECT_EQ(t_object_tool::AccessInstance(2), nullptr);
  EXPECT_EQ(t_object_tool::AccessInstance(0), nullptr);
  // The new instance brought the count back to its earlier value, and forgetting the pointer did
  // not lower it: the registry still owns the object.
  EXPECT_EQ(registry->singleton_count(), before);
  EXPECT_NE(registry->guarded_count(), 0);
  registry->unregister_object(again);  // the registry frees it
  EXPECT_EQ(registry->singleton_count(), before - 1);
}

TEST(Singletons, ParamExtractorOnlyThroughInstance) {
  try {
    t_param_extractor direct;
    FAIL();
  } catch (const e_support_error& e) {
    EXPECT_STREQ(e.what(), "Access class t_param_extractor through Instance only");
  }
  t_param_extractor* shared = t_param_extractor::Instance();
  // Split through one pointer and counted through a second Instance call, which shows that both
  // reach the same object.
  shared->split("x=1", "=");
  EXPECT_EQ(t_param_extractor::Instance()->count(), 1);
}

class tracked : public TObject {
 public:
  explicit tracked(int* destroyed) : destroyed_(destroyed) {}
  ~tracked() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(ObjectGuard, RegisterTwiceAndUnregister) {
  // Declared before the guard, so the counter outlives the objects that write to it.
  int destroyed = 0;
  t_custom_object_guard guard;
  auto* object = new tracked(&destroyed);
  EXPECT_EQ(guard.register_object(object), 0);
  EXPECT_EQ(guard.register_object(object), -1);
  EXPECT_EQ(guard.guarded_count(), 1);
  EXPECT_TRUE(guard.unregister_object(object));
  EXPECT_EQ(destroyed, 1);
  // The object is already freed here, so the guard may compare the address but must not follow it.
  EXPECT_FALSE(guard.unregister_object(object));
  EXPECT_EQ(guard.register_object(nullptr), -1);
  // Objects left in a guard die with it, once each.
  guard.register_object(new tracked(&destroyed));
  guard.register_object(new tracked(&destroyed));
  guard.destroy_all();
  EXPECT_EQ(destroyed, 3);
}

TEST(ObjectTool, IsInstance) {
  t_object_tool* tool = t_object_tool::Instance();
  t_param_list list;
  EXPECT_TRUE(tool->is_instance<tstring_list>(&list));
  EXPECT_TRUE(tool->is_instance<Tcustom_list>(&list));
  EXPECT_FALSE(tool->is_instance<TIndex_list>(&list));
  // Null is an instance of nothing, not even of the root type.
  EXPECT_FALSE(tool->is_instance<TObject>(nullptr));
}

}  // namespace
}  // namespace support
