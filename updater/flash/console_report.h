#pragma once
// Memo lines and progress percentages for a terminal or a line controller:
// one memo line per line, the percentage of a running operation on a line
// of its own that is rewritten in place on a terminal and printed per ten
// percent elsewhere. Texts are Windows-1252; a terminal gets UTF-8.
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace flashseq {

class ConsoleReport {
 public:
  explicit ConsoleReport(std::FILE* out);
  void MemoLine(const std::string& text);
  // `eta_s`: the time left, shown beside the figure while it is known.
  void Progress(int percent, std::optional<int> eta_s = std::nullopt);
  // Ends an open progress line before other output (errors on stderr).
  void Break();

 private:
  void EndProgressLine();
  std::mutex mu_;
  std::FILE* out_;
  bool tty_;
  bool open_line_ = false;
  int last_ = -1;
};

}  // namespace flashseq
