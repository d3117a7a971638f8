/*
 * Hashes bytes with OpenSSL's EVP interface and returns the digest as hex text. Both public
 * functions take a fresh context from new_context, feed it their input and pass it once to
 * finish_hex, which ends the computation. The context frees itself on every return path.
 */
#include "managers/model/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace velmar::model {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

base::Result<DigestContext> new_context() {
  DigestContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return base::err("SHA-256 is not available");
  return ctx;
}

std::string finish_hex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first and leading zeros are kept, so 0x0A becomes "0a".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

}  // namespace

base::Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::err(std::strerror(errno));
  auto ctx = new_context();
  if (!ctx) return ctx.failure();
  std::vector<char> buffer(65536);
  // The last, short read sets the end-of-file state but still delivers bytes, so gcount decides
  // what is hashed: a file of 70000 bytes gives 65536 and then 4464.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) return base::err(std::strerror(errno));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.value().get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  return finish_hex(ctx.value().get());
}

base::Result<std::string> sha256_hex(std::string_view bytes) {
  auto ctx = new_context();
  if (!ctx) return ctx.failure();
  EVP_DigestUpdate(ctx.value().get(), bytes.data(), bytes.size());
  return finish_hex(ctx.value().get());
}

}  // namespace velmar::model
