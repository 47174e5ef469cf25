#pragma once
// Whom a package may be signed by, and whether it must be signed: the
// trusted public keys of the key folders and the machine's policy file.
#include <string>
#include <vector>

#include "updater/package/signing.h"

namespace package {

// The machine's trust: policy.ini and keys/. The environment variable
// FIRMLIFT_TRUST_DIR names another folder in its place and then also stands
// for the user's own key folder (a training station, the tests).
inline constexpr const char* kTrustDir = "/etc/firmlift";
inline constexpr const char* kTrustDirVariable = "FIRMLIFT_TRUST_DIR";
inline constexpr const char* kPolicyName = "policy.ini";

// What becomes of a package without a signature where signatures are not
// required: refused (a program without a person to ask), left to a question
// (the wizard), or used (--allow-unsigned, or the policy's RequireSigned=no).
enum class UnsignedPackages { kRefuse, kAsk, kAllow };

struct TrustSettings {
  std::vector<std::string> key_dirs;  // searched in this order for *.pub
  bool require_signed = false;
  std::string required_by;  // what asks for signatures: the policy file or the option
  UnsignedPackages unsigned_packages = UnsignedPackages::kRefuse;
  std::string allowed_by;  // what lets unsigned packages through, for messages
  // The policy file exists but cannot be read or understood: every package
  // and image is refused with this reason.
  std::string policy_error;
};

// kTrustDir, or the folder FIRMLIFT_TRUST_DIR names.
std::string TrustDir();

// The program directory's keys/, the trust folder's keys/ and, unless
// FIRMLIFT_TRUST_DIR is set, the user's $XDG_CONFIG_HOME/firmlift/keys/.
std::vector<std::string> DefaultKeyDirs(const std::string& program_dir);

// The default folders and the policy file. `require_signed_option`: the
// caller's --require-signed; `unsigned_packages`: the front end's rule for
// unsigned packages (the policy's RequireSigned=no turns kRefuse into kAllow).
TrustSettings MachineTrust(const std::string& program_dir, bool require_signed_option,
                           UnsignedPackages unsigned_packages);

// Reads `policy_file` into `trust`. A missing file changes nothing; a file
// that cannot be read or holds anything but [Packages] RequireSigned=
// yes|no|true|false|1|0 (any case) sets policy_error.
void ApplyPolicy(const std::string& policy_file, TrustSettings* trust);

struct TrustedKey {
  PublicKey key;
  std::string file;  // where it was found, for messages
};
// Every readable *.pub of the folders; files that are no key are skipped.
// A folder or key file that others than its owner and root can write (or a
// link on the way to it) is skipped too, with a warning in `warnings`.
std::vector<TrustedKey> LoadTrustedKeys(const std::vector<std::string>& key_dirs,
                                        std::vector<std::string>* warnings = nullptr);

// Why others than the owner and root could change what `path` holds: the
// object itself, each folder holding a link on the way and, past a link,
// the folder holding the object. "" when nobody else can (or it is missing).
std::string WritableByOthers(const std::string& path);

}  // namespace package
