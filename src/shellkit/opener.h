#pragma once
// Opens a URL or a folder with the user's default application. The desktop shell implements it; tests use a
// recording fake.
#include "shellkit/result.h"

#include <string>

namespace shellkit {

class Opener {
 public:
  virtual ~Opener() = default;
  // `target` is a URL or an absolute path; never handed to a shell.
  virtual Status open(const std::string& target) = 0;
};

}  // namespace shellkit
