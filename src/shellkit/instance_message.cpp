/*
 * Converts a launch request to its framed JSON form and back. Decoding takes two steps, so that a
 * reader can check the announced length before it reads the body, and the body's fields are
 * checked for type before they are copied.
 */
#include "shellkit/instance_message.h"

#include <nlohmann/json.hpp>

namespace shellkit {

std::string encode_launch_request(const LaunchRequest& request) {
  nlohmann::json body = {{"args", request.args}, {"cwd", request.cwd}};
  // Invalid UTF-8 in an argument is replaced rather than failing the whole launch.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto n = static_cast<std::uint32_t>(text.size());
  // Shifting gives the same bytes on any host: a body of 300 bytes (0x012C) gets the header 00 00
  // 01 2C.
  std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
  return frame + text;
}

base::Result<std::size_t> decode_frame_length(const unsigned char (&header)[4]) {
  // Widened before shifting, since a byte promoted to int would turn negative when 128 or more is
  // shifted by 24.
  std::size_t n = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) |
                  std::size_t{header[3]};
  if (n == 0) return base::err("empty launch message");
  if (n > kMaxLaunchMessageBytes)
    return base::err("launch message of " + std::to_string(n) + " bytes exceeds the limit of " +
                     std::to_string(kMaxLaunchMessageBytes));
  return n;
}

base::Result<LaunchRequest> decode_launch_body(const std::string& body) {
  // With exceptions turned off, malformed JSON comes back as a discarded value instead of a throw.
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return base::err("launch message is not a JSON object");
  auto args = json.find("args");
  auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array()) return base::err("launch message has no argument list");
  if (cwd == json.end() || !cwd->is_string()) return base::err("launch message has no working folder");
  LaunchRequest request;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return base::err("launch message has a non-text argument");
    request.args.push_back(arg.get<std::string>());
  }
  request.cwd = cwd->get<std::string>();
  return request;
}

}  // namespace shellkit
