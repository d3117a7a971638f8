/*
 * Answers loopback HTTP requests from one background thread that runs the io_context. accept_next
 * hands every accepted socket to a Connection, which reads the request head, records it, calls the
 * handler and then sends the reply's head and body through send_next. The handler therefore runs
 * on the server thread, not on the test's. The mutex guards the request list because requests()
 * may be called from other threads.
 */
#include "test_support/loopback_http_server.h"

#include <asio.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <istream>
#include <mutex>
#include <sstream>
#include <thread>

namespace test_support {

struct LoopbackHttpServer::Impl {
  Handler handler;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;
  mutable std::mutex lock;
  std::vector<HttpRequest> requests;
  // Held until the server stops, so a stalled answer's connection stays open with nothing pending on it.
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets;
};

namespace {

using asio::ip::tcp;

// Kept alive only by the shared pointers that its pending callbacks capture. When a stalled answer
// leaves no callback pending, the Connection goes away, but its socket stays open through the
// server's list.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(LoopbackHttpServer::Impl& owner, std::shared_ptr<tcp::socket> connected)
      : server(owner), socket(std::move(connected)), timer(owner.io) {}

  LoopbackHttpServer::Impl& server;
  std::shared_ptr<tcp::socket> socket;
  asio::steady_timer timer;
  asio::streambuf input;
  HttpReply answer;
  std::ifstream file;
  std::uint64_t remaining = 0;  // body bytes still to send
  std::uint64_t sent = 0;
  std::string piece;

  void start() {
    auto self = shared_from_this();
    asio::async_read_until(*socket, input, "\r\n\r\n", [self](std::error_code ec, std::size_t) {
      if (!ec) self->respond();
    });
  }

  void respond() {
    std::istream in(&input);
    HttpRequest request;
    std::string line;
    std::getline(in, line);
    std::istringstream first(line);
    first >> request.method >> request.target;
    // getline strips the \n but leaves the \r, so the blank line that ends the head reads as "\r".
    // Anything after it is ignored.
    while (std::getline(in, line) && line != "\r") {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      // A line such as "X-Id:  7 \r" is stored as "x-id" with the value "7"; a repeated name keeps
      // its last value.
      request.headers[name] = value;
    }
    {
      // The lock is released before the handler runs, so a handler may call requests() without
      // deadlock and will find its own request there.
      std::lock_guard guard(server.lock);
      server.requests.push_back(request);
    }
    answer = server.handler(request);
    const std::uint64_t size = answer.body_file ? answer.file_length : answer.body.size();
    if (answer.body_file) {
      file.open(*answer.body_file, std::ios::binary);
      file.seekg(static_cast<std::streamoff>(answer.file_offset));
    }
    remaining = size;
    // Only the bytes to send are capped; size still feeds Content-Length. A 1000-byte body with
    // stall_after 100 announces 1000 and sends 100.
    if (answer.stall_after) remaining = std::min<std::uint64_t>(remaining, *answer.stall_after);

    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       (answer.reason.empty() ? std::string("Answer") : answer.reason) + "\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    if (answer.send_length) head += "Content-Length: " + std::to_string(answer.declared_length.value_or(size)) + "\r\n";
    head += "Connection: close\r\n\r\n";
    auto self = shared_from_this();
    // asio does not copy the buffer, so the callback holds the head's text until the write
    // completes.
    auto text = std::make_shared<std::string>(std::move(head));
    asio::async_write(*socket, asio::buffer(*text), [self, text](std::error_code ec, std::size_t) {
      if (!ec) self->send_next();
    });
  }

  void send_next() {
    if (remaining == 0) {
      if (answer.stall_after) return;  // held open (and silent) until the server stops
      std::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    // With piece_size 0 the pieces are up to 1 MiB. With piece_size 4, a 10-byte body goes out as
    // 4, 4 and 2.
    const std::size_t limit = answer.piece_size ? answer.piece_size : (1u << 20);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, limit));
    if (answer.body_file) {
      piece.resize(n);
      file.read(piece.data(), static_cast<std::streamsize>(n));
    } else {
      piece = answer.body.substr(sent, n);
    }
    auto self = shared_from_this();
    // The bytes sit in the member piece, which must not change during a write; send_next refills
    // it only once the previous write has completed.
    auto write = [self] {
      asio::async_write(*self->socket, asio::buffer(self->piece), [self](std::error_code ec, std::size_t written) {
        if (ec) return;
        self->sent += written;
        self->remaining -= written;
        self->send_next();
      });
    };
    if (answer.piece_interval.count() > 0) {
      timer.expires_after(answer.piece_interval);
      timer.async_wait([write](std::error_code ec) {
        if (!ec) write();
      });
    } else {
      write();
    }
  }
};

// Keeps one accept pending by calling itself after each connection. An error, such as the closing
// of the acceptor, ends the chain.
void accept_next(LoopbackHttpServer::Impl& server) {
  auto socket = std::make_shared<tcp::socket>(server.io);
  server.acceptor.async_accept(*socket, [&server, socket](std::error_code ec) {
    if (ec) return;
    {
      std::lock_guard guard(server.lock);
      server.sockets.push_back(socket);
    }
    std::make_shared<Connection>(server, socket)->start();
    accept_next(server);
  });
}

}  // namespace

HttpReply reply(int status, std::string body) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Binding to port 0 lets the system choose a free port, so the real number is known only now.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // Must come before the thread starts: run() returns at once when no work is queued.
  accept_next(*impl_);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // Posted so that the acceptor and sockets are closed on the thread that uses them; the join then
  // ensures that nothing touches impl_ once it is freed.
  asio::post(impl_->io, [this] {
    std::error_code ignored;
    impl_->acceptor.close(ignored);
    {
      std::lock_guard guard(impl_->lock);
      for (auto& socket : impl_->sockets) socket->close(ignored);
    }
    // Paced answers' timers may still be pending: stop rather than wait for them.
    impl_->io.stop();
  });
  impl_->thread.join();
}

std::uint16_t LoopbackHttpServer::port() const { return impl_->port; }

std::string LoopbackHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<HttpRequest> LoopbackHttpServer::requests() const {
  std::lock_guard guard(impl_->lock);
  return impl_->requests;
}

}  // namespace test_support
