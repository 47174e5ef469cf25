#pragma once
// Wall-clock times as firmlift-cli writes them into JSON lines and unit
// records: UTC, ISO 8601 with milliseconds ("2026-03-04T05:06:07.089Z"),
// so that text order is time order.
#include <chrono>
#include <optional>
#include <string>

namespace cli {

using WallTime = std::chrono::system_clock::time_point;

std::string UtcText(WallTime t);
inline std::string UtcNow() { return UtcText(std::chrono::system_clock::now()); }

// A moment given on the command line: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS]"
// (UTC; a trailing "Z" allowed) or an age before `now`: "90m", "8h", "2d".
std::optional<WallTime> ParseMoment(const std::string& text, WallTime now);

}  // namespace cli
