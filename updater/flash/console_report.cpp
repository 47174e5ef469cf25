#include "updater/flash/console_report.h"

#include <unistd.h>

#include <cstdint>

namespace flashseq {

ConsoleReport::ConsoleReport(std::FILE* out) : out_(out), tty_(::isatty(::fileno(out)) == 1) {}

void ConsoleReport::MemoLine(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  EndProgressLine();
  std::fprintf(out_, "%s\n", Cp1252ToUtf8(text).c_str());
  std::fflush(out_);
}

void ConsoleReport::Progress(int percent) {
  std::lock_guard<std::mutex> lock(mu_);
  if (percent == last_) return;
  // A pipe gets whole lines, one per ten percent, so a log stays short.
  if (!tty_ && last_ >= 0 && percent / 10 == last_ / 10 && percent != 100) return;
  last_ = percent;
  if (tty_) {
    std::fprintf(out_, "\r  %3d %%", percent);
    open_line_ = true;
  } else {
    std::fprintf(out_, "  %3d %%\n", percent);
  }
  std::fflush(out_);
}

void ConsoleReport::Break() {
  std::lock_guard<std::mutex> lock(mu_);
  EndProgressLine();
  std::fflush(out_);
}

void ConsoleReport::EndProgressLine() {
  if (open_line_) std::fprintf(out_, "\n");
  open_line_ = false;
  last_ = -1;
}

std::string Cp1252ToUtf8(const std::string& text) {
  // 0x80..0x9F of Windows-1252; 0 marks the five unassigned codes.
  static const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    uint32_t cp = c;
    if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace flashseq
