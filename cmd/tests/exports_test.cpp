// HLVCmd.so as its caller meets it: exactly the eighteen exports, and the
// answers before any login.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "iface/cmm_api.h"
#include "iface/return_codes.h"
#include "platform/library.h"

namespace {

// Looks at the built shared library from outside, by its file and its exported names, without
// linking to it. One test lists the dynamic symbols through nm and compares them with the expected
// set. The other loads the library, casts the exports it needs to their function types and checks
// what they answer while no login has been made.
const std::string kLibrary = std::string(FIRMLIFT_PROGRAM_DIR) + "/HLVCmd.so";

// Gives an empty set when nm cannot be started, which then fails the comparison with the expected
// names.
std::set<std::string> DynamicSymbols(const std::string& path) {
  std::set<std::string> names;
  // --defined-only leaves out the symbols the library merely imports, which would otherwise count
  // as exports.
  FILE* pipe = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    // The name is the last column: "0000 T CmmLogin" gives "CmmLogin". In a line without a space
    // the search gives npos, and npos + 1 wraps to 0, so the whole line is taken.
    size_t cut = text.find_last_of(' ');
    std::string name = text.substr(cut + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    if (!name.empty()) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(Exports, ExactlyTheEighteenCommandFunctions) {
  const std::set<std::string> expected{
      "CmmLogin",           "CmmExitBurnsuite",   "CmmFindFlashLib",         "CmmSelectFlashLib",
      "CmmSetFlashBaseAddress", "CmmEnableProtectedAreas", "CmmEraseChip",   "CmmEraseSectors",
      "CmmEraseBlocks",     "CmmGetSectorStatus", "CmmProgFlash",            "CmmReadFlash",
      "CmmSendPassword",    "CmmCheckOldBurnsuite", "CmmGetCurrentThreadStatus", "CmmGetProgress",
      "CmmStopCurrentThread", "CmmFreeMemory"};
  // Equality of the sets fails on a missing export as well as on an extra one.
  EXPECT_EQ(DynamicSymbols(kLibrary), expected);
}

TEST(Exports, BeforeALoginNothingTouchesTheTarget) {
  plat::LibHandle lib = plat::LoadLibraryFile(kLibrary);
  ASSERT_NE(lib, nullptr);
  auto get = [&](const char* name) { return plat::GetExport(lib, name); };
  EXPECT_EQ(get("CmmAddOwnPages"), nullptr);
  EXPECT_EQ(get("CmmProgStatusByte"), nullptr);

  auto exit_burnsuite = reinterpret_cast<CmmExitBurnsuiteFn>(get("CmmExitBurnsuite"));
  auto status = reinterpret_cast<CmmGetCurrentThreadStatusFn>(get("CmmGetCurrentThreadStatus"));
  auto progress = reinterpret_cast<CmmGetProgressFn>(get("CmmGetProgress"));
  auto stop = reinterpret_cast<CmmStopCurrentThreadFn>(get("CmmStopCurrentThread"));
  auto free_memory = reinterpret_cast<CmmFreeMemoryFn>(get("CmmFreeMemory"));
  auto check_old = reinterpret_cast<CmmCheckOldBurnsuiteFn>(get("CmmCheckOldBurnsuite"));
  // Stops the test here if a name is missing, before a null pointer is called.
  ASSERT_TRUE(exit_burnsuite && status && progress && stop && free_memory && check_old);

  ExitRequest request{3, 0};
  EXPECT_EQ(exit_burnsuite(&request), 0);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(progress(), 0);
  EXPECT_EQ(stop(), rc::kFailed);
  EXPECT_EQ(free_memory(nullptr), rc::kFailed);
  // The address of a local variable: a pointer that is not null but did not come from the library
  // either.
  int local = 0;
  EXPECT_EQ(free_memory(&local), rc::kFailed);
  EXPECT_EQ(check_old(), rc::kNetworkDllNotFound);
  // The function pointers above point into the library, so it is unloaded only after the last
  // call.
  plat::FreeLibraryFile(lib);
}

}  // namespace
