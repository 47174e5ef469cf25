// A port given by a stable device path (as udev names adapters below
// /dev/serial/by-id/) goes the whole way: into the module ini as it stands,
// through HLVCmd's boot phase and SERLNKX's link.
#include <gtest/gtest.h>

#include "chain_support.h"
#include "platform/profile.h"

namespace {

namespace fs = std::filesystem;

TEST(PortByPath, AByIdSymlinkToTheBoardFlashesIt) {
  ASSERT_TRUE(chain::Dm().DmLogin != nullptr) << burnsuite::LoadErrorText();
  chain::Bench bench({});
  ASSERT_TRUE(bench.ok()) << bench.error();
  ::unsetenv("FIRMLIFT_COM_MAP");  // no COM name may stand in for it
  const fs::path by_id = bench.dir() / "serial/by-id/usb-Kervo_Sim_KV0001-if00-port0";
  fs::create_directories(by_id.parent_path());
  fs::create_symlink(bench.sim().DevicePath(), by_id);

  flashseq::FlashJob job = bench.Job(bench.dir() / "image.hex");
  job.port = plat::PortName::Parse(by_id.string());
  const chain::Image image = chain::SmallImage();
  chain::WriteHex(image, job.hex_path);
  chain::Recorder rec;
  chain::Watchdog dog(120, "port by path");
  const flashseq::FlashOutcome out = flashseq::RunFlashSequence(chain::Dm(), job, rec);
  ASSERT_TRUE(out.ok) << flashseq::StepName(out.failed_step) << ": " << ReturnCodeName(out.code);
  EXPECT_EQ(plat::GetProfileString(job.module_ini, "RS232", "COM", "", 4095), by_id.string());
  ASSERT_TRUE(bench.sim().WaitForExits(1, 5000));
  EXPECT_EQ(bench.CompareFlash(image), "");
}

}  // namespace
