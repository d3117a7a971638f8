/*
 * Encrypts API keys into marked text and turns such text back into the plain key. protect and
 * unprotect both take lock_ and then call load_key, which after one successful read keeps the
 * bytes in key_ until the object is destroyed. Only protect may create the key file. A text
 * without the mark, or one that fails to decode or authenticate, gives nullopt from unprotect, not
 * an error text.
 */
#include "settings/key_protector.h"

#include "base/atomic_file.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

namespace velmar::settings {
namespace {

constexpr std::string_view kMark = "velmar-protected:v1:";
// key_ is declared with a literal 32 in the header, which doesn't include sodium; this ties the
// two together.
static_assert(crypto_secretbox_KEYBYTES == 32);

std::string to_base64(const std::vector<unsigned char>& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which must not end up in the stored text.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

std::filesystem::path KeyProtector::default_key_file() {
  std::filesystem::path base;
  // An empty variable counts as unset; with neither variable the path falls under the current
  // directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = std::filesystem::current_path() / ".config";
  }
  return base / "app.velmar" / "settings.key";
}

KeyProtector::KeyProtector(std::filesystem::path key_file) : key_file_(std::move(key_file)) {
  if (sodium_init() < 0) std::abort();  // no usable random source: nothing can be protected safely
}

KeyProtector::~KeyProtector() { sodium_memzero(key_.data(), key_.size()); }

bool KeyProtector::is_protected(std::string_view stored) { return stored.starts_with(kMark); }

// The caller must hold lock_, which guards loaded_ and key_. A failure leaves loaded_ false, so
// the next call tries again.
base::Status KeyProtector::load_key(bool create) {
  if (loaded_) return base::ok_status();
  std::error_code ec;
  if (!std::filesystem::exists(key_file_, ec)) {
    // A new key could not open text sealed under an old one, so unprotect never asks for one.
    if (!create) return base::err("no key file");
    std::filesystem::create_directories(key_file_.parent_path(), ec);
    ::chmod(key_file_.parent_path().c_str(), 0700);
    std::string fresh(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fresh.data()));
    auto created = base::create_file_atomically(key_file_, fresh, 0600);
    sodium_memzero(fresh.data(), fresh.size());
    // "exists" means the file appeared after the check above; its key is then read below, so both
    // creators use the same one.
    if (!created && created.error() != "exists") {
      return base::err("cannot create the key file " + key_file_.string() + ": " + created.error());
    }
  }
  std::ifstream in(key_file_, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return base::err("cannot read the key file " + key_file_.string());
  if (bytes.size() != key_.size()) {
    sodium_memzero(bytes.data(), bytes.size());
    return base::err("the key file " + key_file_.string() + " is damaged");
  }
  std::copy(bytes.begin(), bytes.end(), key_.begin());
  sodium_memzero(bytes.data(), bytes.size());
  loaded_ = true;
  return base::ok_status();
}

base::Result<std::string> KeyProtector::protect(std::string_view plain) {
  if (plain.empty()) return std::string();
  std::lock_guard guard(lock_);
  if (auto ready = load_key(true); !ready) return base::err(ready.error());
  // The layout is nonce, then tag and ciphertext: a 5-byte key takes 24 + 16 + 5 = 45 bytes before
  // base64.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  // A nonce must not repeat under the same key, so each call draws a new one; equal inputs
  // therefore give different texts.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, key_.data());
  return std::string(kMark) + to_base64(box);
}

std::optional<std::string> KeyProtector::unprotect(std::string_view stored) {
  if (!is_protected(stored)) return std::nullopt;
  auto box = from_base64(stored.substr(kMark.size()));
  // Without this lower bound the subtractions below would wrap around to a huge size.
  if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::lock_guard guard(lock_);
  if (!load_key(false)) return std::nullopt;
  const std::size_t cipher_length = box->size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_length - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 box->data() + crypto_secretbox_NONCEBYTES, cipher_length, box->data(),
                                 key_.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace velmar::settings
