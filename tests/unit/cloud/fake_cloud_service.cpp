/*
 * Runs a small HTTP server on one background thread and takes apart the form uploads it receives.
 * Each connection is accepted, read up to the end of its headers, read on to the announced body
 * length, recorded, answered by the handler for its path, and then closed or held open as the
 * reply's mode asks. Tests set handlers and read requests from their own thread, so those two
 * collections are shared under one lock, while the held sockets are touched on the server thread.
 * The multipart parser works afterwards on a recorded request and reuses the same header reader.
 */
#include "fake_cloud_service.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace velmar::cloud::test {
namespace {

std::string lower(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a byte
  // above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The header block of an HTTP request or a form part: "Name: value" lines.
std::map<std::string, std::string> read_headers(std::istringstream& in) {
  std::map<std::string, std::string> headers;
  std::string line;
  while (std::getline(in, line) && line != "\r" && !line.empty()) {
    if (line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon != std::string::npos) headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  return headers;
}

// The value of `key="..."` in a header value.
std::optional<std::string> quoted_param(const std::string& value, const std::string& key) {
  // The leading "; " keeps a search for name from matching inside filename. For form-data;
  // name="file" the match is at 9 and the value starts at 9 + 4 + 4 = 17.
  const auto at = value.find("; " + key + "=\"");
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + key.size() + 4;
  const auto end = value.find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return value.substr(start, end - start);
}

}  // namespace

// Port 0 lets the system choose a free port. The first accept is queued before the thread starts,
// since run() returns at once when it has no work.
FakeCloudService::FakeCloudService() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
  accept();
  thread_ = std::thread([this] { io_.run(); });
}

FakeCloudService::~FakeCloudService() {
  // Stopping makes run() return even with connections still held, which lets the join finish.
  io_.stop();
  thread_.join();
}

void FakeCloudService::on(const std::string& path, Handler handler) {
  std::lock_guard guard(lock_);
  handlers_[path] = std::move(handler);
}

std::string FakeCloudService::origin() const {
  return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

std::vector<Request> FakeCloudService::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void FakeCloudService::accept() {
  acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) return;
    serve(std::make_shared<asio::ip::tcp::socket>(std::move(socket)));
    accept();
  });
}

Reply FakeCloudService::answer(const Request& request) {
  // The handler is copied under the lock and called after its release, so it may itself call on()
  // or requests() without a deadlock.
  Handler handler;
  {
    std::lock_guard guard(lock_);
    requests_.push_back(request);
    auto it = handlers_.find(request.path);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return Reply{404, "no such path", "text/plain"};
  return handler(request);
}

void FakeCloudService::serve(std::shared_ptr<asio::ip::tcp::socket> socket) {
  // The socket and the buffer are captured by the callbacks, which keeps them alive until the last
  // pending operation is done.
  auto buffer = std::make_shared<asio::streambuf>();
  asio::async_read_until(*socket, *buffer, "\r\n\r\n", [this, socket, buffer](std::error_code ec, std::size_t head) {
    if (ec) return;
    // The read may bring in bytes beyond the blank line. head counts up to and including that
    // line, so whatever follows it is the start of the body.
    std::string received(asio::buffers_begin(buffer->data()), asio::buffers_end(buffer->data()));
    buffer->consume(buffer->size());
    std::istringstream in(received.substr(0, head));
    auto request = std::make_shared<Request>();
    std::string version;
    in >> request->method >> request->path >> version;
    in.ignore(2);
    request->headers = read_headers(in);
    request->body = received.substr(head);
    const std::size_t length = std::stoul(request->header("content-length").value_or("0"));
    // The comparison guards the unsigned subtraction. With a length of 5000 and 1200 bytes already
    // here, 3800 remain to be read.
    const std::size_t missing = length > request->body.size() ? length - request->body.size() : 0;
    auto body = std::make_shared<std::string>(missing, '\0');
    asio::async_read(*socket, asio::buffer(*body), [this, socket, request, body](std::error_code read_ec, std::size_t) {
      if (read_ec) return;
      request->body += *body;
      const Reply reply = answer(*request);
      if (reply.mode == Reply::Mode::silent) {
        held_.push_back(socket);
        return;
      }
      const bool short_body = reply.mode == Reply::Mode::cut_off || reply.mode == Reply::Mode::stalled;
      // A short reply announces 1000 bytes more than it sends: a body of 20 goes out with
      // Content-Length 1020, so the client keeps waiting for the rest.
      const std::size_t promised = reply.body.size() + (short_body ? 1000 : 0);
      auto out = std::make_shared<std::string>("HTTP/1.1 " + std::to_string(reply.status) +
                                               " Reply\r\nContent-Type: " + reply.content_type +
                                               "\r\nContent-Length: " + std::to_string(promised) + "\r\n" +
                                               (reply.location.empty() ? "" : "Location: " + reply.location + "\r\n") +
                                               "Connection: close\r\n\r\n" + reply.body);
      if (reply.mode == Reply::Mode::stalled) {
        held_.push_back(socket);
        asio::async_write(*socket, asio::buffer(*out), [out](std::error_code, std::size_t) {});
        return;
      }
      asio::async_write(*socket, asio::buffer(*out), [socket, out](std::error_code, std::size_t) {
        std::error_code ignored;
        socket->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
      });
    });
  });
}

std::optional<std::vector<FormPart>> parse_multipart(const Request& request) {
  auto type = request.header("content-type");
  if (!type || !type->starts_with("multipart/form-data")) return std::nullopt;
  const auto at = type->find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  // 9 is the length of "boundary=". The rest of the header is taken as it stands, so the boundary
  // has to come last and unquoted.
  const std::string delimiter = "--" + type->substr(at + 9);
  const std::string& body = request.body;
  std::vector<FormPart> parts;
  std::size_t pos = body.find(delimiter);
  if (pos != 0) return std::nullopt;
  for (;;) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) return parts;
    if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
    pos += 2;
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) return std::nullopt;
    // The two extra characters keep the CR LF of the last header line.
    std::istringstream head(body.substr(pos, head_end - pos + 2));
    const auto headers = read_headers(head);
    // The search starts at the first data byte, so an empty part is found as well. Requiring the
    // full delimiter after CR LF leaves boundary-like lines in the data alone.
    const auto next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) return std::nullopt;
    FormPart part;
    auto disposition = headers.find("content-disposition");
    if (disposition == headers.end()) return std::nullopt;
    part.name = quoted_param(disposition->second, "name").value_or("");
    part.file_name = quoted_param(disposition->second, "filename");
    if (auto t = headers.find("content-type"); t != headers.end()) part.content_type = t->second;
    part.data = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
}

}  // namespace velmar::cloud::test
