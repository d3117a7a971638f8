// The shared libcurl helper against a loopback server: size caps, redirect policy, time limits, and the
// address parser the clients check addresses with.
#include "http/bounded_body.h"
#include "http/curl_handles.h"
#include "http/failure_text.h"
#include "http/transfer_policy.h"
#include "http/url_parts.h"
#include "test_support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;
using test_support::HttpReply;
using test_support::HttpRequest;
using test_support::LoopbackHttpServer;

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  bool too_large = false;
  std::string error_buffer;
};

Fetched fetch(const std::string& url, const velmar::http::TransferPolicy& policy, std::size_t max_bytes = 1 << 20) {
  auto easy = velmar::http::make_easy();
  EXPECT_TRUE(easy);
  velmar::http::BoundedBody body(max_bytes);
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error_buffer);
  velmar::http::apply_policy(easy.get(), policy);
  body.attach(easy.get());
  Fetched fetched;
  fetched.code = curl_easy_perform(easy.get());
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &fetched.status);
  fetched.body = body.text();
  fetched.too_large = body.too_large();
  fetched.error_buffer = error_buffer;
  return fetched;
}

TEST(BoundedBody, AReplyOverItsCapIsRefused) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t piece;
    std::size_t cap;
    bool fits;
  };
  for (const Case& c : {Case{"exactly the cap", 10, 0, 10, true}, Case{"one byte over", 11, 0, 10, false},
                        Case{"over only with its later pieces", 5000, 1000, 2500, false}}) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const HttpRequest&) {
      HttpReply reply = test_support::reply(200, std::string(c.size, 'x'));
      reply.piece_size = c.piece;
      return reply;
    });
    auto fetched = fetch(server.origin() + "/reply", {}, c.cap);
    EXPECT_EQ(fetched.code, c.fits ? CURLE_OK : CURLE_WRITE_ERROR);
    EXPECT_EQ(fetched.too_large, !c.fits);
    // What arrived before the refusal stays, within the cap.
    if (c.fits) {
      EXPECT_EQ(fetched.body, std::string(c.size, 'x'));
    }
    EXPECT_LE(fetched.body.size(), c.cap);
  }
}

TEST(TransferPolicy, RedirectsAreRefusedOrFollowedOnlyToHttp) {
  struct Case {
    const char* name;
    velmar::http::Redirects redirects;
    std::string location;  // relative to the server's origin unless it names a scheme
    CURLcode code;
    long status;
    std::string body;
  };
  for (const Case& c : {Case{"refused", velmar::http::Redirects::refuse, "/there", CURLE_OK, 302, "moved"},
                        Case{"followed", velmar::http::Redirects::follow, "/there", CURLE_OK, 200, "arrived"},
                        Case{"followed, but not to a file", velmar::http::Redirects::follow, "file:///etc/hostname",
                             CURLE_UNSUPPORTED_PROTOCOL, 302, ""}}) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server([&](const HttpRequest& request) {
      if (request.target == "/there") return test_support::reply(200, "arrived");
      HttpReply moved = test_support::reply(302, "moved");
      moved.headers.push_back({"Location", c.location});
      return moved;
    });
    auto fetched = fetch(server.origin() + "/here", {.redirects = c.redirects});
    EXPECT_EQ(fetched.code, c.code) << curl_easy_strerror(fetched.code);
    EXPECT_EQ(fetched.status, c.status);
    if (c.code == CURLE_OK) {
      EXPECT_EQ(fetched.body, c.body);
    }
  }
}

TEST(TransferPolicy, TheTotalLimitAndTheStallBoundEndATransfer) {
  {
    SCOPED_TRACE("a reply that does not come within the total limit");
    LoopbackHttpServer server([](const HttpRequest&) {
      HttpReply late = test_support::reply(200, "late");
      late.delay = 3s;
      return late;
    });
    const auto started = std::chrono::steady_clock::now();
    auto fetched = fetch(server.origin() + "/slow", {.total = 200ms});
    EXPECT_EQ(fetched.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_FALSE(velmar::http::ended_by_stall(fetched.code, fetched.error_buffer.c_str()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
  {
    SCOPED_TRACE("a body that stops arriving");
    LoopbackHttpServer server([](const HttpRequest&) {
      HttpReply stalls = test_support::reply(200, std::string(4096, 'x'));
      stalls.stall_after = 100;
      return stalls;
    });
    const velmar::http::StallBound stall{1024, 1};
    auto fetched = fetch(server.origin() + "/stalls", {.stall = stall});
    EXPECT_TRUE(velmar::http::ended_by_stall(fetched.code, fetched.error_buffer.c_str())) << fetched.error_buffer;
    EXPECT_EQ(velmar::http::stall_text(stall), "The transfer stalled: less than 1024 bytes per second for 1 s");
  }
}

TEST(UrlParts, OnlyAFullAddressWithAHostIsTakenApart) {
  struct Case {
    const char* text;
    std::optional<std::string> scheme;
    std::optional<std::string> host;
  };
  for (const Case& c : {Case{"https://api.example.org/v1", "https", "api.example.org"},
                        Case{"HTTP://127.0.0.1:8080/x", "http", "127.0.0.1"}, Case{"/models", {}, {}}, Case{"", {}, {}},
                        Case{"api.example.org/v1", {}, {}}, Case{"mailto:someone", {}, {}}}) {
    SCOPED_TRACE(c.text);
    auto parts = velmar::http::parse_url(c.text);
    ASSERT_EQ(parts.has_value(), c.scheme.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->scheme, *c.scheme);
    EXPECT_EQ(parts->host, *c.host);
  }
}

}  // namespace

TEST(UrlParts, AnAddressIsShownWithoutItsCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:secret@hub.example/a/b.bin", "https://hub.example/a/b.bin"},
      {"https://user@hub.example:8443/x?y=1", "https://hub.example:8443/x?y=1"},
      {"http://:secret@127.0.0.1:9/x", "http://127.0.0.1:9/x"},
      {"http://alice:se%2Fcret@[::1]:9/x", "http://[::1]:9/x"},
      {"http://user:pw@hub.example/a@b", "http://hub.example/a@b"},
      // Not an address libcurl takes: whatever stands before the last "@" in it shows as hidden.
      {"https://user:secret@bad host/x", "https://[hidden]@bad host/x"},
      // A raw "/", "#", "?" or "@" in the password, or no scheme: the parser refuses them all, and everything
      // up to the last "@" is hidden.
      {"http://alice:se/cret@127.0.0.1:9/x", "http://[hidden]@127.0.0.1:9/x"},
      {"http://alice:se#cret@127.0.0.1:9/x", "http://[hidden]@127.0.0.1:9/x"},
      {"http://alice:se?cret@127.0.0.1:9/x", "http://[hidden]@127.0.0.1:9/x"},
      {"http://alice:se@cret@127.0.0.1:9/x", "http://[hidden]@127.0.0.1:9/x"},
      {"http://alice:se/cret@[::1]:9/x", "http://[hidden]@[::1]:9/x"},
      {"alice:secret@127.0.0.1:9/x", "[hidden]@127.0.0.1:9/x"},
      {"http:alice:secret@127.0.0.1:9/x", "[hidden]@127.0.0.1:9/x"},
      {"alice:se://cret@127.0.0.1:9/x", "[hidden]@127.0.0.1:9/x"},  // no scheme: "alice:se" is none
      // A password whose raw "/" makes the parser read a host and port ("alice", 12) before its path.
      {"http://alice:12/34@127.0.0.1:9/x", "http://[hidden]@127.0.0.1:9/x"},
      {"http://alice:12/34/56@127.0.0.1:9/x", "http://[hidden]@127.0.0.1:9/x"},
      {"http://alice:12?34@127.0.0.1:9/x", "http://[hidden]@127.0.0.1:9/x"},
      // Without credentials an address stays as written, even where the parser would rewrite it, and an "@"
      // in its path, query or fragment names no host.
      {"HTTPS://Hub.Example//x", "HTTPS://Hub.Example//x"},
      {"/bare/path", "/bare/path"},
      {"https://hub.example/a@b", "https://hub.example/a@b"},
      {"https://hub.example/x?who=a@b", "https://hub.example/x?who=a@b"},
      {"https://hub.example/x#a@b", "https://hub.example/x#a@b"},
      {"http://127.0.0.1:9/fail@mirror/x.bin", "http://127.0.0.1:9/fail@mirror/x.bin"},
      {"http://localhost:9/fail@mirror/x.bin", "http://localhost:9/fail@mirror/x.bin"},
      {"http://[::1]:9/fail@mirror", "http://[::1]:9/fail@mirror"},
  };
  for (const auto& [address, shown] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(velmar::http::address_for_display(address), shown);
  }
}

// libcurl's own failure texts name what it tried, and may hold the address with its password.
TEST(UrlParts, AFailureTextShowsNoPasswordOfItsAddress) {
  struct Case {
    const char* text;
    const char* address;
    const char* shown;
  };
  const Case cases[] = {
      {"URL rejected: https://user:secret@bad host/x", "https://user:secret@bad host/x",
       "URL rejected: https://[hidden]@bad host/x"},
      {"Could not resolve host: hub.example (user:s@cret)", "https://user:s%40cret@hub.example/x",
       "Could not resolve host: hub.example (user:[hidden])"},
      {"Failed to connect to alice port 12 after 0 ms: Couldn't connect to server", "http://alice:12/34@127.0.0.1:9/x",
       "Failed to connect to alice port [hidden] after 0 ms: Couldn't connect to server"},
      {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
       "http://127.0.0.1:9/fail@mirror/x",
       "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
      {"", "http://user:secret@hub.example/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(velmar::http::hide_credentials(c.text, c.address), c.shown);
  }
}
