#pragma once
// A fresh folder under the system's temporary directory for one test, removed
// with everything in it when the object goes. Tests make their scratch files
// here so that a run of the suite leaves nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace plat::testing {

class TempDir {
 public:
  // `tag` names the folder for whoever looks into the temporary directory;
  // characters other than letters, digits, '-' and '_' become '_' (test
  // names of parameterized cases hold '/').
  explicit TempDir(std::string_view tag = "firmlift");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  // Writes `bytes` to `name` (sub-folders are made); the file's path.
  std::string Write(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The running test's name as a tag ("Suite.Case/param").
inline std::string CurrentTestTag() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info == nullptr) return "firmlift";
  return std::string(info->test_suite_name()) + "." + info->name();
}

}  // namespace plat::testing
