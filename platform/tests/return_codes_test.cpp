// The shared return-code table: raw values, names and the unknown rest.
#include "iface/return_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReturnCodes, RawValuesMapToRows) {
  struct {
    int32_t raw;
    ReturnCode code;
    const char* name;
  } cases[] = {
      {0, kSuccessful, "kSuccessful"},           {1, kFailed, "kFailed"},
      {0x10, kTimeOut, "kTimeOut"},              {192, kThreadRunning, "kThreadRunning"},
      {224, kFileNotFound, "kFileNotFound"},     {225, kInvalidFileFormat, "kInvalidFileFormat"},
      {0xE4, kInvalidComPort, "kInvalidComPort"}, {250, kCommandDllNotFound, "kCommandDllNotFound"},
      {253, kDmDllError, "kDmDllError"},
      // Gaps of the table, values beyond a byte and negatives are unknown.
      {0x1C0, kUnknownErrorCode, "kUnknownErrorCode"}, {4, kUnknownErrorCode, "kUnknownErrorCode"},
      {17, kUnknownErrorCode, "kUnknownErrorCode"},    {227, kUnknownErrorCode, "kUnknownErrorCode"},
      {245, kUnknownErrorCode, "kUnknownErrorCode"},   {246, kUnknownErrorCode, "kUnknownErrorCode"},
      {247, kUnknownErrorCode, "kUnknownErrorCode"},   {248, kUnknownErrorCode, "kUnknownErrorCode"},
      {249, kUnknownErrorCode, "kUnknownErrorCode"},   {254, kUnknownErrorCode, "kUnknownErrorCode"},
      {255, kUnknownErrorCode, "kUnknownErrorCode"},   {-1, kUnknownErrorCode, "kUnknownErrorCode"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReturnCodeFromRaw(c.raw), c.code) << c.raw;
    EXPECT_STREQ(ReturnCodeName(ReturnCodeFromRaw(c.raw)), c.name) << c.raw;
    EXPECT_STREQ(RawCodeName(c.raw), c.name) << c.raw;
  }
}

TEST(ReturnCodes, EveryRowRoundTripsAndOutOfRangeNamesError) {
  for (int32_t i = 0; i < kUnknownErrorCode; ++i) {
    const auto code = static_cast<ReturnCode>(i);
    const int32_t raw = returncodes_detail::kRows[i].raw;
    EXPECT_GE(raw, 0);
    EXPECT_LE(raw, 255);
    EXPECT_EQ(ReturnCodeFromRaw(raw), code) << raw;
    EXPECT_EQ(std::string(ReturnCodeName(code)).rfind('k', 0), 0u);
  }
  EXPECT_STREQ(ReturnCodeName(static_cast<ReturnCode>(kUnknownErrorCode + 1)), "ERROR");
  EXPECT_STREQ(ReturnCodeName(static_cast<ReturnCode>(-1)), "ERROR");
  static_assert(ReturnCodeFromRaw(rc::kThreadRunning) == kThreadRunning);
}

}  // namespace
