/*
 * Starts one simulator per option set and gives each a COM name, so sims_ and ports_ share an
 * index that Compare relies on, while the name-to-device map is handed to the program under test.
 */
#include "chain_boards.h"

#include <gtest/gtest.h>

#include <sstream>

namespace chain {

Boards::Boards(const std::vector<ksim::SimOptions>& options) {
  for (size_t i = 0; i < options.size(); ++i) {
    ksim::SimOptions o = options[i];
    o.program_dir = FIRMLIFT_PROGRAM_DIR;
    sims_.push_back(std::make_unique<ksim::Simulator>(o));
    std::string error;
    // A failed start does not end the loop: the reasons are joined in error_, so check error()
    // before using a board.
    if (!sims_.back()->Start(&error)) error_ += error.empty() ? "a simulator did not start" : error;
    ports_.push_back("COM" + std::to_string(3 + i));
    // Two boards give "COM3=<path>;COM4=<path>".
    map_ += (map_.empty() ? "" : ";") + ports_.back() + "=" + sims_.back()->DevicePath();
  }
}

std::vector<std::string> Boards::PortArgs() const {
  std::vector<std::string> a;
  for (const std::string& p : ports_) a.insert(a.end(), {"--port", p});
  return a;
}

std::string Boards::Compare(size_t i, const Image& image) {
  const auto& banks = sims_[i]->Board().banks;
  for (size_t b = 0; b < banks.size(); ++b) {
    const std::string diff = FirstDifference(sims_[i]->BankContents(b), ExpectedBank(banks[b], image));
    // Only the first differing bank is reported.
    if (!diff.empty()) return ports_[i] + " bank " + std::to_string(b) + ": " + diff;
  }
  return {};
}

std::vector<cli::JsonObject> JsonLines(const std::string& out) {
  std::vector<cli::JsonObject> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    auto o = cli::ParseJsonLine(line);
    // Does not abort: a bad line is left out and later ones move up.
    EXPECT_TRUE(o) << "not a JSON object: " << line;
    if (o) lines.push_back(std::move(*o));
  }
  return lines;
}

}  // namespace chain
