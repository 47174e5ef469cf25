// kervo-sim: a Kervo board on a pseudo-terminal (or on a serial device).
// Prints the device path as its first line, serves until SIGTERM or SIGINT
// (or as the options below say), writes its results and exits 1 when the
// host broke the protocol, 2 when it could not start.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "sim/core/simulator.h"
#include "sim/normal/normal_cli.h"

namespace {

// Goes to standard error for --help and for option errors alike; standard output is where the
// device path is printed.
const char kUsage[] =
    "usage: kervo-sim [options]\n"
    "       kervo-sim --version\n"
    "  --program-dir DIR     board files: Burnsuite.ini, flash libraries, Target/KELBOARD/Mx/\n"
    "                        (default: its own folder when it holds Burnsuite.ini, else ../program)\n"
    "  --module-ini PATH     another module ini (default DIR/Target/KELBOARD/Mx/Modul.ini)\n"
    "  --device PATH         serve a serial device instead of a new pseudo-terminal\n"
    "  --baud N              pace the line: N/10 characters per second both ways\n"
    "  --frames MS           hand the board's characters on in MS frames, as a USB adapter's\n"
    "                        latency timer does (16 for a common FTDI default)\n"
    "  --out DIR             on exit write bank<N>.bin and summary.txt there\n"
    "  --resident            the boot loader is resident: start (and end) waiting for its frames\n"
    "  --password TEXT       the only password the flash program accepts (default: any)\n"
    "  --erase-fail A[-B]    sectors starting in A..B (hex) fail to erase; repeatable\n"
    "  --spoil-after-program A  the byte at A (hex) flips a bit once programmed\n"
    "faults (seeded, deterministic):\n"
    "  --seed N              random seed (default 1)\n"
    "  --corrupt-rate P      corrupt a character with probability P (flash program only)\n"
    "  --drop-rate P         drop a character with probability P (flash program only)\n"
    "  --board-drop-rate P   drop a character the board sends with probability P, 0x00 included\n"
    "                        (a reply's status byte too: no block check sees that)\n"
    "  --host-drop-rate P    drop a character the host sends with probability P, 0x00 included\n"
    "  --lose-zero SIDE:CMD:N:BYTE  lose one 0x00: in the Nth telegram from SIDE (board or host)\n"
    "                        starting with CMD (hex), the first 0x00 from data byte BYTE on\n"
    "  --nak-rate P          refuse a correct block from the host with probability P\n"
    "  --fault-kinds LIST    characters the corrupt and drop rates hit, of stx,answer,data,end,bcc\n"
    "                        (default all; end is the ETX or ETB, answer the DLE or NAK answers)\n"
    "  --fault-from SIDE     board, host or both (default): whose characters are hit\n"
    "  --one-per-telegram    at most one fault per telegram (with its answers)\n"
    "  --telegram-rate P     spoil or drop one character (of the kinds and side above) in a\n"
    "                        telegram with probability P; a data 0x00 picked for a drop is\n"
    "                        spoilt instead (the block check cannot see a lost 0x00)\n"
    "  --lose-zeros          drop a data 0x00 picked for a drop all the same\n"
    "  --stall-at N          freeze the board for --stall-ms when the host starts telegram N\n"
    "  --stall-ms MS         length of the freeze (default 2000)\n"
    "  --reply-delay MS      wait MS before every answer of the flash program\n"
    "  --loader-delay MS     wait MS before every answer of the ROM and boot loaders\n"
    "  --stop-after N        answer N requests, then go silent until reset (SIGUSR1)\n"
    "  --ignore-bootstrap N  leave the first N 0x00 bytes unanswered (-1: all)\n"
    "  --loader-error N:E    answer boot-loader frame N (1-based) with error code E; repeatable\n"
    "the unit:\n"
    "  --start WHAT          programming (default: in the ROM loader, the paper clip in for\n"
    "                        good), on (normal mode with whole firmware, silent without) or off\n"
    "  --serial TEXT         serial number, e.g. 123456/D7 (the default)\n"
    "  --battery PERCENT     battery charge (default 87)\n"
    "  --factory-firmware V  start with a placeholder firmware of version V (e.g. 0.9.0)\n"
    "  --flash FILE          keep the flash in FILE across restarts: read at the start when it\n"
    "                        exists (over --factory-firmware), written at a power cut and at the end\n"
    "  --device-name NAME    the name in its system information (default \"Kervo Sim\"); another\n"
    "                        name answers as another device type\n"
    "  --memory-kb N         the memory size in its system information (default 2048)\n"
    "  --control PATH        a FIFO (made if missing) taking the user's hands, one word a line:\n"
    "                        off (power cut, the flash stays), on (the ON button),\n"
    "                        program (off, paper clip in, ON, clip out: the ROM loader),\n"
    "                        clip-in, clip-out (hold the paper clip), reset (reset pulse)\n"
    "  --cut WHERE           cut the power once, at login, erase, program:BANK (its second\n"
    "                        write) or exit; the flash keeps what it holds\n"
    "The firmware's version is read from its version record at 0x000040 (firmware_record.h);\n"
    "the board boots it only when the record's CRC holds.\n"
    "ending:\n"
    "  --exit-after-exit     stop after the host's exit command\n"
    "  --series N            play N boards on one fixture: after a board's exit command it\n"
    "                        is taken off, then the next one is put on, its flash erased\n"
    "  --swap-ms MS          the fixture stays empty MS between two boards (default 2000)\n"
    "  --dwell-ms MS         a board restarts after its exit and runs MS before it is taken off\n"
    "  --serial-step N       board n of a series states --serial plus n times N\n"
    "  --normal ...          (first) the Kervo in normal mode; --normal --help for its options\n"
    "  --stop-on-stdin-eof   stop when standard input ends\n"
    "SIGUSR1 plays the board's reset pulse.\n";

// The whole text must be a number: "12ms" fails because the end pointer stops at the m. With base
// 0 the prefix decides, so "0x10" is 16 and "010" is 8. An out-of-range number is clamped by
// strtoll, not refused, and *v is written even on failure, so callers must test the result and
// check their own limits.
bool ParseNumber(const std::string& s, long long* v, int base = 0) {
  char* end = nullptr;
  *v = std::strtoll(s.c_str(), &end, base);
  return !s.empty() && end != nullptr && *end == '\0';
}

// Accepts 0 to 1 inclusive. "nan" is refused too, since both comparisons are false for it.
bool ParseRate(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return !s.empty() && *end == '\0' && *v >= 0 && *v <= 1;
}

// SIDE:CMD:N:BYTE, the command in hex.
bool ParseZeroLoss(const std::string& v, ksim::ZeroLoss* z) {
  // Splits at every colon and keeps empty fields, so "board:1F::1" still gives four parts and is
  // then refused because the empty third one is no number.
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t colon = v.find(':', at);
    parts.push_back(v.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  long long command = 0, nth = 0, from = 0;
  // The count is tested first because the later tests index parts[0] to parts[3]. Only the command
  // is read as hex; N and BYTE follow the prefix rule. "board:1F:2:1" arms the loss of the first
  // 0x00 at or after data byte 1 in the board's second telegram starting with 0x1F.
  if (parts.size() != 4 || (parts[0] != "board" && parts[0] != "host") || !ParseNumber(parts[1], &command, 16) ||
      !ParseNumber(parts[2], &nth) || !ParseNumber(parts[3], &from) || command < 0 || command > 255 || nth < 1 ||
      from < 1 || from > 65535)
    return false;
  *z = {true, parts[0] == "board", static_cast<uint8_t>(command), static_cast<uint64_t>(nth), static_cast<int>(from)};
  return true;
}

// A comma-separated list of character kinds.
bool ParseKinds(const std::string& s, unsigned* kinds) {
  static const std::pair<const char*, unsigned> kNames[] = {
      {"stx", ksim::char_kind::kStx}, {"answer", ksim::char_kind::kAnswer}, {"data", ksim::char_kind::kData},
      {"end", ksim::char_kind::kEnd}, {"bcc", ksim::char_kind::kBcc}, {"all", ksim::char_kind::kAll}};
  // Bits are gathered here and stored only when the whole list is understood, so a refused list
  // leaves *kinds as it was. "stx,bcc" gives 1 | 16 = 17.
  unsigned mask = 0;
  size_t at = 0;
  // The test is <= so that an empty name at the end is still looked at: in "stx," the second round
  // starts at 4, the size, finds an empty name and refuses the list. An empty list fails the same
  // way. After the last name, at becomes size + 1 and the loop ends.
  while (at <= s.size()) {
    const size_t comma = std::min(s.find(',', at), s.size());
    const std::string name = s.substr(at, comma - at);
    bool known = false;
    for (const auto& [n, bit] : kNames)
      if (name == n) {
        mask |= bit;
        known = true;
      }
    if (!known) return false;
    at = comma + 1;
  }
  *kinds = mask;
  return true;
}

// Looks beside the real executable, found through /proc, so the caller's working directory does
// not matter. With /a/build/kervo-sim and no Burnsuite.ini in /a/build the answer is /a/program.
// Only when the link cannot be read does it fall back to "program" relative to the working
// directory.
std::string DefaultProgramDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "program";
  // Installed, it sits in the program directory; in the build tree beside it.
  if (std::filesystem::exists(exe.parent_path() / "Burnsuite.ini", ec)) return exe.parent_path().string();
  return (exe.parent_path().parent_path() / "program").string();
}

// "123456/D7": two hex digits, four decimal digits, "/", maker D or F, a digit.
bool ParseSerial(const std::string& t, uint32_t* v) {
  // The length is checked first, so the fixed positions 0 to 8 used below all exist.
  if (t.size() != 9 || t[6] != '/' || (t[7] != 'D' && t[7] != 'F')) return false;
  auto digit = [&](size_t i, int base) {
    const int c = std::toupper(static_cast<unsigned char>(t[i]));
    // Anything that is not a hex digit becomes 99, which is above both bases and so turns into -1.
    // The same comparison refuses an A where a decimal digit is due.
    const int d = std::isdigit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    return d < base ? d : -1;
  };
  const int base[] = {16, 16, 10, 10, 10, 10};
  // Each character takes four bits, decimal digits included, so "123456" becomes 0x123456 and not
  // the number 123456. The low byte then holds the maker in bit 4 (set for D, clear for F) and the
  // last digit: "123456/D7" gives 0x12345617.
  uint32_t value = 0;
  for (size_t i = 0; i < 6; ++i) {
    const int d = digit(i, base[i]);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  const int n = digit(8, 10);
  if (n < 0) return false;
  *v = value << 8 | (t[7] == 'D' ? 0x10u : 0u) | static_cast<uint32_t>(n);
  return true;
}

// What the command line asks for: sim is handed whole to the Simulator, while the other fields
// steer main's own loop and its ending.
struct Cli {
  ksim::SimOptions sim;
  std::string out_dir;
  std::string control;
  bool exit_after_exit = false;
  bool stdin_eof = false;
};

// Returns an error text, empty when all options were understood.
std::string ParseArgs(int argc, char** argv, Cli* cli) {
  // Set before the loop so that --program-dir can replace it.
  cli->sim.program_dir = DefaultProgramDir();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so a value is not read again as an option. It
    // reports false at the end of the command line.
    auto value = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    double p = 0;
    // Returned through the error text; main recognises this word and prints the usage without an
    // error line.
    if (a == "--help" || a == "-h") return "help";
    // Options without a value must be handled above the call to value() below. One placed later
    // would swallow the argument that follows it.
    if (a == "--resident") { cli->sim.bootstrap.resident = true; continue; }
    if (a == "--exit-after-exit") { cli->exit_after_exit = true; continue; }
    if (a == "--one-per-telegram") { cli->sim.line.one_per_telegram = true; continue; }
    if (a == "--lose-zeros") { cli->sim.line.lose_zero_data = true; continue; }
    if (a == "--stop-on-stdin-eof") { cli->stdin_eof = true; continue; }
    // An unknown option in last place ends here, hence the wording. One followed by another
    // argument gets past this and is refused at the end of the chain.
    if (!value(&v)) return "option " + a + " needs a value (or is unknown)";
    // Most branches test the name together with the value's range, so a known option with a bad
    // value matches none of them and falls to the final else. "--battery 101" is thus refused
    // there. Parsers that write straight into the options end with continue instead of an
    // assignment.
    if (a == "--program-dir" || a == "--board-dir") cli->sim.program_dir = v;
    else if (a == "--module-ini") cli->sim.module_ini = v;
    else if (a == "--device") cli->sim.device = v;
    else if (a == "--out") cli->out_dir = v;
    else if (a == "--control") cli->control = v;
    else if (a == "--start" && (v == "programming" || v == "on" || v == "off")) {
      using S = ksim::DeviceOptions::Start;
      // The branch condition has already limited v to three words, so what remains after "on" and
      // "off" can only be "programming".
      cli->sim.device_unit.start = v == "on" ? S::kOn : v == "off" ? S::kOff : S::kProgramming;
    } else if (a == "--serial" && ParseSerial(v, &cli->sim.device_unit.serial)) continue;
    else if (a == "--battery" && ParseNumber(v, &n) && n >= 0 && n <= 100)
      cli->sim.device_unit.battery = static_cast<uint8_t>(n);
    else if (a == "--factory-firmware" && ksim::ParseVersion(v))
      cli->sim.device_unit.factory_firmware = ksim::ParseVersion(v);
    else if (a == "--cut" && ksim::ParsePowerCut(v, &cli->sim.device_unit.cut)) continue;
    else if (a == "--flash") cli->sim.flash_file = v;
    else if (a == "--device-name" && v.size() <= 20) cli->sim.device_unit.name = v;
    else if (a == "--memory-kb" && ParseNumber(v, &n) && n >= 0 && n <= 65535)
      cli->sim.device_unit.memory_kb = static_cast<uint16_t>(n);
    else if (a == "--password") cli->sim.flash.password = v;
    else if (a == "--baud" && ParseNumber(v, &n) && n >= 300 && n <= 1000000) {
      // One number sets both the line's pacing and the station's baud rate, which keeps the two in
      // step.
      cli->sim.pace_baud = static_cast<uint32_t>(n);
      cli->sim.station.baud = static_cast<uint32_t>(n);
    } else if (a == "--frames" && ParseNumber(v, &n) && n >= 1 && n <= 1000) {
      cli->sim.frame_ms = static_cast<uint32_t>(n);
    } else if (a == "--seed" && ParseNumber(v, &n) && n >= 0) cli->sim.line.seed = static_cast<uint32_t>(n);
    else if (a == "--corrupt-rate" && ParseRate(v, &p)) cli->sim.line.corrupt_rate = p;
    else if (a == "--drop-rate" && ParseRate(v, &p)) cli->sim.line.drop_rate = p;
    else if (a == "--nak-rate" && ParseRate(v, &p)) cli->sim.line.nak_rate = p;
    else if (a == "--board-drop-rate" && ParseRate(v, &p)) cli->sim.line.board_drop_rate = p;
    else if (a == "--host-drop-rate" && ParseRate(v, &p)) cli->sim.line.host_drop_rate = p;
    else if (a == "--lose-zero") {
      // This branch matches on the name alone so that it can name the expected form in its own
      // error; the same goes for --loader-error, --spoil-after-program and --erase-fail.
      if (!ParseZeroLoss(v, &cli->sim.line.lose_zero)) return "bad --lose-zero " + v + " (want board|host:CMD:N:BYTE)";
    }
    else if (a == "--telegram-rate" && ParseRate(v, &p)) cli->sim.line.telegram_rate = p;
    else if (a == "--fault-kinds" && ParseKinds(v, &cli->sim.line.kinds)) continue;
    else if (a == "--fault-from" && (v == "board" || v == "host" || v == "both")) {
      // Each side is switched off only by naming the other one, so "both" leaves both true, and a
      // later --fault-from fully replaces an earlier one.
      cli->sim.line.from_board = v != "host";
      cli->sim.line.from_host = v != "board";
    } else if (a == "--stall-at" && ParseNumber(v, &n) && n >= 0) cli->sim.line.stall_at_telegram = static_cast<uint64_t>(n);
    else if (a == "--stall-ms" && ParseNumber(v, &n) && n >= 0 && n <= 600000) cli->sim.line.stall_ms = static_cast<int>(n);
    else if (a == "--reply-delay" && ParseNumber(v, &n) && n >= 0 && n <= 600000)
      cli->sim.station.reply_delay_ms = static_cast<int>(n);
    else if (a == "--loader-delay" && ParseNumber(v, &n) && n >= 0 && n <= 600000)
      cli->sim.bootstrap.reply_delay_ms = static_cast<int>(n);
    else if (a == "--stop-after" && ParseNumber(v, &n) && n >= 0) cli->sim.station.answer_limit = n;
    else if (a == "--series" && ParseNumber(v, &n) && n >= 1 && n <= 100000) cli->sim.series.devices = static_cast<int>(n);
    else if (a == "--serial-step" && ParseNumber(v, &n) && n >= 0 && n <= 0xFFFF) cli->sim.series.serial_step = static_cast<uint32_t>(n);
    else if (a == "--swap-ms" && ParseNumber(v, &n) && n >= 0 && n <= 600000) cli->sim.series.swap_ms = static_cast<int>(n);
    else if (a == "--dwell-ms" && ParseNumber(v, &n) && n >= 0 && n <= 600000) cli->sim.series.dwell_ms = static_cast<int>(n);
    else if (a == "--ignore-bootstrap" && ParseNumber(v, &n) && n >= -1 && n <= 1000000)
      cli->sim.bootstrap.ignore_sync = static_cast<int>(n);
    else if (a == "--loader-error") {
      const auto colon = v.find(':');
      long long frame = 0, code = 0;
      // The missing colon must be tested first, as the substr calls rely on its position. Both
      // numbers follow the prefix rule of base 0, so "3:0x10" answers frame 3 with code 16.
      if (colon == std::string::npos || !ParseNumber(v.substr(0, colon), &frame) ||
          !ParseNumber(v.substr(colon + 1), &code) || frame < 1 || frame > 100000 || code < 0 || code > 255)
        return "bad --loader-error " + v + " (want FRAME:CODE)";
      // Stored by frame number: repeating the option for another frame adds an entry, for the same
      // frame it replaces the code.
      cli->sim.bootstrap.frame_errors[static_cast<int>(frame)] = static_cast<uint8_t>(code);
    } else if (a == "--spoil-after-program") {
      long long at = 0;
      if (!ParseNumber(v, &at, 16) || at < 0 || at > 0xFFFFFFFFll) return "bad --spoil-after-program " + v + " (want hex A)";
      cli->sim.flash.spoil_after_program = static_cast<uint32_t>(at);
    } else if (a == "--erase-fail") {
      // Without a dash both ends are parsed from the whole text, so "8000" gives the range 0x8000
      // to 0x8000. "10000-1FFFF" is split at the dash, and an end below its start is refused.
      const auto dash = v.find('-');
      long long lo = 0, hi = 0;
      if (!ParseNumber(v.substr(0, dash), &lo, 16) ||
          !ParseNumber(dash == std::string::npos ? v : v.substr(dash + 1), &hi, 16) || lo < 0 || hi < lo ||
          hi > 0xFFFFFFFFll)
        return "bad --erase-fail " + v + " (want hex A or A-B)";
      // Each use adds a range, so several --erase-fail options all count.
      cli->sim.flash.erase_failures.emplace_back(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
    } else {
      return "bad option or value: " + a + " " + v;
    }
  }
  // The empty text is the sign of success that main tests for.
  return {};
}

// Opens the control FIFO for reading; it is held open for writing too, so
// that a writer closing it does not end the reading.
int OpenControl(const std::string& path) {
  struct stat st{};
  // mkfifo runs only when nothing exists at the path, so a FIFO left from an earlier run is used
  // again. The mode 0600 keeps a new one to its owner.
  if (stat(path.c_str(), &st) != 0 && mkfifo(path.c_str(), 0600) != 0) return -1;
  // Non-blocking, so a read with nothing waiting returns at once instead of holding up the main
  // loop, which also has to serve signals.
  return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

// Runs the complete lines in `pending`.
void RunControl(std::string* pending, ksim::Simulator& sim) {
  size_t nl;
  // Text after the last line end stays in *pending for the next call: "of" arriving first and
  // "f\n" later still make one "off". Each line is removed before it runs, so none runs twice.
  while ((nl = pending->find('\n')) != std::string::npos) {
    std::string word = pending->substr(0, nl);
    pending->erase(0, nl + 1);
    while (!word.empty() && std::isspace(static_cast<unsigned char>(word.back()))) word.pop_back();
    // Trailing white space is already stripped, so "on\r" counts as "on"; blank lines are skipped
    // silently, and an unknown word is reported without stopping the simulator.
    if (word == "off") sim.PowerOff();
    else if (word == "on") sim.SwitchOn();
    else if (word == "program") sim.EnterProgrammingMode();
    else if (word == "clip-in") sim.HoldPaperClip(true);
    else if (word == "clip-out") sim.HoldPaperClip(false);
    else if (word == "reset") sim.ResetBoard();
    else if (!word.empty()) std::fprintf(stderr, "kervo-sim: unknown control %s\n", word.c_str());
  }
  if (pending->size() > 4096) pending->clear();  // no line end in sight: not a control
}

}  // namespace

int main(int argc, char** argv) {
  // Counts only as the sole argument. Beside others it reaches ParseArgs, which does not know it.
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("kervo-sim %s\n", FIRMLIFT_VERSION);
    return 0;
  }
  // Must come before ParseArgs, as normal mode has options of its own. The shifted argv makes
  // "--normal" stand where the program name would, so the callee's options start at index 1.
  if (argc > 1 && std::string(argv[1]) == "--normal") return sim_normal::RunNormal(argc - 1, argv + 1);
  Cli cli;
  if (const std::string err = ParseArgs(argc, argv, &cli); !err.empty()) {
    if (err != "help") std::fprintf(stderr, "kervo-sim: %s\n", err.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Signals are taken by the main thread only, through a signal descriptor.
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGUSR1);
  sigaddset(&mask, SIGPIPE);
  // Must come before the Simulator exists: a new thread inherits its creator's mask, and one
  // started with these signals unblocked could take SIGTERM by its default action and end the
  // process without results. With SIGPIPE blocked, a write to a closed pipe returns an error
  // instead of killing the program.
  pthread_sigmask(SIG_BLOCK, &mask, nullptr);
  const int sfd = signalfd(-1, &mask, SFD_CLOEXEC);

  // Opened before the simulator starts, so a bad path ends the program before any device path is
  // printed.
  const int control = cli.control.empty() ? -1 : OpenControl(cli.control);
  if (!cli.control.empty() && control < 0) {
    std::fprintf(stderr, "kervo-sim: cannot open the control FIFO %s\n", cli.control.c_str());
    return 2;
  }
  std::string control_text;
  ksim::Simulator sim(cli.sim);
  std::string error;
  if (sfd < 0 || !sim.Start(&error)) {
    std::fprintf(stderr, "kervo-sim: %s\n", sfd < 0 ? "no signal descriptor" : error.c_str());
    return 2;
  }
  // Printed only once Start has succeeded, so a reader that gets this line can open the path. The
  // flush is needed because output to a pipe is buffered, and a waiting parent process would
  // otherwise not see the line.
  std::printf("%s\n", sim.DevicePath().c_str());
  std::fflush(stdout);

  bool stdin_open = cli.stdin_eof;
  for (;;) {
    // The three slots keep their places whatever options are given: poll skips an entry whose
    // descriptor is -1 and reports no events for it.
    pollfd fds[3] = {{sfd, POLLIN, 0}, {stdin_open ? 0 : -1, POLLIN, 0}, {control, POLLIN, 0}};
    // The exit command is noticed by looking; everything else wakes the poll.
    const int n = poll(fds, 3, cli.exit_after_exit ? 100 : -1);
    // Tested before the check of n, because the 100 ms timeout, where n is 0, is the usual moment
    // for it to be noticed.
    if (cli.exit_after_exit && sim.Snapshot().exits > 0) break;
    // Covers the timeout and an interrupted or failed poll; revents are looked at only when
    // something is ready.
    if (n <= 0) continue;
    if (fds[2].revents & POLLIN) {
      char buf[256];
      const ssize_t got = read(control, buf, sizeof buf);
      if (got > 0) control_text.append(buf, static_cast<size_t>(got));
      // Whatever was read may hold several lines or only part of one; control_text carries the
      // rest over to the next round.
      RunControl(&control_text, sim);
    }
    // Tests for any event, not just POLLIN, since a closed pipe may report only a hang-up. The
    // read then returns 0 and ends the loop; real input is read and thrown away.
    if (fds[1].revents != 0) {
      char buf[256];
      if (read(0, buf, sizeof buf) <= 0) break;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo si{};
      // A signal descriptor delivers whole records, so anything shorter means there is no signal
      // to act on.
      if (read(sfd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) continue;
      // SIGUSR1 resets the board and the loop goes on, while SIGTERM and SIGINT leave it for the
      // orderly ending below. A SIGPIPE record is consumed here without effect.
      if (si.ssi_signo == SIGUSR1) sim.ResetBoard();
      else if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) break;
    }
  }
  // The simulator is stopped before the results are written and the final snapshot is taken, so
  // keep this order. Every way out of the loop passes through here.
  sim.Stop();
  if (control >= 0) close(control);
  if (!cli.out_dir.empty() && !sim.WriteResults(cli.out_dir, &error))
    std::fprintf(stderr, "kervo-sim: %s\n", error.c_str());
  const ksim::Report r = sim.Snapshot();
  for (const std::string& d : r.deviations) std::fprintf(stderr, "kervo-sim: deviation: %s\n", d.c_str());
  if (r.normal_mode_bytes_in_loader > 0)
    std::fprintf(stderr, "kervo-sim: %llu normal-mode bytes reached the ROM loader\n",
                 static_cast<unsigned long long>(r.normal_mode_bytes_in_loader));
  // Deviations alone decide between 0 and 1; normal-mode bytes that reached the loader are
  // reported above but do not change the exit code.
  return r.deviations.empty() ? 0 : 1;
}
