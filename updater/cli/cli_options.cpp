/*
 * Turns the words of the command line into an Options struct and supplies the help and exit code
 * texts. ParseOptions takes the command from the first word, reads the rest from left to right and
 * stops at the first error. Rules that join several options run after that loop, ending with
 * Validate, so they hold in whatever order the options were typed. Nothing is printed and the
 * process is not ended here: errors go back as text in ParseResult, and help is a Command with a
 * topic that HelpText turns into text.
 */
#include "updater/cli/cli_options.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "updater/cli/exit_codes.h"

namespace cli {
namespace {

// HelpText starts from this text and replaces it only for a topic it knows, so it also answers an
// unknown topic and a bare help.
const char* const kOverview =
    "usage: firmlift-cli <command> [options]\n"
    "\n"
    "Commands:\n"
    "  ports [--json]                      list the serial ports\n"
    "  info PACKAGE.dup|IMAGE.hex          manifest, signature, readme, address ranges, sizes and banks\n"
    "  flash --port P [--port P ...] PACKAGE.dup|IMAGE.hex\n"
    "                                      flash one device per port, in parallel\n"
    "  read --port P --password PW OUT.hex|OUT.bin [--range A-B]\n"
    "                                      read a device's flash into a file\n"
    "  pack --image I --readme R --version V [--key K] OUT.dup\n"
    "                                      make a firmware package, signed with K\n"
    "  keygen NAME                         write a package signing key pair\n"
    "  identify --port P [--json]          name, serial number, firmware and battery of a\n"
    "                                      device that runs normally (not in programming mode)\n"
    "  station --port P [--port P ...] PACKAGE.dup|IMAGE.hex\n"
    "                                      one fixture per port: flash device after device\n"
    "                                      until stopped\n"
    "  history [--since T] [--port P] [--failed] [--csv | --json]\n"
    "                                      the record of every unit\n"
    "  help [COMMAND]                      this text, or a command's\n"
    "  --version                           the program's version\n"
    "\n"
    "'firmlift-cli COMMAND --help' describes a command.\n";

const char* const kPortsHelp =
    "usage: firmlift-cli ports [--json]\n"
    "\n"
    "Lists every serial port: its COM name, device, adapter (USB vendor, product,\n"
    "serial number) and stable by-id name. --json prints one object per port.\n";

const char* const kInfoHelp =
    "usage: firmlift-cli info PACKAGE.dup|IMAGE.hex\n"
    "\n"
    "Shows a package's readme, then the image's contiguous address ranges, their\n"
    "sizes, the image size the download manager counts and the flash banks the\n"
    "ranges fall in. A package is unpacked into a temporary folder; first its\n"
    "manifest, the SHA-256 of its files and who signed it are checked and shown.\n"
    "  --require-signed    refuse what is not a package signed by a trusted key\n"
    "  --memory-variant V  check a package against memory variant V (default 1)\n";

// The defaults quoted here (60 seconds, variant 1, 0 retries) are typed by hand and have to agree
// with the initialisers in Options. The accepted limits are in ParseOptions.
const char* const kFlashHelp =
    "usage: firmlift-cli flash --port P [--port P ...] PACKAGE.dup|IMAGE.hex\n"
    "                          [--json] [--verify --password PW]\n"
    "                          [--search-timeout S | --no-search] [--identify]\n"
    "\n"
    "Searches each device in its programming mode, then logs in, erases, programs\n"
    "and leaves the flash program. Each port gets a worker process of its own with\n"
    "a private copy of the module ini and its board files, and a log file named\n"
    "after its port. On a terminal one progress bar per device; at the end a\n"
    "summary (port, result, code name, time).\n"
    "\n"
    "  --port P            COMn or a device path (/dev/serial/by-id/...), searched\n"
    "                      as given; repeat for more devices\n"
    "  --json              one JSON object per line on stdout (docs/production.md)\n"
    "  --verify            read the programmed ranges back and compare them\n"
    "  --password PW       the device's read password (needed by --verify); it is\n"
    "                      visible to other users in the process list: prefer\n"
    "                      --password-file FILE or the variable FIRMLIFT_PASSWORD\n"
    "  --search-timeout S  wait up to S seconds for the device (default 60)\n"
    "  --no-search         the device is already in its programming mode\n"
    "  --require-signed    refuse what is not a package signed by a trusted key\n"
    "                      (/etc/firmlift/policy.ini may require it for everyone)\n"
    "  --allow-unsigned    flash a package that is not signed (refused without it,\n"
    "                      unless the policy says RequireSigned=no); use it only for\n"
    "                      a package from a source you trust\n"
    "  --expect-sha256 H   flash only the image whose SHA-256 is H\n"
    "  --memory-variant V  the devices' memory variant, 0 or 1 (default 1, the 1 MB\n"
    "                      Kervo); a package for the other one is refused\n"
    "  --identify          where the fixture lets the device run normally first: read\n"
    "                      its name, serial number, firmware and battery before the\n"
    "                      search (a battery below 25 % stops the job, code 7), and\n"
    "                      after the update the firmware it restarted with; without it\n"
    "                      nothing is sent that a device in programming mode would\n"
    "                      take for the loader's\n"
    "  --allow-older       --identify: flash a version older than the device runs\n"
    "  --allow-reinstall   --identify: flash the version the device runs already\n"
    "  --skip-battery-check  --identify: go on when the battery cannot be read\n"
    "  --retries N         start a device that failed for a line reason again, up\n"
    "                      to N times (default 0); a refused image is never retried\n"
    "  --station NAME      the station's name in the records (default the host name)\n"
    "  --records FILE      the unit records (default ~/.local/state/firmlift/records.sqlite)\n"
    "  --serial TEXT       the unit's serial number for its record (one --port)\n"
    "  --serial-from identify\n"
    "                      the serial number the unit states in normal mode (implies\n"
    "                      --identify)\n"
    "\n"
    "SIGINT, SIGTERM or SIGHUP stops every device at its next safe point (the\n"
    "running operation is stopped, a logged-in device leaves its flash program);\n"
    "each device gets its result, then the summary, and the exit code is 8. A\n"
    "second signal ends at once.\n";

// The rule about code 9 is the one GraverExit applies: 9 wins over any other code, and otherwise
// the larger number wins.
const char* const kStationHelp =
    "usage: firmlift-cli station --port P [--port P ...] PACKAGE.dup|IMAGE.hex\n"
    "                            [--json] [--verify --password PW] [--retries N]\n"
    "                            [--station NAME] [--records FILE]\n"
    "                            [--identify] [--serial-from identify|stdin]\n"
    "\n"
    "Runs a fixture per port until stopped: wait for a device in its programming\n"
    "mode, flash it (and verify it when asked), record it, report it, wait until\n"
    "the fixture is free again (the device no longer answers the probe, with\n"
    "--identify nor in normal mode, or another unit answers), repeat.\n"
    "The image is checked once at the start. On a terminal one line per fixture\n"
    "(state, step and percentage, units ok and failed this shift, last result);\n"
    "otherwise JSON lines (--json) or a line per event. SIGINT, SIGTERM or SIGHUP\n"
    "stops every fixture at its next safe point, then the summary; exit code 0\n"
    "when no unit failed, otherwise the largest code of the failed units (9 before\n"
    "any other).\n"
    "Each unit's record is opened before anything is written to it; when the\n"
    "records cannot be written the station takes no further unit (exit code 9).\n"
    "  --serial-from identify  the serial number the unit states in normal mode\n"
    "  --serial-from stdin     a serial number per line on standard input (a\n"
    "                          scanner): each unit found takes the next one, in\n"
    "                          order; the end of the input ends the shift\n";

// HelpText returns this text without the exit code list that it adds to the other topics.
const char* const kHistoryHelp =
    "usage: firmlift-cli history [--records FILE] [--since T] [--port P] [--failed]\n"
    "                            [--csv | --json]\n"
    "\n"
    "Lists the record of every unit flashed or read: start and end (UTC), station,\n"
    "port, adapter, image and its SHA-256, package version and signature, result,\n"
    "code, step, time, verify, retries and each earlier attempt's failure, log\n"
    "file, the unit's serial number and firmware, and the row's state (open while\n"
    "its unit is flashed, interrupted when its front end was killed). The file is\n"
    "opened for reading only. --since takes YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS] (UTC)\n"
    "or an age such as 90m, 8h, 2d; --csv and --json export every column (a CSV\n"
    "cell a spreadsheet would take for a formula is written as text).\n";


// Codes 2 and 5 are written out here and must stay equal to kExitNotFound and kExitSetup.
const char* const kIdentifyHelp =
    "usage: firmlift-cli identify --port P [--json]\n"
    "\n"
    "Reads the system information of a device that is switched on and runs its\n"
    "firmware (not in its programming mode): name, serial number, firmware version\n"
    "and battery charge. Exit code 2 when nothing answered (switched off, or no\n"
    "working firmware), 5 when the port cannot be opened.\n";

// The range is inclusive at both ends, as ParseRange keeps it: 1000-1FFF means 0x1000 bytes, so a
// length has to be last - first + 1.
const char* const kReadHelp =
    "usage: firmlift-cli read --port P --password PW OUT.hex|OUT.bin [--range A-B]\n"
    "                         [--json] [--search-timeout S | --no-search]\n"
    "\n"
    "Reads the device's flash into OUT: Intel-HEX when it ends in .hex, raw bytes\n"
    "otherwise. --range takes the first and last address in hex (inclusive); the\n"
    "default is the whole first flash bank. --password-file FILE and the variable\n"
    "FIRMLIFT_PASSWORD keep the password out of the process list.\n";

// Decimal only, with both limits included. `out` is written only on success, so after a bad value
// the option still holds its earlier value.
bool ParseInt(const std::string& s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // An empty string would otherwise pass as 0 wherever lo is 0. The test on *end refuses trailing
  // text such as "90s", and strtol clamps a number too large for long, which then fails the test
  // against hi.
  if (s.empty() || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Takes up to eight hex digits in either case, with an optional 0x prefix. Anything else, signs
// and spaces included, gives nullopt.
std::optional<uint32_t> ParseHex(std::string s) {
  // The prefix is cut only when something follows it. A bare "0x" stays whole and is refused at
  // its 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s = s.substr(2);
  // Eight digits are exactly 32 bits, so the shifts below cannot push a digit out of v. The limit
  // counts digits after the prefix, so 0xFFFFFFFF still fits.
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    // Each digit moves the earlier ones up by four bits: for "1F", v is 1, then 0x10 | 0xF = 0x1F,
    // which is 31.
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
    else return std::nullopt;
  }
  return v;
}

// An unreadable or completely empty file gives nullopt, while a file whose first line is blank
// gives an empty string. The caller treats only the first case as an error.
std::optional<std::string> FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  // getline drops the '\n' but keeps the '\r' of a file with Windows line ends, which would
  // otherwise become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The match is exact and case-sensitive.
std::optional<Command> CommandOf(const std::string& word) {
  if (word == "ports") return Command::kPorts;
  if (word == "info") return Command::kInfo;
  if (word == "flash") return Command::kFlash;
  if (word == "read") return Command::kRead;
  if (word == "identify") return Command::kIdentify;
  if (word == "station") return Command::kStation;
  if (word == "history") return Command::kHistory;
  // The worker command is accepted here but not listed in the overview text: the front end uses it
  // for the processes it starts itself.
  if (word == "worker") return Command::kWorker;
  if (word == "help" || word == "--help" || word == "-h") return Command::kHelp;
  return std::nullopt;
}

// Returns the first rule broken, or "" when the options fit the command. The switch settles the
// commands that need no device job; flash, station, read and worker fall out of it and share the
// checks below, whose order decides which message is shown when several apply.
std::string Validate(const Options& o) {
  switch (o.command) {
    case Command::kHelp:
    case Command::kPorts: return "";
    case Command::kIdentify: return o.ports.size() == 1 ? "" : "identify takes one --port";
    case Command::kInfo: return o.file.empty() ? "info needs a package or image file" : "";
    case Command::kHistory: return o.file.empty() ? "" : "history takes no file";
    case Command::kStation:
    case Command::kFlash:
    case Command::kRead:
    case Command::kWorker: break;
  }
  if (o.ports.empty()) return "no --port given";
  // This job needs a port but no file, so it has to leave before the file check.
  if (o.command == Command::kWorker && o.worker_job == "wait-free") return "";
  if (o.file.empty()) return o.command == Command::kRead ? "read needs an output file" : "flash needs a package or image file";
  if (o.command == Command::kRead && o.ports.size() > 1) return "read takes one --port";
  if (o.identify && o.command == Command::kRead) return "--identify is for flash";
  // Verifying reads the flash back, so it needs the password as a read does. The test is for a
  // password being set at all; an empty one counts as set.
  if ((o.command == Command::kRead || o.verify) && !o.password) return "reading the flash needs --password";
  // The "wait-free" job has already returned above, so only the two jobs that use a file remain.
  // An omitted --job leaves the string empty and ends here too.
  if (o.command == Command::kWorker && o.worker_job != "flash" && o.worker_job != "read") return "bad worker job";
  if (o.command == Command::kStation && o.no_search) return "a station searches every device: no --no-search";
  if (o.command == Command::kRead && o.retries > 0) return "read takes no --retries";
  // One serial number can name only one unit, so it is refused for several ports and for a
  // station, which handles device after device.
  if (!o.serial.empty() && (o.command != Command::kFlash || o.ports.size() != 1))
    return "--serial names the unit of a flash with one --port (a station takes --serial-from)";
  if (!o.serial.empty() && !o.serial_from.empty()) return "--serial and --serial-from exclude each other";
  if (o.serial_from == "stdin" && o.command != Command::kStation) return "--serial-from stdin is for a station";
  // The value "identify" never gets this far for a read, because it also sets identify and the
  // earlier check on that answers first.
  if (!o.serial_from.empty() && o.command == Command::kRead) return "--serial-from is for flash and station";
  return "";
}

}  // namespace

// Looks the code up by value, not by position, so the rows of kExitCodes may stand in any order
// and the codes may have gaps.
const char* ExitName(int code) {
  for (const ExitCodeRow& row : kExitCodes)
    if (row.code == code) return row.name;
  return "Unknown";
}

const char* ExitMeaning(int code) {
  for (const ExitCodeRow& row : kExitCodes)
    if (row.code == code) return row.meaning;
  return "";
}

// Built from kExitCodes, so a row added there shows up in the help without a change here. The
// closing sentences restate GraverExit and have to be kept in step with it by hand.
std::string ExitCodesHelp() {
  std::string text = "Exit codes:\n";
  for (const ExitCodeRow& row : kExitCodes) text += "  " + std::to_string(row.code) + "  " + row.meaning + "\n";
  return text +
         "With several ports the exit code is 0 only when every device succeeded,\n"
         "otherwise the largest code of the devices that failed; 9 (a record not\n"
         "written) outranks every other.\n";
}

// "0x1000-0x1FFF" gives the pair 4096 and 8191, both part of the range. Equal ends are allowed and
// mean one byte.
std::optional<std::pair<uint32_t, uint32_t>> ParseRange(const std::string& text) {
  // Splits at the first dash. A missing end leaves an empty string and a second dash ends up in
  // the right half; ParseHex refuses both.
  const auto dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto a = ParseHex(text.substr(0, dash));
  const auto b = ParseHex(text.substr(dash + 1));
  if (!a || !b || *a > *b) return std::nullopt;
  return std::make_pair(*a, *b);
}

// Looks at the raw words without parsing, so it still gives an answer when ParseOptions stopped
// before it reached --json.
bool WantsJson(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a == "--json") return true;
  return false;
}

// The topic is not checked beforehand: a word without a text of its own gets the overview rather
// than an error.
std::string HelpText(const std::string& topic) {
  std::string body = kOverview;
  if (topic == "ports") body = kPortsHelp;
  else if (topic == "info") body = kInfoHelp;
  else if (topic == "flash") body = kFlashHelp;
  else if (topic == "read") body = kReadHelp;
  else if (topic == "identify") body = kIdentifyHelp;
  else if (topic == "station") body = kStationHelp;
  else if (topic == "history") return kHistoryHelp;
  return body + "\n" + ExitCodesHelp();
}

// Each word is tried against the options in turn. An option that lacks its value, or that belongs
// to another command, matches no branch and ends as "unknown option" near the bottom of the chain.
ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult r;
  Options& o = r.options;
  // No words at all is not an error: the default Options already ask for help with an empty topic,
  // which is the overview.
  if (args.empty()) return r;
  const auto command = CommandOf(args[0]);
  if (!command) {
    r.error = "unknown command: " + args[0];
    return r;
  }
  o.command = *command;
  // Read before the loop so that --password or --password-file overwrites it. If both options are
  // given, the later one counts.
  if (const char* env = std::getenv("FIRMLIFT_PASSWORD")) o.password = env;
  // Needed because search_timeout_s starts at 60, and an explicit "--search-timeout 60" could not
  // be told from the default when it is checked against --no-search.
  bool search_timeout_given = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A value is simply the next word, even one that starts with a dash. Branches that need one
    // test this first, so args[++i] stays within the list.
    const bool has_value = i + 1 < args.size();
    if (a == "--help" || a == "-h") {
      // The topic has to be set before the command is overwritten, because the choice depends on
      // the command typed. "flash --help" gives the topic "flash"; "help --help" gives the
      // overview.
      o.help_topic = o.command == Command::kHelp ? "" : args[0];
      o.command = Command::kHelp;
      // Returns without Validate, so "flash --help" works without a port or a file.
      return r;
    }
    // For the help command the first word after it is the topic, and later words are not looked
    // at.
    if (o.command == Command::kHelp) {
      o.help_topic = a;
      return r;
    }
    // Must come before the general --json branch: for history, --json selects the export format
    // and leaves o.json false. substr(2) cuts the dashes, giving "csv" or "json"; the last one
    // given counts.
    if ((a == "--csv" || a == "--json") && o.command == Command::kHistory) {
      o.format = a.substr(2);
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--verify") {
      o.verify = true;
    } else if (a == "--require-signed") {
      o.require_signed = true;
    } else if (a == "--allow-unsigned") {
      o.allow_unsigned = true;
    } else if (a == "--expect-sha256" && has_value) {
      o.expect_sha256 = args[++i];
      // Lower case is the form Options promises, so a digest typed in capitals is accepted. The
      // cast to unsigned char is required because tolower is undefined for negative char values.
      for (char& c : o.expect_sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (o.expect_sha256.size() != 64 || o.expect_sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        r.error = "bad --expect-sha256 " + args[i] + " (want 64 hex digits)";
    } else if (a == "--memory-variant" && has_value) {
      if (!ParseInt(args[++i], 0, 1, &o.memory_variant)) r.error = "bad --memory-variant " + args[i] + " (0 or 1)";
    } else if (a == "--identify") {
      o.identify = true;
    } else if (a == "--allow-older") {
      o.allow_older = true;
    } else if (a == "--allow-reinstall") {
      o.allow_reinstall = true;
    } else if (a == "--skip-battery-check") {
      o.skip_battery_check = true;
    } else if (a == "--no-search") {
      o.no_search = true;
    } else if (a == "--port" && has_value) {
      const std::optional<plat::PortName> p = plat::PortName::Parse(args[++i]);
      if (!p) {
        r.error = plat::PortNameRefusal(args[i]);
      } else {
        // Compares the parsed names, not the typed words. The refused port is still appended,
        // which has no effect because the error ends parsing below.
        for (const plat::PortName& known : o.ports)
          if (known == *p) r.error = "port given twice: " + p->text();
        o.ports.push_back(*p);
      }
    } else if (a == "--password" && has_value) {
      o.password = args[++i];
    } else if (a == "--password-file" && has_value) {
      // On failure this also clears a password taken from the environment, but the error set next
      // keeps the options from being used.
      o.password = FirstLine(args[++i]);
      if (!o.password) r.error = "cannot read the password file " + args[i];
    } else if (a == "--search-timeout" && has_value) {
      if (!ParseInt(args[++i], 1, 3600, &o.search_timeout_s)) r.error = "bad --search-timeout " + args[i];
      search_timeout_given = true;
    } else if (a == "--range" && has_value) {
      o.range = ParseRange(args[++i]);
      if (!o.range) r.error = "bad --range " + args[i] + " (want hex A-B)";
    } else if (a == "--retries" && has_value) {
      if (!ParseInt(args[++i], 0, 100, &o.retries)) r.error = "bad --retries " + args[i];
    } else if (a == "--serial" && has_value) {
      o.serial = args[++i];
      if (o.serial.empty()) r.error = "empty --serial";
    } else if (a == "--serial-from" && has_value) {
      o.serial_from = args[++i];
      if (o.serial_from != "identify" && o.serial_from != "stdin")
        r.error = "bad --serial-from " + o.serial_from + " (identify or stdin)";
      // Taking the serial number from the unit means reading its identity, so this value switches
      // --identify on and brings its rules in Validate with it.
      if (o.serial_from == "identify") o.identify = true;
    } else if (a == "--gate" && o.command == Command::kWorker) {
      o.gate = true;
    } else if (a == "--station" && has_value) {
      o.station = args[++i];
      if (o.station.empty()) r.error = "empty --station";
    } else if (a == "--records" && has_value) {
      o.records = args[++i];
      if (o.records.empty()) r.error = "empty --records";
    } else if (a == "--since" && has_value && o.command == Command::kHistory) {
      // Kept as typed; the time is not checked here, so a bad one does not show up as a parse
      // error.
      o.since = args[++i];
    } else if (a == "--failed" && o.command == Command::kHistory) {
      o.failed_only = true;
    } else if (a == "--job" && has_value && o.command == Command::kWorker) {
      o.worker_job = args[++i];
    } else if (a == "--work-dir" && has_value && o.command == Command::kWorker) {
      o.work_dir = args[++i];
    } else if (a == "--wait-free" && o.command == Command::kWorker) {
      o.wait_free = true;
    } else if (a == "--parent" && has_value && o.command == Command::kWorker) {
      // The process id must be at least 1, so parent_pid stays 0 only when the option was not
      // given.
      if (!ParseInt(args[++i], 1, 1 << 30, &o.parent_pid)) r.error = "bad --parent";
    } else if (!a.empty() && a[0] == '-') {
      r.error = "unknown option: " + a;
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      r.error = "unexpected argument: " + a;
    }
    // One check serves all the branches above, so a branch only sets r.error and a later word
    // cannot overwrite the first message.
    if (!r.error.empty()) return r;
  }
  if (search_timeout_given && o.no_search) r.error = "--search-timeout and --no-search exclude each other";
  if (o.require_signed && o.allow_unsigned) r.error = "--require-signed and --allow-unsigned exclude each other";
  // Runs only when the pair checks above found nothing, since its result replaces r.error.
  if (r.error.empty()) r.error = Validate(o);
  return r;
}

}  // namespace cli
