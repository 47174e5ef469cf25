/*
 * Builds the setting each HLVDm test runs in and wraps the call sequences the tests share.
 * SetUpLibrary has to come first, since it fills the export table and the scripting hook that the
 * other steps go through. A login then names the fake in a module ini, operations run on a worker
 * that is polled to its end, and the fake's call log is read back for checking.
 */
#include "dm_library.h"

#include <cstdlib>
#include <memory>
#include <thread>

#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"
#include "platform/ticks.h"

namespace dmtest {

std::string ReadFileText(const std::string& path) {
  std::string text;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  return text;
}

void DmFixture::SetUpLibrary(const std::string& fake_variant, const std::string& fake_file) {
  fs::copy_file(DM_LIBRARY_PATH, dir_.path() / "HLVDm.so");
  fs::copy_file(fs::path(DM_FAKES_DIR) / (fake_variant + ".so"), dir_.path() / fake_file);
  fake_ = plat::LoadLibraryFile(dir_.File(fake_file));
  ASSERT_NE(fake_, nullptr);
  auto hook = reinterpret_cast<FakeCmdHookFn>(plat::GetExport(fake_, "FakeCmdHookGet"));
  ASSERT_NE(hook, nullptr);
  fake = hook();
  dm_ = plat::LoadLibraryFile(dir_.File("HLVDm.so"));
  ASSERT_NE(dm_, nullptr);
  // Fills DmApi as if it were an array of pointers, so the name list must match its members in
  // number and order; a swapped pair would call a function through the wrong signature.
  void** slot = reinterpret_cast<void**>(&api);
  for (const std::string& name : DmExportNames()) {
    *slot = plat::GetExport(dm_, name.c_str());
    ASSERT_NE(*slot, nullptr) << name;
    ++slot;
  }
}

void DmFixture::TearDown() {
  // A worker held inside the fake's CmmProgFlash has to be let go first, or unloading HLVDm would
  // wait for it. The hook is null if SetUpLibrary failed early.
  if (fake != nullptr) fake->release_all();
  plat::FreeLibraryFile(dm_);  // stops a worker still running
  plat::FreeLibraryFile(fake_);
}

std::string DmFixture::WriteModuleIni(const std::string& extra, const std::string& command_dll) {
  dir_.Write("Modul.ini", "[General]\nCommandDll=" + command_dll + "\n" + extra);
  return dir_.File("Modul.ini");
}

void DmFixture::LoginWith(const std::string& extra) {
  ini_ = WriteModuleIni(extra);
  LoginInfo login{};
  ThreadInfo thread{};
  ASSERT_EQ(api.Login(ini_.c_str(), &login, &thread), rc::kSuccessful);
}

int32_t DmFixture::WaitForWorker() {
  const uint32_t start = plat::GetTickCount();
  int32_t status;
  while ((status = api.GetCurrentThreadStatus()) == rc::kThreadRunning) {
    if (plat::TicksSince(start) > 30000) return -1;  // generous: a hung worker fails the test
    plat::Sleep(2);
  }
  return status;
}

namespace {
void WriteAtomically(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The process id keeps parallel test processes off each other's temporary file, and staying in
  // the same directory lets the rename replace the target in one step.
  const fs::path temp = path.string() + ".tmp" + std::to_string(::getpid());
  // The unnamed stream is closed at the end of this statement, so the text is written out before
  // the rename.
  std::ofstream(temp, std::ios::binary) << text;
  fs::rename(temp, path);
}
}  // namespace

void DmFixture::WriteFlashLibrary(const uint16_t (&ids)[4], const std::string& text) {
  const fs::path program_dir = plat::ProgramDir();
  WriteAtomically(program_dir / "Burnsuite.ini", "[Paths]\nINIFilePath=dm_flashlib\n");
  char name[32];
  // Identifiers {0x0001, 0x00C8, 0x7007, 0x0013} give "7007x00c8x0013.ini"; the first one is not
  // part of the name.
  std::snprintf(name, sizeof name, "%.4xx%.4xx%.4x.ini", ids[2], ids[1], ids[3]);
  WriteAtomically(program_dir / "dm_flashlib" / name, text);
}

SectorInfos DmFixture::SelectFlashLibrary(const uint16_t (&ids)[4]) {
  fake->set_flash_ids(ids[0], ids[1], ids[2], ids[3]);
  FlashLibRequest request{};
  FlashLibInfo found{};
  EXPECT_EQ(api.FindFlashLib(&request, &found), rc::kSuccessful);
  FlashLibSelection selection{ids[0], ids[3]};
  EXPECT_EQ(api.SelectFlashLib(&selection), rc::kSuccessful);
  SectorInfos infos{};
  EXPECT_EQ(api.GetSectorInfos(nullptr, &infos), rc::kSuccessful);
  return infos;
}

int32_t DmFixture::Load(const std::string& path, int32_t mode) {
  ThreadInfo thread{};
  EXPECT_EQ(api.LoadFile(path.c_str(), mode, &thread), rc::kSuccessful);
  return WaitForWorker();
}

std::vector<std::string> DmFixture::Calls() const {
  std::vector<std::string> calls;
  for (int32_t i = 0; i < fake->call_count(); ++i) calls.emplace_back(fake->call(i));
  return calls;
}

int32_t DmFixture::CountCalls(const std::string& prefix) const {
  int32_t n = 0;
  // rfind from position 0 matches only at the start, so a bare function name counts its calls
  // whatever their arguments.
  for (const std::string& c : Calls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

}  // namespace dmtest
