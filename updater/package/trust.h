#pragma once
// Whom a package may be signed by, and whether it must be signed: the
// trusted public keys of the key folders and the machine's policy file.
#include <string>
#include <vector>

#include "updater/package/signing.h"

namespace package {

inline constexpr const char* kPolicyFile = "/etc/firmlift/policy.ini";
inline constexpr const char* kSystemKeyDir = "/etc/firmlift/keys/";

struct TrustSettings {
  std::vector<std::string> key_dirs;  // searched in this order for *.pub
  bool require_signed = false;
  std::string required_by;  // what asks for signatures: the policy file or the option
};

// The program directory's keys/, /etc/firmlift/keys/, the user's
// $XDG_CONFIG_HOME/firmlift/keys/.
std::vector<std::string> DefaultKeyDirs(const std::string& program_dir);

// The default folders and the policy file; `require_signed_option` is the
// caller's --require-signed, which needs no policy.
TrustSettings MachineTrust(const std::string& program_dir, bool require_signed_option);

// Reads `policy_file`'s [Packages] RequireSigned into `trust`; a missing file
// changes nothing.
void ApplyPolicy(const std::string& policy_file, TrustSettings* trust);

struct TrustedKey {
  PublicKey key;
  std::string file;  // where it was found, for messages
};
// Every readable *.pub of the folders; files that are no key are skipped.
std::vector<TrustedKey> LoadTrustedKeys(const std::vector<std::string>& key_dirs);

}  // namespace package
