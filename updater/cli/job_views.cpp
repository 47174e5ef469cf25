/*
 * Shows a run in one of three forms: the workers' lines passed on, bars redrawn in place, or a
 * text line for each new message. Update gets all jobs, the index of the one that changed and the
 * raw line, and each view uses only the part it needs; Finish adds the closing summary. In the two
 * text views a refused run shows its reason instead of a table. The views borrow the output stream
 * and never close it.
 */
#include "updater/cli/job_views.h"

#include <algorithm>
#include <map>

#include "updater/cli/exit_codes.h"

namespace cli {
namespace {

// Counts bytes and never cuts: a longer text is kept whole and pushes the next column to the
// right.
std::string Pad(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", s);
  return buf;
}

size_t PortWidth(const std::vector<JobState>& jobs) {
  // Starts at the length of the heading "PORT", so short port names do not make the column
  // narrower than its title.
  size_t w = 4;
  for (const JobState& j : jobs) w = std::max(w, j.port.size());
  return w;
}

void Put(std::FILE* out, const std::string& text) {
  std::fputs(text.c_str(), out);
  std::fflush(out);
}

std::string StationCounts(const JobState& j) {
  return "ok " + std::to_string(j.units_ok) + " failed " + std::to_string(j.units_failed) +
         (j.last_result.empty() ? "" : " last " + j.last_result);
}

// Two fixtures with 12 units, one failed, and a signal give "12 units, 1 failed; stopped by a
// signal". Without fixtures the counts are left out, and a run that was not stopped yields no
// text.
std::string SummaryText(const RunSummary& s) {
  std::string text = s.fixtures > 0 ? std::to_string(s.devices) + " units, " + std::to_string(s.failed) + " failed"
                                    : "";
  if (s.stopped) text += std::string(text.empty() ? "" : "; ") + "stopped by a signal";
  return text.empty() ? "" : text + "\n";
}

// A run refused before any worker started has no device lines to show: its
// reason and what its code means, never a table of ports that did nothing.
bool Refused(const RunSummary& s) { return s.devices == 0 && s.exit_code != kExitOk && !s.message.empty(); }

std::string RefusalText(const RunSummary& s) {
  return "firmlift-cli: " + s.message + "\nexit " + std::to_string(s.exit_code) + " (" + ExitName(s.exit_code) +
         "): " + ExitMeaning(s.exit_code) + "\n";
}

class JsonView : public JobView {
 public:
  explicit JsonView(std::FILE* out) : out_(out) {}
  // The worker's line goes out unchanged, so the output stays one JSON object per line.
  void Update(const std::vector<JobState>&, size_t, const std::string& line) override { Put(out_, line + "\n"); }
  void Finish(const std::vector<JobState>&, const RunSummary& summary) override {
    Put(out_, SummaryLine(summary) + "\n");
  }

 private:
  std::FILE* out_;
};

// One line per device, redrawn in place.
class BarsView : public JobView {
 public:
  BarsView(std::FILE* out, bool station) : out_(out), station_(station) {}
  void Update(const std::vector<JobState>& jobs, size_t, const std::string&) override { Draw(jobs); }
  void Finish(const std::vector<JobState>& jobs, const RunSummary& summary) override {
    if (Refused(summary)) {
      Put(out_, RefusalText(summary));
      return;
    }
    Draw(jobs);
    // A station gets no table: a row holds one result, while a fixture has seen many units, which
    // SummaryText counts.
    Put(out_, "\n" + (station_ ? "" : SummaryTable(jobs)) + SummaryText(summary));
  }

 private:
  void Draw(const std::vector<JobState>& jobs) {
    std::string text;
    // With three jobs this is ESC[3F, three lines up to the first column. It fits only if the last
    // Draw wrote as many rows and nothing else was printed since; the first time there is nothing
    // to go back to.
    if (drawn_) text += "\x1b[" + std::to_string(jobs.size()) + "F";  // back to the first bar
    const size_t w = PortWidth(jobs);
    for (const JobState& j : jobs) {
      constexpr int kWidth = 30;
      // A good job shows 100 even if its last progress line said less, and a failed one stays
      // where it got to. The -1 for "none yet" becomes 0.
      const int pct = j.finished ? (j.code == kExitOk ? 100 : std::max(j.percent, 0)) : std::max(j.percent, 0);
      // 45 percent gives 45 * 30 / 100 = 13, so 13 '#' and 17 '.'. The percentage must stay within
      // 0 to 100, as ApplyLine ensures: outside it one of the two lengths would turn negative and,
      // cast to size_t, huge.
      const int fill = pct * kWidth / 100;
      std::string state = j.finished ? (j.code == kExitOk ? "done" : "FAILED " + ResultText(j)) : j.message;
      // On a station the counts, with the last unit's result, take the place of "done" or
      // "FAILED".
      if (station_) state = Pad(j.message, 34) + "  " + StationCounts(j);
      char pct_text[16];
      std::snprintf(pct_text, sizeof pct_text, "%3d%%", pct);
      // Each row ends by clearing the rest of its line; otherwise a short state would leave the
      // tail of a longer one on the screen.
      text += Pad(j.port, w) + " [" + std::string(static_cast<size_t>(fill), '#') +
              std::string(static_cast<size_t>(kWidth - fill), '.') + "] " + pct_text + "  " + state + "\x1b[K\n";
    }
    drawn_ = true;
    Put(out_, text);
  }

  std::FILE* out_;
  bool station_;
  bool drawn_ = false;
};

// A line per step and per result, for logs and pipes.
class PlainView : public JobView {
 public:
  PlainView(std::FILE* out, bool station) : out_(out), station_(station) {}
  void Update(const std::vector<JobState>& jobs, size_t index, const std::string&) override {
    const JobState& j = jobs[index];
    if (j.finished) {
      Put(out_, "[" + j.port + "] " + (j.code == kExitOk ? "done" : "FAILED " + ResultText(j)) +
                    (station_ ? "  (" + StationCounts(j) + ")" : "") + "\n");
      // Forgotten with the result, so that the next unit on this port has its first message
      // printed even if it equals the last one shown.
      last_[j.port].clear();
    } else if (j.message != last_[j.port]) {
      // Progress lines leave the message as it is and so do not get here, which spares a log one
      // line per percent.
      last_[j.port] = j.message;
      Put(out_, "[" + j.port + "] " + j.message + "\n");
    }
  }
  void Finish(const std::vector<JobState>& jobs, const RunSummary& summary) override {
    if (Refused(summary)) {
      Put(out_, RefusalText(summary));
      return;
    }
    Put(out_, "\n" + (station_ ? "" : SummaryTable(jobs)) + SummaryText(summary));
  }

 private:
  std::FILE* out_;
  bool station_;
  std::map<std::string, std::string> last_;
};

}  // namespace

// One row per job in the order given; the code column is padded to 40 and the time comes last, so
// a long failure text shifts only the time.
std::string SummaryTable(const std::vector<JobState>& jobs) {
  const size_t w = PortWidth(jobs);
  std::string text = Pad("PORT", w) + "  " + Pad("RESULT", 7) + "  " + Pad("CODE", 40) + "  TIME\n";
  for (const JobState& j : jobs) {
    const std::string code = j.code == kExitOk ? "Ok" : ResultText(j);
    text += Pad(j.port, w) + "  " + Pad(j.code == kExitOk ? "ok" : "FAILED", 7) + "  " + Pad(code, 40) + "  " +
            Seconds(j.seconds) + "\n";
  }
  return text;
}

std::string SummaryLine(const RunSummary& s) {
  JsonLine line = EventLine("summary");
  line.Add("ok", s.exit_code == kExitOk).Add("code", s.exit_code).Add("code_name", ExitName(s.exit_code))
      .Add("devices", s.devices).Add("failed", s.failed).Add("stopped", s.stopped);
  // Present only when the run had fixtures, so a reader can tell a station's summary by this
  // field.
  if (s.fixtures > 0) line.Add("fixtures", s.fixtures);
  if (!s.message.empty()) line.Add("message", SingleLine(s.message));
  return line.Text();
}

std::unique_ptr<JobView> MakeView(ViewKind kind, std::FILE* out, bool station) {
  switch (kind) {
    case ViewKind::kJson: return std::make_unique<JsonView>(out);
    case ViewKind::kBars: return std::make_unique<BarsView>(out, station);
    case ViewKind::kPlain: break;
  }
  // kPlain leaves the switch to end here, as would a value outside the enum, so the caller is
  // always given a view.
  return std::make_unique<PlainView>(out, station);
}

}  // namespace cli
