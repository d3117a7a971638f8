#pragma once
// Opens web addresses and files or folders in the user's default application through GIO (never a shell).
#include "base/result.h"

#include <filesystem>
#include <string>

namespace shellkit {

// The opener as command bodies see it: the desktop shell implements it, tests use a recording fake.
class Opener {
 public:
  virtual ~Opener() = default;
  // `target` is a URL or an absolute path.
  virtual base::Status open(const std::string& target) = 0;
};

namespace opener {

// The file:// URI of an absolute path, with every byte that needs it percent-encoded.
base::Result<std::string> file_uri(const std::filesystem::path& path);

// `url` must be an absolute URI with a scheme ("https://...", "mailto:...", "file:///...").
base::Status open_url(const std::string& url);

}  // namespace opener
}  // namespace shellkit
