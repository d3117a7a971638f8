#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients. Each request is answered by the
// test's handler with a chosen status, headers and body, and the answer can misbehave on purpose: a
// Content-Length that lies, no length at all, a body sent in paced pieces, or a connection that stalls
// after some bytes and stays open until the server stops. One connection per request ("Connection: close").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

struct HttpReply {
  int status = 200;
  std::string reason;  // empty: a generic phrase
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Streams this file's bytes [file_offset, file_offset + file_length) instead of `body` (large answers).
  std::optional<std::filesystem::path> body_file;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
  // Content-Length: the body's real size by default; another value to lie; none to send no length.
  bool send_length = true;
  std::optional<std::uint64_t> declared_length;
  // Sends only this many body bytes, then keeps the connection open without sending anything more.
  std::optional<std::size_t> stall_after;
  // Sends the body in pieces of this size with this pause before each.
  std::size_t piece_size = 0;
  std::chrono::milliseconds piece_interval{0};
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;
  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();  // closes every connection, stalled ones included, and joins the server thread
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // Every request received so far, in arrival order.
  std::vector<HttpRequest> requests() const;

  struct Impl;  // the server's state, shared with its connections

 private:
  std::unique_ptr<Impl> impl_;
};

// A plain reply with this status and body.
HttpReply reply(int status, std::string body = "");

}  // namespace test_support
