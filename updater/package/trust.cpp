#include "updater/package/trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/paths.h"
#include "platform/profile.h"
#include "updater/package/manifest.h"

namespace package {
namespace {

// A regular file (or a link to one, as administrators like to place them) of
// at most the manifest bound; whoever may write a key folder is trusted anyway.
bool ReadSmallFile(int dir_fd, const char* name, std::string* text) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxManifestBytes;
  if (ok) {
    text->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (ok && got < text->size()) {
      const ssize_t n = ::read(fd, text->data() + got, text->size() - got);
      if (n <= 0) ok = false;
      else got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

bool EndsWithPub(const std::string& name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".pub") == 0; }

std::string WithSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

std::vector<std::string> DefaultKeyDirs(const std::string& program_dir) {
  return {WithSlash(program_dir) + "keys/", kSystemKeyDir, plat::ConfigDir() + "firmlift/keys/"};
}

void ApplyPolicy(const std::string& policy_file, TrustSettings* trust) {
  const plat::ProfileText policy = plat::ProfileText::Load(policy_file);
  const auto value = policy.Get("Packages", "RequireSigned");
  if (value && plat::ParseProfileInt(*value) != 0 && !trust->require_signed) {
    trust->require_signed = true;
    trust->required_by = "the policy " + policy_file + " (RequireSigned=" + *value + ")";
  }
}

TrustSettings MachineTrust(const std::string& program_dir, bool require_signed_option) {
  TrustSettings trust;
  trust.key_dirs = DefaultKeyDirs(program_dir);
  if (require_signed_option) {
    trust.require_signed = true;
    trust.required_by = "--require-signed";
  }
  ApplyPolicy(kPolicyFile, &trust);
  return trust;
}

std::vector<TrustedKey> LoadTrustedKeys(const std::vector<std::string>& key_dirs) {
  std::vector<TrustedKey> keys;
  for (const std::string& dir : key_dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d))
      if (EndsWithPub(e->d_name)) names.emplace_back(e->d_name);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string text, error;
      if (!ReadSmallFile(::dirfd(d), name.c_str(), &text)) continue;
      auto key = ParsePublicKey(text, &error);
      if (key) keys.push_back({std::move(*key), WithSlash(dir) + name});
    }
    ::closedir(d);
  }
  return keys;
}

}  // namespace package
