#pragma once
// The language-model client: the one place the program talks to a provider. It speaks the chat-completions
// protocol (JSON over HTTP(S)): one request to "<base>/chat/completions" gives the first answer's text, and
// "<base>/models" lists the provider's models with the same headers. It knows nothing of prompts, transcripts
// or settings beyond the provider record; the key is sent as a header and appears in no log or error text.
#include "managers/post_process/llm_http.h"
#include "settings/records.h"
#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmar::post_process {

inline constexpr const char* kSourceRepositoryUrl = "https://velmar.app/source";
inline constexpr const char* kUserAgent = "Velmar/1.0 (+https://velmar.app)";

// The kind of a send_chat_completion error that arose before any reply: the request was refused here or the
// provider never answered (no connection, time-out). Other errors carry no kind: the provider did answer.
enum LlmErrorKind : std::uint16_t { kNoAnswerFailure = 1 };

struct ReasoningConfig {
  std::optional<std::string> effort;
  std::optional<bool> exclude;
};

// Everything one chat request is made of; absent optionals are left out of the body.
struct ChatCompletionCall {
  settings::PostProcessProvider provider;
  std::string api_key;  // used as stored, not trimmed
  std::string model;
  std::string user_content;
  std::optional<std::string> system_prompt;
  std::optional<nlohmann::ordered_json> json_schema;  // written unchanged under response_format
  std::optional<std::string> reasoning_effort;
  std::optional<ReasoningConfig> reasoning;
};

// The headers of every request to `provider`, in sending order: Content-Type, Referer, User-Agent, X-Title,
// then "x-api-key" + "anthropic-version" for "anthropic" or "Authorization: Bearer" for the others, both
// only with a non-empty key. A key that cannot be a header value (a control byte other than tab) is refused.
base::Result<HeaderList> build_llm_headers(const settings::PostProcessProvider& provider, const std::string& api_key);

// A client is its headers and limits; each call builds its own and keeps nothing afterwards.
struct LlmClient {
  HeaderList headers;
  HttpLimits limits;
};
base::Result<LlmClient> build_llm_client(const settings::PostProcessProvider& provider, const std::string& api_key,
                                         const HttpLimits& limits);

// The request body: one compact JSON object, keys in protocol order.
std::string chat_completion_body(const ChatCompletionCall& call);

// The content of the first choice (none when there are no choices or its content is absent or null), or an
// error text: "HTTP request failed: ...", "API request failed with status <code phrase>: <body>",
// "Failed to parse API response: ...", or the header refusals of build_llm_headers.
base::Result<std::optional<std::string>> send_chat_completion(const ChatCompletionCall& call,
                                                              const HttpLimits& limits = kCompletionLimits);

// The model names the provider lists at "<base>/models": the `id` (else `name`) texts of `data` elements, or
// the texts of a top-level array; any other shape gives an empty list. Errors: "Failed to fetch models: ...",
// "Model list request failed (<code phrase>): <body>", "Failed to parse response: ...".
base::Result<std::vector<std::string>> fetch_llm_models(const settings::PostProcessProvider& provider,
                                                        const std::string& api_key,
                                                        const HttpLimits& limits = kModelListLimits);

// `base_url` without any trailing "/", followed by `path`.
std::string endpoint_url(const std::string& base_url, const std::string& path);

}  // namespace velmar::post_process
