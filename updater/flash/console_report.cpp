/*
 * Writes memo lines and percentages to one stream under a mutex. Progress leaves its terminal line
 * open; MemoLine and Break close it through EndProgressLine, which also forgets the last
 * percentage, so the next operation's first figure is printed.
 */
#include "updater/flash/console_report.h"

#include <unistd.h>

#include <cstdint>

#include "updater/text/text_encoding.h"

namespace flashseq {

ConsoleReport::ConsoleReport(std::FILE* out) : out_(out), tty_(::isatty(::fileno(out)) == 1) {}

void ConsoleReport::MemoLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  EndProgressLine();
  std::fprintf(out_, "%s\n", text_encoding::Windows1252ToUtf8(text).c_str());
  std::fflush(out_);
}

void ConsoleReport::Progress(int percent, std::optional<int> eta_s) {
  std::lock_guard<std::mutex> lock(mu_);
  if (percent == last_) return;
  // A pipe gets whole lines, one per ten percent, so a log stays short.
  if (!tty_ && last_ >= 0 && percent / 10 == last_ / 10 && percent != 100) return;
  last_ = percent;
  char left[48] = "";
  if (eta_s && percent < 100)
    std::snprintf(left, sizeof left, "  about %d:%02d left", *eta_s / 60, *eta_s % 60);
  if (tty_) {
    // The carriage return rewrites the line in place, and ESC[K erases what a longer earlier text
    // left behind.
    std::fprintf(out_, "\r  %3d %%%s\x1b[K", percent, left);
    open_line_ = true;
  } else {
    std::fprintf(out_, "  %3d %%%s\n", percent, left);
  }
  std::fflush(out_);
}

void ConsoleReport::Break() {
  std::lock_guard<std::mutex> lock(mu_);
  EndProgressLine();
  std::fflush(out_);
}

// Call with mu_ held: the mutex is not recursive, so this must not lock it again.
void ConsoleReport::EndProgressLine() {
  if (open_line_) std::fprintf(out_, "\n");
  open_line_ = false;
  last_ = -1;
}

}  // namespace flashseq
