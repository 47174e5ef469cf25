// A program directory the user cannot write (an installed package) still
// flashes the board: the libraries load from it, the module ini written is
// the run's own copy, and nothing inside the program directory changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "chain_support.h"
#include "platform/profile.h"
#include "platform/board_copy.h"

namespace {

namespace fs = std::filesystem;
constexpr fs::perms kAllWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    files[fs::relative(e.path(), dir).string()] =
        std::to_string(st.st_mode) + " " + (e.is_regular_file() ? ReadAll(e.path()) : std::string());
  }
  return files;
}

void SetWritable(const fs::path& dir, bool on) {
  const auto op = on ? fs::perm_options::add : fs::perm_options::remove;
  const auto bits = on ? fs::perms::owner_write : kAllWrite;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_symlink()) fs::permissions(e.path(), bits, op);
  fs::permissions(dir, bits, op);
}

// Write bits back at the end, so the scratch folder can be removed.
struct WritableAgain {
  fs::path dir;
  ~WritableAgain() {
    std::error_code ec;
    if (fs::exists(dir, ec)) SetWritable(dir, true);
  }
};

// The user's state folder in a scratch place for the test's duration.
class ScratchState {
 public:
  explicit ScratchState(const fs::path& dir) : dir_(dir) {
    if (const char* old = std::getenv("XDG_STATE_HOME")) saved_ = old;
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
  }
  ~ScratchState() {
    if (saved_) ::setenv("XDG_STATE_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
  }

 private:
  fs::path dir_;
  std::optional<std::string> saved_;
};

TEST(InstalledProgram, AReadOnlyProgramDirectoryFlashesWithTheRunsOwnModuleIni) {
  chain::Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  const fs::path program = bench.dir() / "program";
  fs::copy(FIRMLIFT_PROGRAM_DIR, program, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  WritableAgain restore{program};
  SetWritable(program, false);  // chmod -R a-w
  const auto before = Snapshot(program);
  ScratchState state(bench.dir() / "state");

  // Bound from the copy, like an installed program binds from /usr/lib/firmlift.
  burnsuite::UnloadDmLibrary();
  ASSERT_TRUE(burnsuite::LoadDmLibrary(program.string())) << burnsuite::LoadErrorText();
  const plat::PrivateBoardCopy run(flashseq::ModuleIniPath(program.string() + "/"), "COM3");
  ASSERT_TRUE(run.ok()) << run.error();
  flashseq::FlashJob job = bench.Job(bench.dir() / "image.hex");
  job.module_ini = run.module_ini();
  const chain::Image image = chain::SmallImage();
  chain::WriteHex(image, job.hex_path);
  chain::Recorder rec;
  flashseq::FlashOutcome out;
  {
    chain::Watchdog dog(120, "read-only program directory");
    out = flashseq::RunFlashSequence(burnsuite::Dm(), job, rec);
  }
  burnsuite::UnloadDmLibrary();
  burnsuite::LoadDmLibrary(FIRMLIFT_PROGRAM_DIR);

  ASSERT_TRUE(out.ok) << flashseq::StepName(out.failed_step) << ": " << ReturnCodeName(out.code)
                      << (rec.errors.empty() ? "" : " / " + rec.errors.front());
  EXPECT_EQ(bench.CompareFlash(image), "");
  EXPECT_EQ(plat::GetProfileString(run.module_ini(), "RS232", "COM", "", 64), "COM3");
  EXPECT_EQ(Snapshot(program), before);
}

}  // namespace
