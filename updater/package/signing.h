#pragma once
// Ed25519 signatures over a package's manifest, SHA-256 of its files, and
// the key files that hold the keys (small ini texts with a name each).
#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace package {

// False when libsodium cannot start (no entropy source); nothing here works then.
bool CryptoReady();

class Sha256 {
 public:
  Sha256();
  void Add(const void* data, size_t size);
  std::string HexDigest();  // 64 lower-case hex digits; ends the hash
 private:
  crypto_hash_sha256_state state_;
};
std::string Sha256Hex(std::string_view data);
// SHA-256 of a file's bytes; nothing when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path);

// Letters, digits, '.', '-', '_'; 1 to 64 of them.
bool IsKeyName(std::string_view name);

struct PublicKey {
  std::string name;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The secret half: libsodium's expanded key, wiped when it goes.
class SecretKey {
 public:
  SecretKey() = default;
  ~SecretKey() { sodium_memzero(key_.data(), key_.size()); }
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&& o) noexcept : name(std::move(o.name)), key_(o.key_) { sodium_memzero(o.key_.data(), o.key_.size()); }
  SecretKey& operator=(SecretKey&& o) noexcept {
    name = std::move(o.name);
    key_ = o.key_;
    sodium_memzero(o.key_.data(), o.key_.size());
    return *this;
  }

  // Derives both halves from a 32-byte seed.
  void FromSeed(const unsigned char* seed, PublicKey* pub);
  std::string name;
  const unsigned char* data() const { return key_.data(); }

 private:
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> key_{};
};

struct KeyPair {
  PublicKey pub;
  SecretKey secret;
  std::string secret_text;  // the secret key file's text (FormatSecretKey)
};
// A fresh key pair named `name`.
KeyPair GenerateKeyPair(const std::string& name);

std::string FormatPublicKey(const PublicKey& key);
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string* error);
std::optional<SecretKey> ParseSecretKey(std::string_view text, std::string* error);

struct Signature {
  std::string key_name;
  std::array<unsigned char, crypto_sign_BYTES> bytes{};
};
// The signature entry's text for `manifest`'s exact bytes.
std::string SignManifest(std::string_view manifest, const SecretKey& key);
std::optional<Signature> ParseSignature(std::string_view text, std::string* error);
bool VerifySignature(std::string_view manifest, const Signature& sig, const PublicKey& key);

}  // namespace package
