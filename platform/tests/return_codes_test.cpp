// The shared return-code table: raw values, names and the unknown rest.
#include "iface/return_codes.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

TEST(ReturnCodes, RawValuesMapToRows) {
  using enum ReturnCode;
  struct {
    int32_t raw;
    ReturnCode code;
    const char* name;
  } cases[] = {
      {0, kSuccessful, "kSuccessful"},
      {1, kFailed, "kFailed"},
      {0x10, kTimeOut, "kTimeOut"},
      {192, kThreadRunning, "kThreadRunning"},
      {224, kFileNotFound, "kFileNotFound"},
      {225, kInvalidFileFormat, "kInvalidFileFormat"},
      {0xE4, kInvalidComPort, "kInvalidComPort"},
      {250, kCommandDllNotFound, "kCommandDllNotFound"},
      {253, kDmDllError, "kDmDllError"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReturnCodeFromRaw(c.raw), c.code) << c.raw;
    EXPECT_STREQ(ReturnCodeName(ReturnCodeFromRaw(c.raw)), c.name) << c.raw;
    EXPECT_STREQ(RawCodeName(c.raw), c.name) << c.raw;
  }
  // Gaps of the table, values beyond a byte and negatives are unknown; 4 is
  // the row index of kTimeOut, not a raw code.
  for (int32_t raw : {0x1C0, 4, 17, 227, 245, 246, 247, 248, 249, 254, 255, -1}) {
    EXPECT_EQ(ReturnCodeFromRaw(raw), kUnknownErrorCode) << raw;
    EXPECT_STREQ(RawCodeName(raw), "kUnknownErrorCode") << raw;
  }
}

TEST(ReturnCodes, EveryRowRoundTripsAndOutOfRangeNamesError) {
  for (int32_t i = 0; i < returncodes_detail::kRowCount; ++i) {
    const auto code = static_cast<ReturnCode>(i);
    const int32_t raw = returncodes_detail::kRows[i].raw;
    EXPECT_GE(raw, 0);
    EXPECT_LE(raw, 255);
    EXPECT_EQ(ReturnCodeFromRaw(raw), code) << raw;
    EXPECT_EQ(std::string(ReturnCodeName(code)).rfind('k', 0), 0u);
  }
  EXPECT_STREQ(ReturnCodeName(static_cast<ReturnCode>(returncodes_detail::kRowCount + 1)), "ERROR");
  EXPECT_STREQ(ReturnCodeName(static_cast<ReturnCode>(-1)), "ERROR");
  static_assert(ReturnCodeFromRaw(rc::kThreadRunning) == ReturnCode::kThreadRunning);
  // A row index must not pass for a raw code.
  static_assert(!std::is_convertible_v<ReturnCode, int32_t>);
}

}  // namespace
