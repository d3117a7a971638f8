// The chat-completions client against a loopback server: the request as it leaves the program (headers in
// order, body bytes), the readings of the reply, the error texts, and the limits on a provider that stalls.
#include "managers/post_process/llm_client.h"
#include "llm_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmar::post_process {
namespace {

using namespace std::chrono_literals;
using test_support::reply;
using testing::completion;
using testing::provider_at;
using testing::QueuedServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Each test queues replies on its own loopback server, makes the call and compares the result with
// the request the server recorded. plain_call leaves every optional member unset, so a test adds
// only what it examines. A failure carries a text and a kind: kNoAnswerFailure when no complete
// answer was had, the default kind when the provider did answer but unusably. Because no server is
// shared between tests, requests()[n] counts from the test's own first call.
ChatCompletionCall plain_call(const settings::PostProcessProvider& provider, const std::string& key = "") {
  return ChatCompletionCall{provider, key, "m-1", "hello", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// The header lines the program chose, without Host (the server's address).
Headers sent_headers(const test_support::HttpRequest& request) {
  // The lines keep their order of arrival, so a comparison with the expected list catches a moved
  // header as well as a missing one.
  Headers lines;
  for (const auto& line : request.header_lines)
    if (line.first != "Host") lines.push_back(line);
  return lines;
}

TEST(LlmClient, HeadersPerProviderAreSentInOrderAndOnlyWithAKey) {
  // These five go out with or without a key. The authentication lines follow them and
  // Content-Length closes the list.
  const Headers common = {{"Accept", "*/*"},
                          {"Content-Type", "application/json"},
                          {"Referer", kSourceRepositoryUrl},
                          {"User-Agent", kUserAgent},
                          {"X-Title", "Velmar"}};
  struct Case {
    std::string provider;
    std::string key;
    Headers auth;
  };
  // Only the exact id "anthropic" selects x-api-key and its version header; the other ids with a
  // key get a Bearer line. An empty key drops the version header too, not just the key.
  const std::vector<Case> cases = {
      {"openai", "sk-1", {{"Authorization", "Bearer sk-1"}}},
      {"anthropic", "ak-2", {{"x-api-key", "ak-2"}, {"anthropic-version", "2023-06-01"}}},
      {"Anthropic", "ak-3", {{"Authorization", "Bearer ak-3"}}},  // the comparison is exact
      {"anthropic", "", {}},
      {"custom", "", {}},
      {"custom", "  k", {{"Authorization", "Bearer   k"}}},  // used as stored, not trimmed
  };
  for (const auto& c : cases) {
    QueuedServer server({reply(200, completion(R"("ok")"))});
    auto result = send_chat_completion(plain_call(provider_at(server.origin(), c.provider), c.key));
    ASSERT_TRUE(result) << c.provider << ": " << result.error();
    // A fatal check, because the next line indexes the vector and must not run on an empty one.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto request = server.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/chat/completions");
    Headers expected = common;
    expected.insert(expected.end(), c.auth.begin(), c.auth.end());
    // The expected length is taken from the body that arrived, so the header has to agree with the
    // bytes really sent.
    expected.emplace_back("Content-Length", std::to_string(request.body.size()));
    EXPECT_EQ(sent_headers(request), expected) << c.provider << " key '" << c.key << "'";
  }
}

TEST(LlmClient, BodyIsCompactJsonWithKeysInProtocolOrderAndNoNullMembers) {
  // One queued reply is enough for the three calls below, since the server repeats its last one.
  // Requests 0, 1 and 2 then follow the order of the calls.
  QueuedServer server({reply(200, completion(R"("ok")"))});
  const auto provider = provider_at(server.origin(), "openrouter");

  ASSERT_TRUE(send_chat_completion(plain_call(provider)));
  // Unset members are left out altogether, not written as null, and without a system prompt the
  // messages array has a single entry.
  EXPECT_EQ(server.requests()[0].body, R"({"model":"m-1","messages":[{"role":"user","content":"hello"}]})");

  ChatCompletionCall full = plain_call(provider);
  full.system_prompt = "Fix it";
  // ordered_json keeps "b" ahead of "a", where plain nlohmann::json would sort them. The null
  // inside the schema must also survive: leaving out empty members applies to the call's own
  // fields, not to the caller's schema.
  full.json_schema = nlohmann::ordered_json::parse(R"({"b":1,"a":{"z":true,"y":null}})");
  full.reasoning_effort = "none";
  full.reasoning = ReasoningConfig{"none", true};
  ASSERT_TRUE(send_chat_completion(full));
  EXPECT_EQ(server.requests()[1].body,
            R"({"model":"m-1","messages":[{"role":"system","content":"Fix it"},{"role":"user","content":"hello"}],)"
            R"("response_format":{"type":"json_schema","json_schema":{"name":"transcription_output","strict":true,)"
            R"("schema":{"b":1,"a":{"z":true,"y":null}}}},"reasoning_effort":"none",)"
            R"("reasoning":{"effort":"none","exclude":true}})");

  ChatCompletionCall empty_reasoning = plain_call(provider);
  // A reasoning config that is set but has no values is sent as {}, unlike an unset one, which
  // leaves no trace in the body.
  empty_reasoning.reasoning = ReasoningConfig{};
  empty_reasoning.user_content = "caf\xC3\xA9 \xFF";  // a broken byte is replaced, not a reason to fail
  ASSERT_TRUE(send_chat_completion(empty_reasoning));
  // C3 A9 is a valid UTF-8 "é" and passes unchanged. FF can never occur in UTF-8, so it becomes EF
  // BF BD, the replacement character U+FFFD.
  EXPECT_EQ(server.requests()[2].body,
            "{\"model\":\"m-1\",\"messages\":[{\"role\":\"user\",\"content\":\"caf\xC3\xA9 \xEF\xBF\xBD\"}],"
            "\"reasoning\":{}}");
}

TEST(LlmClient, RepliesAreReadAsTheFirstChoicesContent) {
  struct Case {
    std::string body;
    std::optional<std::string> content;  // success with this content (none: no content)
    std::string error;                   // else this error
  };
  const std::string undecodable = "Failed to parse API response: error decoding response body";
  // An empty choices array or a message without content is a success with no content, and "" is a
  // success with empty content. A missing choices member, a choice without a message, or content
  // that is not text fails to decode. Only the first choice counts: "second" is not used even
  // though the first has nothing to offer. A fenced code block comes back untouched, as unwrapping
  // is not the client's task.
  const std::vector<Case> cases = {
      {completion(R"("Hello there")"), "Hello there", ""},
      {completion(R"("")"), "", ""},
      {completion("null"), std::nullopt, ""},
      {R"({"choices":[]})", std::nullopt, ""},
      {R"({"choices":[{"message":{}}]})", std::nullopt, ""},
      {R"({"choices":[{"message":{}},{"message":{"content":"second"}}]})", std::nullopt, ""},
      {completion(R"("```json\n{\"transcription\":\"x\"}\n```")"), "```json\n{\"transcription\":\"x\"}\n```", ""},
      {R"({"choices":[{"message":{"content":["a"]}}]})", std::nullopt, undecodable},
      {R"({"object":"list"})", std::nullopt, undecodable},
      {R"({"choices":[{"text":"x"}]})", std::nullopt, undecodable},
      {"<html>busy</html>", std::nullopt, undecodable},
      {"", std::nullopt, undecodable},
      {std::string(2000, '[') + std::string(2000, ']'), std::nullopt, undecodable},
  };
  for (const auto& c : cases) {
    QueuedServer server({reply(200, c.body)});
    auto result = send_chat_completion(plain_call(provider_at(server.origin())));
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.body << ": " << result.error();
      EXPECT_EQ(result.value(), c.content) << c.body;
    } else {
      ASSERT_FALSE(result) << c.body;
      EXPECT_EQ(result.error(), c.error) << c.body;
      // The step decides by this kind whether another attempt makes sense, so an unreadable answer
      // must not look like a missing one.
      EXPECT_EQ(result.failure().kind, base::ErrorKind{}) << "the provider answered";
    }
  }
}

TEST(LlmClient, StatusOutsideSuccessNamesTheStatusAndTheBody) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The body is appended as received, except that invalid UTF-8 is replaced as in requests. 599
  // has no registered reason phrase and gets a placeholder, and an empty body leaves the text
  // ending in a colon and a space.
  const std::vector<Case> cases = {
      {429, "slow down", "API request failed with status 429 Too Many Requests: slow down"},
      {401, R"({"error":"bad key"})", R"(API request failed with status 401 Unauthorized: {"error":"bad key"})"},
      {500, "bad \xFF byte", "API request failed with status 500 Internal Server Error: bad \xEF\xBF\xBD byte"},
      {599, "", "API request failed with status 599 <unknown status code>: "},
  };
  for (const auto& c : cases) {
    QueuedServer server({reply(c.status, c.body)});
    auto result = send_chat_completion(plain_call(provider_at(server.origin()), "sk-1"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(LlmClient, ABodyCutOffIsNamedAfterTheStatus) {
  struct Case {
    int status;
    std::string error;  // {url} stands for the request address
  };
  // With an error status the status survives and fixed words replace the partial body. With 200
  // the same cut is a parsing failure that names the address.
  const std::vector<Case> cases = {
      {503, "API request failed with status 503 Service Unavailable: Failed to read error response"},
      {200, "Failed to parse API response: request or response body error for url ({url})"},
  };
  for (const auto& c : cases) {
    test_support::HttpReply cut = reply(c.status, "short");
    // Only the 5 bytes of "short" are sent against 1000 declared, so the client can tell that the
    // body is incomplete.
    cut.declared_length = 1000;  // the connection closes long before
    QueuedServer server({cut});
    auto result = send_chat_completion(plain_call(provider_at(server.origin())));
    ASSERT_FALSE(result);
    std::string expected = c.error;
    // The address is filled in here because the server's origin is known only once it runs. 5 is
    // the length of "{url}"; the 503 text has no such marker and stays as written.
    if (auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, server.origin() + "/chat/completions");
    EXPECT_EQ(result.error(), expected);
  }
}

TEST(LlmClient, TrailingSlashesOfTheBaseAddressAreAllRemoved) {
  QueuedServer server({reply(200, completion(R"("ok")"))});
  // The three bases end in /v1, /v1/ and /v1/// and must all give the same target. Only the
  // slashes at the end go; the one before v1 stays.
  for (const std::string tail : {"", "/", "///"}) {
    ASSERT_TRUE(send_chat_completion(plain_call(provider_at(server.origin() + "/v1" + tail))));
  }
  for (const auto& request : server.requests()) EXPECT_EQ(request.target, "/v1/chat/completions");
  // Joining does not judge the address: an empty base gives "/models", and it is sending that
  // refuses it.
  EXPECT_EQ(endpoint_url("", "/models"), "/models");
}

TEST(LlmClient, AddressesThatAreNotAbsoluteFailBeforeAnyTraffic) {
  // The first two have no scheme, by URL syntax the third reads "localhost" as its scheme, the
  // fourth has a scheme other than HTTP, and the last contains a space.
  for (const std::string base : {"", "/", "localhost:1234", "ftp://127.0.0.1/", "http://127.0.0.1:1/a b"}) {
    auto result = send_chat_completion(plain_call(provider_at(base)));
    ASSERT_FALSE(result) << base;
    EXPECT_EQ(result.error(), "HTTP request failed: builder error") << base;
    // A request that was never sent counts as unanswered too.
    EXPECT_EQ(result.failure().kind, kNoAnswerFailure);
  }
}

TEST(LlmClient, AKeyThatCannotBeAHeaderValueIsRefusedBeforeSendingAndNotRepeated) {
  QueuedServer server;
  struct Case {
    std::string provider;
    std::string key;
    std::string error;
  };
  // A newline or carriage return would end the header line inside the key, and 7F is a control
  // character. The wording follows the header the key was meant for: "API key" for anthropic,
  // "authorization" for the others.
  const std::vector<Case> cases = {
      {"openai", "sk-SECRET\nX-Injected: 1", "Invalid authorization header value: failed to parse header value"},
      {"custom", "sk-SECRET\r", "Invalid authorization header value: failed to parse header value"},
      {"anthropic", "sk-SECRET\x7F", "Invalid API key header value: failed to parse header value"},
  };
  for (const auto& c : cases) {
    auto result = send_chat_completion(plain_call(provider_at(server.origin(), c.provider), c.key));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // The error text may reach logs or the page, so it must not quote the key it refuses.
    EXPECT_EQ(result.error().find("SECRET"), std::string::npos);
  }
  // Calling the header builder directly sends nothing, so the check for no requests at the end
  // still covers the whole test. The key's header is the last one built, hence back().
  auto tab = build_llm_headers(provider_at(server.origin(), "openai"), "sk\tkey\xC3\xA9");  // tab and UTF-8 pass
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab.value().back().second, "Bearer sk\tkey\xC3\xA9");
  EXPECT_TRUE(server.requests().empty());
}

TEST(LlmClient, AProviderThatDoesNotAnswerFailsWithinTheLimit) {
  test_support::HttpReply late = reply(200, completion(R"("too late")"));
  // The delay is far beyond both limits of 1 s and 300 ms, so the call can only end by running out
  // of time.
  late.delay = 5s;
  QueuedServer server({late});
  auto result = send_chat_completion(plain_call(provider_at(server.origin())), HttpLimits{1s, 300ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "HTTP request failed: error sending request for url (" + server.origin() +
                                "/chat/completions): operation timed out");
  EXPECT_EQ(result.failure().kind, kNoAnswerFailure);

  // A body that stops arriving is bounded by the same limit.
  test_support::HttpReply stalled = reply(200, completion(R"("never finished")"));
  stalled.stall_after = 10;
  QueuedServer stalling({stalled});
  auto cut = send_chat_completion(plain_call(provider_at(stalling.origin())), HttpLimits{1s, 300ms});
  ASSERT_FALSE(cut);
  // A reply that began with status 200 but never finished is still no answer, unlike a complete
  // reply that cannot be decoded.
  EXPECT_EQ(cut.failure().kind, kNoAnswerFailure);
}

TEST(LlmClient, NoConnectionIsASendingFailure) {
  std::string origin;
  { origin = QueuedServer().origin(); }  // the port is closed again
  auto result = send_chat_completion(plain_call(provider_at(origin)));
  ASSERT_FALSE(result);
  // A refused connection gives the same text as a timeout, minus the closing ": operation timed
  // out".
  EXPECT_EQ(result.error(), "HTTP request failed: error sending request for url (" + origin + "/chat/completions)");
}

TEST(LlmClient, RedirectsAreNotFollowed) {
  // This server has a usable answer ready, so a client that followed the redirect would succeed
  // and the test would fail. A 307 asks for the same method and body again, which would also carry
  // the text to the other origin.
  QueuedServer elsewhere({reply(200, completion(R"("from elsewhere")"))});
  test_support::HttpReply moved = reply(307, "moved");
  moved.headers.emplace_back("Location", elsewhere.origin() + "/chat/completions");
  QueuedServer server({moved});
  auto result = send_chat_completion(plain_call(provider_at(server.origin()), "sk-1"));
  ASSERT_FALSE(result);
  // The redirect is reported like any other status outside success, with its own body.
  EXPECT_EQ(result.error(), "API request failed with status 307 Temporary Redirect: moved");
  EXPECT_TRUE(elsewhere.requests().empty()) << "the key must not travel to another origin";
}

}  // namespace
}  // namespace velmar::post_process
