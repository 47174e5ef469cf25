// The simulated firmware's version record: written into an image, found in a
// flash that holds the whole image, and refused for anything less.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/model/firmware_record.h"

namespace {

std::vector<ksim::DataSegment> Image() {
  return {{0x000000, std::vector<uint8_t>(0x200, 0x11)}, {0x001000, std::vector<uint8_t>(0x40, 0x22)},
          {0xC00000, std::vector<uint8_t>(0x80, 0x33)}};
}

// A flash as a map of programmed bytes; everything else reads erased.
struct Flash {
  std::map<uint32_t, uint8_t> bytes;
  void Program(const std::vector<ksim::DataSegment>& image) {
    for (const auto& s : image)
      for (size_t i = 0; i < s.bytes.size(); ++i) bytes[s.address + static_cast<uint32_t>(i)] = s.bytes[i];
  }
  ksim::ReadByte Reader() const {
    return [this](uint32_t a, uint8_t* v) {
      const auto it = bytes.find(a);
      *v = it == bytes.end() ? 0xFF : it->second;
      return a < 0x01000000;
    };
  }
};

TEST(FirmwareRecord, WholeImageGivesItsVersion) {
  std::string error;
  const auto image = ksim::WithVersionRecord(Image(), {1, 2, 3}, &error);
  ASSERT_TRUE(image) << error;
  Flash flash;
  flash.Program(*image);
  const auto v = ksim::ReadFirmwareVersion(flash.Reader());
  ASSERT_TRUE(v);
  EXPECT_EQ(ksim::VersionText(*v), "1.2.3");
}

TEST(FirmwareRecord, AnythingLessHasNoVersion) {
  std::string error;
  const auto image = ksim::WithVersionRecord(Image(), {1, 2, 3}, &error);
  ASSERT_TRUE(image);
  struct Case {
    const char* name;
    uint32_t address;  // this byte differs from the image (or is missing)
    bool erase;
  };
  const Case cases[] = {
      {"blank", 0, true},                     // the whole flash erased
      {"code_byte", 0x000100, false},         // in the first range
      {"last_range", 0xC0007F, false},        // the parameter page, last programmed
      {"record_magic", 0x000040, false},      // the record itself
  };
  for (const Case& c : cases) {
    Flash flash;
    if (!c.erase) {
      flash.Program(*image);
      flash.bytes[c.address] ^= 0x01;
    }
    EXPECT_FALSE(ksim::ReadFirmwareVersion(flash.Reader())) << c.name;
  }
}

TEST(FirmwareRecord, RefusesAnImageWithoutThePlace) {
  std::string error;
  EXPECT_FALSE(ksim::WithVersionRecord({{0x000000, std::vector<uint8_t>(0x20)}}, {1, 0, 0}, &error));
  EXPECT_FALSE(ksim::WithVersionRecord({{0x000100, std::vector<uint8_t>(0x200)}}, {1, 0, 0}, &error));
  EXPECT_FALSE(error.empty());
}

TEST(FirmwareRecord, VersionText) {
  EXPECT_EQ(ksim::ParseVersion("0.9.12"), (ksim::FirmwareVersion{0, 9, 12}));
  EXPECT_FALSE(ksim::ParseVersion("1.2"));
  EXPECT_FALSE(ksim::ParseVersion("1.2.3x"));
  EXPECT_FALSE(ksim::ParseVersion("1.256.0"));
}

}  // namespace
