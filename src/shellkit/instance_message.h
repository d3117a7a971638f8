#pragma once
// The message a later launch sends to the running instance: its complete argument list (program path
// first) and its working folder, as one length-prefixed JSON frame of bounded size.
#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace shellkit {

struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const LaunchRequest&) const = default;
};

// Largest JSON body accepted; a frame announcing more is refused before anything is read.
inline constexpr std::size_t kMaxLaunchMessageBytes = 256 * 1024;

// The frame: a 4-byte big-endian body length, then the JSON body {"args": [...], "cwd": "..."}.
std::string encode_launch_request(const LaunchRequest& request);

// The body length announced by a 4-byte header; an error when it is zero or over the limit.
base::Result<std::size_t> decode_frame_length(const unsigned char (&header)[4]);

// The request in a JSON body; an error naming what is wrong for anything else.
base::Result<LaunchRequest> decode_launch_body(const std::string& body);

}  // namespace shellkit
