// The provider's model list: the request (GET "<base>/models" with the chat headers) and the two reply
// shapes names are taken from.
#include "managers/post_process/llm_client.h"
#include "llm_fixture.h"

#include <gtest/gtest.h>

namespace velmar::post_process {
namespace {

using test_support::reply;
using testing::provider_at;
using testing::QueuedServer;
using Names = std::vector<std::string>;

// Each case serves one reply and compares the whole result of fetch_llm_models. Valid JSON of an
// unfamiliar shape is a success with no names, whereas a body that is not JSON or a status outside
// success is an error. Names keep the order of the reply, and duplicates are not merged.
TEST(ModelList, NamesComeFromDataIdsOrNamesOrATopLevelArrayOfTexts) {
  struct Case {
    std::string body;
    Names names;
  };
  // Inside data a text id wins over name; the id 5 is not text, so "c" is taken from name, and
  // {"x":1} adds nothing. Bare texts count only in a top-level array, where objects such as
  // {"id":"m2"} are passed over in turn.
  const std::vector<Case> cases = {
      {R"({"data":[{"id":"a"},{"name":"b"},{"id":5,"name":"c"},{"x":1}]})", {"a", "b", "c"}},
      {R"({"data":[{"id":"a","name":"b"}]})", {"a"}},
      {R"({"object":"list","data":[{"id":"x"},{"id":"x"}]})", {"x", "x"}},
      {R"(["m1",{"id":"m2"},"m3"])", {"m1", "m3"}},
      {R"({"data":["a","b"]})", {}},
      {R"({"models":[{"id":"a"}]})", {}},
      {R"({"data":{}})", {}},
      {R"("text")", {}},
      {"42", {}},
  };
  for (const auto& c : cases) {
    QueuedServer server({reply(200, c.body)});
    auto names = fetch_llm_models(provider_at(server.origin()), "");
    ASSERT_TRUE(names) << c.body << ": " << names.error();
    EXPECT_EQ(names.value(), c.names) << c.body;
  }
}

TEST(ModelList, IsAGetWithTheChatHeadersAtTheModelsPath) {
  QueuedServer server({reply(200, R"({"data":[]})")});
  // All three trailing slashes go before "/models" is added, giving "/api/models".
  auto provider = provider_at(server.origin() + "/api///", "openai");
  provider.models_endpoint = "/v2/list";  // not consulted
  ASSERT_TRUE(fetch_llm_models(provider, "sk-9"));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/models");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-9");
  EXPECT_EQ(request.header("x-title"), "Velmar");
  // The chat headers are reused unchanged, so the content type is sent even though a GET has no
  // body.
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("expect"), "");
  EXPECT_TRUE(request.body.empty());
}

TEST(ModelList, FailuresAreNamed) {
  struct Case {
    test_support::HttpReply answer;
    std::string error;
  };
  std::vector<Case> cases = {
      {reply(401, "no key"), "Model list request failed (401 Unauthorized): no key"},
      {reply(200, "<html/>"), "Failed to parse response: error decoding response body"},
      {reply(200, ""), "Failed to parse response: error decoding response body"},
  };
  // The 7 bytes of "partial" are dropped because 1000 were declared; "Unknown error" stands in for
  // a body that could not be read whole.
  test_support::HttpReply cut = reply(502, "partial");
  cut.declared_length = 1000;
  cases.push_back({cut, "Model list request failed (502 Bad Gateway): Unknown error"});
  for (const auto& c : cases) {
    QueuedServer server({c.answer});
    auto names = fetch_llm_models(provider_at(server.origin()), "");
    ASSERT_FALSE(names);
    EXPECT_EQ(names.error(), c.error);
  }
  // An empty base gives "/models", which is not absolute, so this fails without a server.
  auto relative = fetch_llm_models(provider_at(""), "");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Failed to fetch models: builder error");
}

}  // namespace
}  // namespace velmar::post_process
