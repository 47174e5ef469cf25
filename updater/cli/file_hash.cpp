/*
 * Feeds the file through libsodium's SHA-256 in 64 KiB pieces, so memory use does not grow with
 * its size; sodium_init must succeed first, and a failed open or read gives nullopt.
 */
#include "updater/cli/file_hash.h"

#include <sodium.h>

#include <cstdio>
#include <memory>

namespace cli {

std::optional<std::string> FileSha256(const std::string& path) {
  if (sodium_init() < 0) return std::nullopt;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  unsigned char buf[64 * 1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) crypto_hash_sha256_update(&state, buf, n);
  // fread returns 0 at the end of the file and on an error alike; without this test a half-read
  // file would still get a digest.
  if (std::ferror(f.get())) return std::nullopt;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string(hex);
}

}  // namespace cli
