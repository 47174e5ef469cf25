#pragma once
// Boards for firmlift-cli's chain tests: simulators COM3, COM4, ... each on
// its own pseudo-terminal, and the JSON lines the program wrote.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chain_image.h"
#include "sim/core/simulator.h"
#include "updater/cli/json_line.h"

namespace chain {

class Boards {
 public:
  explicit Boards(const std::vector<ksim::SimOptions>& options);
  const std::string& error() const { return error_; }
  ksim::Simulator& sim(size_t i) { return *sims_[i]; }
  const std::vector<std::string>& ports() const { return ports_; }
  std::map<std::string, std::string> Env() const { return {{"FIRMLIFT_COM_MAP", map_}}; }
  std::vector<std::string> PortArgs() const;
  // Both banks of board i against what `image` must leave; empty when equal.
  std::string Compare(size_t i, const Image& image);

 private:
  std::vector<std::unique_ptr<ksim::Simulator>> sims_;
  std::vector<std::string> ports_;
  std::string map_, error_;
};

// Every line of `out` as a JSON object; a line that is none fails the test.
std::vector<cli::JsonObject> JsonLines(const std::string& out);

}  // namespace chain
