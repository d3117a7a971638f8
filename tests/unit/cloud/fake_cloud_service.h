#pragma once
// A stand-in for the cloud service on 127.0.0.1: answers each request path with the reply its handler
// gives, records every request, and can stay silent or cut a reply short to exercise the client's limits.
#include <asio.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmar::cloud::test {

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

struct Reply {
  // silent: never answers; cut_off: promises more body than it sends, then closes; stalled: the same,
  // but keeps the connection open.
  enum class Mode { answer, silent, cut_off, stalled };
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Mode mode = Mode::answer;
  std::string location;  // sent as "Location" when set
};

class FakeCloudService {
 public:
  using Handler = std::function<Reply(const Request&)>;

  FakeCloudService();
  ~FakeCloudService();

  void on(const std::string& path, Handler handler);
  void on(const std::string& path, Reply reply) {
    on(path, [reply](const Request&) { return reply; });
  }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  std::vector<Request> requests() const;

 private:
  void accept();
  void serve(std::shared_ptr<asio::ip::tcp::socket> socket);
  Reply answer(const Request& request);

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  mutable std::mutex lock_;
  std::map<std::string, Handler> handlers_;
  std::vector<Request> requests_;
  std::vector<std::shared_ptr<asio::ip::tcp::socket>> held_;  // silent connections, kept open
  std::thread thread_;
};

struct FormPart {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string data;
};

// The parts of a multipart/form-data request, in order; absent when the body is not well formed.
std::optional<std::vector<FormPart>> parse_multipart(const Request& request);

}  // namespace velmar::cloud::test
