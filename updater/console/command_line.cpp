/*
 * Sorts a program's arguments into one run mode with its settings, and builds the matching help
 * text. ParseCommandLine works by position: help and version requests come first, then a lone
 * argument, then the port, variant and image form with its options. WithAbsolutePaths runs that
 * same parser to learn which argument is a file path, so a change to the argument order must be
 * made in both. Nothing is kept between calls; the disk is touched only to look for the image
 * file, and a caller can replace that test.
 */
#include "updater/console/command_line.h"

#include <sys/stat.h>

#include <cctype>

namespace updater {
namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// holding a UTF-8 byte can have.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The extension from the last dot of the file name part, dot included.
std::string Extension(const std::string& path) {
  // A dot before the last separator belongs to a folder name: "/a.dup/image" has no extension,
  // while "/a.b/x.dup" gives ".dup".
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

// stat follows symbolic links, so a link to a regular file passes; a folder, a device node or a
// path that cannot be examined does not.
bool RegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// With working directory "/home/u", "x.hex" becomes "/home/u/x.hex". Only the package or image is
// rewritten; a port given as a path stays as typed, and arguments that do not parse come back
// unchanged.
std::vector<std::string> WithAbsolutePaths(const std::vector<std::string>& args, const std::string& working_dir) {
  std::vector<std::string> out = args;
  auto absolute = [&working_dir](std::string& path) {
    if (path.empty() || path[0] == '/' || working_dir.empty()) return;
    path = working_dir + (working_dir.back() == '/' ? "" : "/") + path;
  };
  // Every file is taken to exist here, because a relative path cannot yet be tested against
  // `working_dir`; a real test could turn the mode Invalid and leave the path relative.
  const CommandLine cl = ParseCommandLine(args, [](const std::string&) { return true; });
  // The indexes are in range because Package means exactly one argument and Unattended at least
  // three.
  if (cl.mode == RunMode::Package) absolute(out[0]);
  if (cl.mode == RunMode::Unattended) absolute(out[2]);
  return out;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& file_exists) {
  CommandLine cl;
  if (args.empty()) return cl;
  const std::string& first = args[0];
  if (first == "-h" || first == "--help" || first == "/?") {
    cl.mode = RunMode::Help;
    return cl;
  }
  if (first == "--version") {
    cl.mode = RunMode::Version;
    return cl;
  }
  // The package is not looked for on disk here. Any other lone argument, even a valid port name,
  // gives CloseAtOnce without an error text.
  if (args.size() == 1) {
    if (Upper(Extension(first)) == ".DUP") {
      cl.mode = RunMode::Package;
      cl.package = first;
    } else {
      cl.mode = RunMode::CloseAtOnce;
    }
    return cl;
  }
  // Set ahead of the checks so that each early return below only has to fill in `error`.
  cl.mode = RunMode::Invalid;
  const std::optional<plat::PortName> port = plat::PortName::Parse(first);
  if (!port) {
    cl.error = plat::PortNameRefusal(first);
    return cl;
  }
  if (args[1] != "0" && args[1] != "1") {
    cl.error = "the memory variant must be 0 or 1: " + args[1];
    return cl;
  }
  if (args.size() < 3) {
    cl.error = "no image file given";
    return cl;
  }
  // An empty `file_exists` selects the check on the real disk.
  if (!(file_exists ? file_exists(args[2]) : RegularFile(args[2]))) {
    cl.error = "no such image file: " + args[2];
    return cl;
  }
  cl.mode = RunMode::Unattended;
  cl.port = port;
  cl.one_mb = args[1] == "1";
  cl.image = args[2];
  cl.image_is_package = Upper(Extension(args[2])) == ".DUP";
  // Options count only from the fourth argument on, in any order and repeated at will; an unknown
  // one is passed over without an error, which lets switches such as /no_debug through.
  for (size_t i = 3; i < args.size(); ++i) {
    cl.require_signed = cl.require_signed || args[i] == "--require-signed";
    cl.allow_unsigned = cl.allow_unsigned || args[i] == "--allow-unsigned";
    cl.verify = cl.verify || args[i] == "--verify";
    cl.allow_older = cl.allow_older || args[i] == "--allow-older";
    cl.allow_reinstall = cl.allow_reinstall || args[i] == "--allow-reinstall";
  }
  // The port, image and flags stay filled in on this path, so a caller must look at `mode` before
  // using them.
  if (cl.require_signed && cl.allow_unsigned) {
    cl.mode = RunMode::Invalid;
    cl.error = "--require-signed and --allow-unsigned exclude each other";
  }
  return cl;
}

namespace {

// The table as lines of at most 80 characters.
std::string ExitCodesText() {
  std::string text = "Exit codes:\n";
  for (const ExitCodeRow& row : kExitCodes) {
    std::string line = "  " + std::to_string(row.code) + "  ";
    const size_t indent = line.size();
    std::string word;
    // The added space ends the last word, so the loop flushes it like the others.
    std::string rest = std::string(row.meaning) + " ";
    for (char c : rest) {
      if (c != ' ') {
        word += c;
        continue;
      }
      // For a one-digit code the indent is 5, and continuation lines start under the meaning. A
      // line of 70 characters still takes an 8-letter word, giving 79 with its space; a 9-letter
      // word moves to the next line.
      if (line.size() + word.size() > 78) {
        text += line + "\n";
        line = std::string(indent, ' ');
      }
      line += word + " ";
      word.clear();
    }
    // Drops the space that follows the last word.
    text += line.substr(0, line.size() - 1) + "\n";
  }
  return text;
}

}  // namespace

// The exit code table follows kExitCodes by itself, but the option list and the "exit code"
// numbers in the prose are fixed text and must be kept in step with ParseCommandLine and that
// table by hand.
std::string UsageText(const std::string& program) {
  return "usage: " + program + " [PACKAGE.dup]\n"
         "       " + program + " COMn|DEVICE 0|1 IMAGE.hex|PACKAGE.dup [--require-signed|--allow-unsigned]\n"
         "                [--verify] [--allow-older] [--allow-reinstall] [switches]\n"
         "       " + program + " --version\n"
         "\n"
         "Without arguments the wizard guides through the update; a single package\n"
         "argument preselects it. With a port, the memory variant (1 = 1 MB device)\n"
         "and a HEX image the update runs unattended: it waits for the device in its\n"
         "programming mode on that port and flashes the image. The port is COMn or a\n"
         "device path such as /dev/serial/by-id/usb-...; the latter survives re-plugging. Switches such as\n"
         "/no_debug or /use_both_cpu count as arguments.\n"
         "A package's image is flashed once its manifest and signature passed; one\n"
         "that is not signed is refused unless --allow-unsigned is given or\n"
         "/etc/firmlift/policy.ini says RequireSigned=no (docs/packages.md).\n"
         "\n"
         "--verify reads the flash back after writing it and compares it with the\n"
         "image; the device's read password comes from the variable FIRMLIFT_PASSWORD.\n"
         "\n"
         "Before the search the device is read in normal mode where it runs its\n"
         "firmware: a battery below 25 %, another device or memory variant, an image\n"
         "older than the firmware it runs (a downgrade) or of the same version (a\n"
         "reinstall) are refused before anything is erased (exit code 3). A device\n"
         "already in its programming mode is sent nothing but the loader's probe; the\n"
         "output then says that the battery was not checked.\n"
         "\n"
         "  --allow-older      flash an image older than the firmware the device runs\n"
         "  --allow-reinstall  flash the version the device runs already\n"
         "\n"
         "After the update the device is read again: the output says \"flashed, not\n"
         "confirmed\" when it was not seen running the image's version (exit code 0).\n"
         "\n" + ExitCodesText() + "\n"
         "The log of every run: ~/.local/state/Plant Watch/Firmlift/<version>/log/\n"
         "(with $XDG_STATE_HOME in place of ~/.local/state); older logs are zipped\n"
         "beside it. The wizard's About box opens the folder.\n";
}

}  // namespace updater
