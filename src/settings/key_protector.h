#pragma once
// Protects API keys at rest for the current user: authenticated encryption (libsodium secretbox) under a
// per-user key kept in its own 0600 file outside the settings file. A protected value is the text
// "velmar-protected:v1:" followed by base64 of nonce and ciphertext.
#include "base/result.h"

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::settings {

class KeyProtector {
 public:
  // "$XDG_CONFIG_HOME/app.velmar/settings.key", else "~/.config/app.velmar/settings.key".
  static std::filesystem::path default_key_file();

  explicit KeyProtector(std::filesystem::path key_file);
  ~KeyProtector();
  KeyProtector(const KeyProtector&) = delete;
  KeyProtector& operator=(const KeyProtector&) = delete;

  static bool is_protected(std::string_view stored);

  // The protected text of a non-empty key ("" stays ""). Creates the key file (folder 0700, file 0600) on
  // first use. Fails when the key file cannot be created or read.
  base::Result<std::string> protect(std::string_view plain);

  // The plain key of a protected text, or nothing when it cannot be unprotected (other user or machine,
  // damaged text, missing key file). The caller decides what such a value reads as.
  std::optional<std::string> unprotect(std::string_view stored);

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  base::Status load_key(bool create);

  const std::filesystem::path key_file_;
  std::mutex lock_;
  bool loaded_ = false;
  std::array<unsigned char, 32> key_{};
};

}  // namespace velmar::settings
