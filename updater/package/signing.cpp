/*
 * Hashes data, makes Ed25519 keys, signs and verifies manifests, and turns keys and signatures
 * into small ini texts and back. The three parsers share one path: SmallIni limits the size and
 * finds the section, KeyName checks the name, and FromHex fills a fixed-size array or refuses. A
 * key file stores the seed, from which FromSeed rebuilds the whole secret key. CryptoReady must
 * have returned true before the rest is used.
 */
#include "updater/package/signing.h"

#include <fstream>
#include <vector>

#include "platform/profile.h"
#include "updater/package/manifest.h"

namespace package {
namespace {

constexpr const char* kKeySection = "Key";
constexpr const char* kSignatureSection = "Signature";

// sodium_bin2hex also writes a closing NUL, hence the extra byte that pop_back drops: 32 bytes
// need a buffer of 65 and give 64 digits.
std::string ToHex(const unsigned char* data, size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

// Exactly `size` bytes from exactly 2*size hex digits.
bool FromHex(std::string_view hex, unsigned char* out, size_t size) {
  if (hex.size() != size * 2) return false;
  size_t got = 0;
  const char* end = nullptr;
  // Given an end pointer, sodium_hex2bin reports success even when it stops at a character that is
  // no hex digit. The count and the end position are what prove that the whole text was used.
  return sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &got, &end) == 0 && got == size &&
         end == hex.data() + hex.size();
}

std::optional<plat::ProfileText> SmallIni(std::string_view text, const char* section, const char* what,
                                          std::string* error) {
  // The size is checked before the parse, so an oversized text costs no parsing.
  if (text.size() > kMaxManifestBytes) {
    *error = std::string("the ") + what + " is too large";
    return std::nullopt;
  }
  plat::ProfileText ini = plat::ProfileText::Parse(text);
  if (!ini.HasSection(section)) {
    *error = std::string("the ") + what + " has no [" + section + "] section";
    return std::nullopt;
  }
  return ini;
}

std::optional<std::string> KeyName(const plat::ProfileText& ini, const char* section, const char* what,
                                   std::string* error) {
  // A key file gives its own name under Name, a signature gives its signer's under Key. The
  // string_view makes this a comparison of text, not of pointers.
  auto name = ini.Get(section, section == std::string_view(kKeySection) ? "Name" : "Key");
  if (!name || !IsKeyName(*name)) {
    *error = std::string("the ") + what + " names no valid key (letters, digits, . - _)";
    return std::nullopt;
  }
  return name;
}

}  // namespace

bool CryptoReady() {
  // The static runs sodium_init once and keeps the answer. It returns 1 when the library was
  // already started, which counts as ready too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Sha256::Sha256() { crypto_hash_sha256_init(&state_); }

void Sha256::Add(const void* data, size_t size) {
  crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(data), size);
}

// Finishing consumes the state, so an object gives one digest; hash anything further with a new
// one.
std::string Sha256::HexDigest() {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state_, digest.data());
  return ToHex(digest.data(), digest.size());
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Add(data.data(), data.size());
  return h.HexDigest();
}

std::optional<std::string> Sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 h;
  std::vector<char> chunk(64 * 1024);
  // The last read usually comes up short and fails, yet gcount still holds its bytes: 150000 bytes
  // arrive as 65536, 65536 and 18928. Without the second test that tail would be missing from the
  // hash.
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    h.Add(chunk.data(), static_cast<size_t>(in.gcount()));
  // A read error also ends the loop; without this check the hash of a partial file would be
  // returned as the file's own.
  if (in.bad()) return std::nullopt;
  return h.HexDigest();
}

// Names are written unescaped into ini texts, so line breaks, brackets and '=' must stay out of
// them.
bool IsKeyName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void SecretKey::FromSeed(const unsigned char* seed, PublicKey* pub) {
  PublicKey scratch;
  // libsodium writes both halves whenever it derives a pair, so a caller that wants only the
  // secret one still needs room for the public one.
  if (pub == nullptr) pub = &scratch;
  crypto_sign_seed_keypair(pub->key.data(), key_.data(), seed);
}

// `name` goes into the text as given and must satisfy IsKeyName, or the parsers here will refuse
// the key files made from it.
KeyPair GenerateKeyPair(const std::string& name) {
  KeyPair pair;
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  randombytes_buf(seed.data(), seed.size());
  pair.secret.FromSeed(seed.data(), &pair.pub);
  pair.pub.name = pair.secret.name = name;
  pair.secret_text = std::string("; Firmware package signing key, SECRET half: keep it to yourself.\n[") +
                     kKeySection + "]\nName=" + name + "\nEd25519Seed=" + ToHex(seed.data(), seed.size()) + "\n";
  // This clears the local copy only; secret_text still carries the seed in hex and has to be
  // handled as a secret.
  sodium_memzero(seed.data(), seed.size());
  return pair;
}

std::string FormatPublicKey(const PublicKey& key) {
  return std::string("; Firmware package signing key, public half.\n[") + kKeySection + "]\nName=" + key.name +
         "\nEd25519Public=" + ToHex(key.key.data(), key.key.size()) + "\n";
}

std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string* error) {
  auto ini = SmallIni(text, kKeySection, "key file", error);
  if (!ini) return std::nullopt;
  auto name = KeyName(*ini, kKeySection, "key file", error);
  if (!name) return std::nullopt;
  PublicKey key;
  key.name = *name;
  const auto hex = ini->Get(kKeySection, "Ed25519Public");
  // A secret key file fails here, as it has Ed25519Seed and no Ed25519Public.
  if (!hex || !FromHex(*hex, key.key.data(), key.key.size())) {
    *error = "the key file holds no Ed25519Public of 64 hex digits";
    return std::nullopt;
  }
  return key;
}

std::optional<SecretKey> ParseSecretKey(std::string_view text, std::string* error) {
  auto ini = SmallIni(text, kKeySection, "key file", error);
  if (!ini) return std::nullopt;
  auto name = KeyName(*ini, kKeySection, "key file", error);
  if (!name) return std::nullopt;
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  const auto hex = ini->Get(kKeySection, "Ed25519Seed");
  if (!hex || !FromHex(*hex, seed.data(), seed.size())) {
    *error = "the key file holds no Ed25519Seed of 64 hex digits (is it the public half?)";
    return std::nullopt;
  }
  SecretKey key;
  key.name = *name;
  // The public half is not asked for; the same seed yields the same pair each time.
  key.FromSeed(seed.data(), nullptr);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

std::string SignManifest(std::string_view manifest, const SecretKey& key) {
  // A detached signature is 64 bytes, written below as the 128 hex digits ParseSignature expects.
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size(), key.data());
  return std::string("; Ed25519 signature over the exact bytes of ") + kManifestEntry + ".\n[" + kSignatureSection +
         "]\nKey=" + key.name + "\nEd25519=" + ToHex(sig.data(), sig.size()) + "\n";
}

std::optional<Signature> ParseSignature(std::string_view text, std::string* error) {
  auto ini = SmallIni(text, kSignatureSection, "signature", error);
  if (!ini) return std::nullopt;
  auto name = KeyName(*ini, kSignatureSection, "signature", error);
  if (!name) return std::nullopt;
  Signature sig;
  sig.key_name = *name;
  const auto hex = ini->Get(kSignatureSection, "Ed25519");
  if (!hex || !FromHex(*hex, sig.bytes.data(), sig.bytes.size())) {
    *error = "the signature holds no Ed25519 value of 128 hex digits";
    return std::nullopt;
  }
  return sig;
}

// `manifest` must be the very bytes that were signed: a changed line ending is enough to fail.
// sig.key_name is not compared with key.name, so choosing the key is up to the caller.
bool VerifySignature(std::string_view manifest, const Signature& sig, const PublicKey& key) {
  return crypto_sign_verify_detached(sig.bytes.data(), reinterpret_cast<const unsigned char*>(manifest.data()),
                                     manifest.size(), key.key.data()) == 0;
}

}  // namespace package
