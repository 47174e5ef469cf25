// Ini files read and written the way the libraries expect of the system's
// private-profile functions. Only the first section of a given name counts
// (later sections of the same name are ignored), and inside it the first
// occurrence of a key wins. Lines starting with ';' are comments.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <cstdlib>
#include <string>
#include <unordered_set>

namespace plat {
namespace {

// Larger files read as unreadable: an ini file of the flash chain is a few KiB.
constexpr size_t kMaxProfileBytes = 16u << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// One physical line: [begin, end) without its line break, `next` after it.
struct Line {
  size_t begin = 0, end = 0, next = 0;
};

enum class LineKind { Other, Section, Key };

struct Classified {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed, quotes not yet removed
  size_t value_begin = 0, value_end = 0;  // offsets of the trimmed value in the text
};

bool NextLine(std::string_view text, size_t pos, Line* line) {
  if (pos >= text.size()) return false;
  size_t nl = text.find('\n', pos);
  line->begin = pos;
  line->next = (nl == std::string_view::npos) ? text.size() : nl + 1;
  size_t end = (nl == std::string_view::npos) ? text.size() : nl;
  if (end > pos && text[end - 1] == '\r') --end;
  line->end = end;
  return true;
}

Classified Classify(std::string_view text, const Line& line) {
  Classified c;
  std::string_view s = text.substr(line.begin, line.end - line.begin);
  std::string_view t = Trim(s);
  if (t.empty() || t.front() == ';') return c;
  if (t.front() == '[') {
    std::string_view inner = t.substr(1);
    size_t close = inner.find(']');
    if (close != std::string_view::npos) inner = inner.substr(0, close);
    c.kind = LineKind::Section;
    c.name = Trim(inner);
    return c;
  }
  size_t eq = s.find('=');
  if (eq == std::string_view::npos) return c;
  std::string_view key = Trim(s.substr(0, eq));
  if (key.empty()) return c;
  c.kind = LineKind::Key;
  c.name = key;
  size_t vb = eq + 1, ve = s.size();
  while (vb < ve && IsBlank(s[vb])) ++vb;
  while (ve > vb && IsBlank(s[ve - 1])) --ve;
  c.value = s.substr(vb, ve - vb);
  c.value_begin = line.begin + vb;
  c.value_end = line.begin + ve;
  return c;
}

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Reads a whole file; false when it is missing, unreadable or too large.
bool ReadFile(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxProfileBytes;
  out->clear();
  char buf[65536];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
    if (out->size() > kMaxProfileBytes) ok = false;
  }
  ::close(fd);
  return ok;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Replaces `path` by `content` through a temporary file in the same folder, so
// that a reader never sees half a file; keeps the old file's permissions.
bool ReplaceFile(const std::string& path, std::string_view content) {
  std::string target = path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;  // write through a symlink
  mode_t mode = 0666;
  struct stat st {};
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) mode = st.st_mode & 07777;
  std::string tmp = target + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (existed) {
    (void)::fchmod(fd, mode);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, mode & ~mask);
  }
  bool ok = WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

ProfileText ProfileText::Parse(std::string_view text) {
  ProfileText p;
  std::unordered_set<std::string> sections, keys;  // lower-case names seen so far
  Line line;
  bool in_first = false;  // inside the first section of its name
  std::string current, current_lower;
  for (size_t pos = 0; NextLine(text, pos, &line); pos = line.next) {
    Classified c = Classify(text, line);
    if (c.kind == LineKind::Section) {
      current = std::string(c.name);
      current_lower = LowerCopy(c.name);
      in_first = sections.insert(current_lower).second;
      if (in_first) p.sections_.push_back(current);
    } else if (c.kind == LineKind::Key && in_first) {
      std::string id = current_lower;
      id += '\n';  // cannot occur in a name
      id += LowerCopy(c.name);
      if (keys.insert(std::move(id)).second)
        p.entries_.push_back({current, std::string(c.name), Unquote(c.value)});
    }
  }
  return p;
}

ProfileText ProfileText::Load(const std::string& path) {
  std::string text;
  if (!ReadFile(path, &text)) return {};
  return Parse(text);
}

std::optional<std::string> ProfileText::Get(std::string_view section, std::string_view key) const {
  for (const Entry& e : entries_)
    if (SameName(e.section, section) && SameName(e.key, key)) return e.value;
  return std::nullopt;
}

std::vector<std::string> ProfileText::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  for (const Entry& e : entries_)
    if (SameName(e.section, section)) keys.push_back(e.key);
  return keys;
}

bool ProfileText::HasSection(std::string_view section) const {
  for (const std::string& s : sections_)
    if (SameName(s, section)) return true;
  return false;
}

std::string GetProfileString(const std::string& file, std::string_view section, std::string_view key,
                             std::string_view def, size_t max_chars) {
  std::optional<std::string> v = ProfileText::Load(file).Get(section, key);
  std::string out = v ? std::move(*v) : std::string(def);
  if (out.size() > max_chars) out.resize(max_chars);
  return out;
}

int32_t ParseProfileInt(std::string_view text) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint32_t base = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint32_t value = 0;  // wraps like a 32-bit register
  for (char c : text) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else break;
    value = value * base + d;
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t GetProfileInt(const std::string& file, std::string_view section, std::string_view key, int32_t def) {
  std::optional<std::string> v = ProfileText::Load(file).Get(section, key);
  return v ? ParseProfileInt(*v) : def;
}

bool WriteProfileString(const std::string& file, std::string_view section, std::string_view key,
                        std::string_view value) {
  // Names and values that would break the line structure are refused rather
  // than written as extra lines.
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos || key.front() == ';' ||
      key.front() == '[')
    return false;

  // Read, change, replace: two writers in this process must not lose each other's key.
  static std::mutex write_mutex;
  std::lock_guard lock(write_mutex);
  std::string text;
  if (!ReadFile(file, &text)) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) return false;  // exists but unreadable: leave it alone
    text.clear();
  }
  const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  const std::string key_line = std::string(key) + "=" + std::string(value) + eol;

  Line line;
  bool in_first = false, seen = false;
  size_t insert_at = std::string::npos;  // after the last key line of the first matching section
  for (size_t pos = 0; NextLine(text, pos, &line); pos = line.next) {
    Classified c = Classify(text, line);
    if (c.kind == LineKind::Section) {
      if (in_first) break;
      in_first = !seen && SameName(c.name, section);
      if (in_first) {
        seen = true;
        insert_at = line.next;
      }
    } else if (in_first && c.kind == LineKind::Key) {
      if (SameName(c.name, key)) {
        text.replace(c.value_begin, c.value_end - c.value_begin, value);
        return ReplaceFile(file, text);
      }
      insert_at = line.next;
    }
  }
  auto ends_open = [&](size_t at) { return at > 0 && text[at - 1] != '\n'; };
  if (insert_at != std::string::npos) {
    text.insert(insert_at, (ends_open(insert_at) ? eol : std::string()) + key_line);
  } else {
    if (ends_open(text.size())) text += eol;
    text += "[" + std::string(section) + "]" + eol + key_line;
  }
  return ReplaceFile(file, text);
}

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace plat
