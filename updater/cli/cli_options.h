#pragma once
// firmlift-cli's command line: a subcommand and its options.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/port_name.h"

namespace cli {

enum class Command { kHelp, kPorts, kInfo, kFlash, kRead, kIdentify, kStation, kHistory, kWorker };

struct Options {
  Command command = Command::kHelp;
  std::string help_topic;          // subcommand whose --help was asked for
  std::vector<plat::PortName> ports;  // --port, in order, no repeats
  std::string file;                   // package or image (info, flash), output (read)
  bool json = false;
  bool verify = false;
  // flash: read the device's identity in normal mode before (it must not be in
  // its programming mode yet) and after the update.
  bool identify = false;
  bool allow_older = false;      // --identify: flash an older version than the device runs
  bool allow_reinstall = false;  // --identify: flash the version the device runs
  bool skip_battery_check = false;  // --identify: go on when the battery cannot be read
  std::optional<std::string> password;  // --password or --password-file's first line
  bool no_search = false;
  int search_timeout_s = 60;
  // read: the inclusive range; unset reads the first flash bank.
  std::optional<std::pair<uint32_t, uint32_t>> range;
  bool require_signed = false;  // refuse an image that is not a signed package
  bool allow_unsigned = false;  // flash: use a package that is not signed
  std::string expect_sha256;    // flash only the image with this SHA-256 (lower-case hex)
  int memory_variant = 1;       // a package must be for this variant (1: the 1 MB device)
  int retries = 0;                 // a job failed for a line reason starts again this often
  std::string station;             // --station; empty: the host name
  std::string records;             // --records FILE; empty: the default file
  // --records-server CONNINFO: the line's PostgreSQL server, handed to libpq
  // as given (never with a password in it); empty: none.
  std::string records_server;
  std::string serial;              // --serial: the unit's serial number (flash, one port)
  std::string serial_from;         // --serial-from: "", "identify" or "stdin"
  // history
  std::string since;               // --since, as given
  bool failed_only = false;
  std::string format = "text";     // "text", "csv" or "json"
  std::string serial_filter;       // --serial: one unit's rows
  bool summary = false;            // --summary: per station and shift
  bool pending = false;            // --pending: rows the line's server does not have yet
  // --shifts: the starts of the shifts (UTC minutes of the day), ascending.
  std::vector<int> shift_starts = {6 * 60, 14 * 60, 22 * 60};
  // worker: what it does ("flash" or "read"), its private folder (made and
  // removed by the front end), whether it waits for the fixture to be
  // emptied after its result, and the front end's process id.
  std::string worker_job;
  std::string work_dir;
  bool wait_free = false;
  int parent_pid = 0;
  // worker: once the device is found, ask the front end (a line on stdout)
  // and go on only on its "go" (a line on stdin): its record is open.
  bool gate = false;
};

struct ParseResult {
  Options options;
  std::string error;  // empty when the command line is valid
};

// `args` without the program name. The password may also come from the
// environment (FIRMLIFT_PASSWORD), which keeps it out of the process list.
ParseResult ParseOptions(const std::vector<std::string>& args);

// Help text for a subcommand ("" for the overview).
std::string HelpText(const std::string& topic);

// "A-B" in hex (with or without 0x), inclusive, A <= B.
std::optional<std::pair<uint32_t, uint32_t>> ParseRange(const std::string& text);

// True when the words ask for JSON output, also on a command line that does
// not parse (its error is then reported as a JSON summary).
bool WantsJson(const std::vector<std::string>& args);

}  // namespace cli
