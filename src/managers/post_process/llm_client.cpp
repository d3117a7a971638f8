/*
 * Turns a ChatCompletionCall into one HTTP exchange and the reply into the first choice's text.
 * send_chat_completion drives the path: address, headers by way of build_llm_client, JSON body,
 * perform_exchange, then the checks of status, body completeness and JSON shape in that order,
 * each with its own error text. Errors raised before a reply carry kNoAnswerFailure and later ones
 * do not, which is how a caller can tell whether another form of the request is worth sending.
 * endpoint_url and build_llm_client also serve the model list, so a change to either affects both
 * requests.
 */
#include "managers/post_process/llm_client.h"

#include "managers/post_process/post_process_text.h"
#include "base/http_status.h"
#include "base/json_nesting.h"
#include "base/log.h"

#include <algorithm>

namespace velmar::post_process {
namespace {

using nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> log() { return base::log::get("velmar_lib::llm_client"); }

// A control byte would end the header line and let the value start another header.
bool valid_header_value(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Where char is signed, the bytes of a non-ASCII character are negative and would count as
    // below 32; the cast keeps them acceptable.
    const auto u = static_cast<unsigned char>(c);
    return (u < 32 && u != '\t') || u == 127;
  });
}

// Texts from a transcript or a prompt may hold broken UTF-8; it is replaced rather than refused.
std::string compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// The first choice's content; an unreadable reply is one that lacks a required member or has a member of
// the wrong type anywhere in `choices`.
base::Result<std::optional<std::string>> read_completion(const std::string& body) {
  // The false turns off exceptions: a syntax error gives a discarded value, which the check below
  // catches.
  const auto reply = nlohmann::json::parse(body, nullptr, false);
  const base::Error unreadable = base::err("error decoding response body");
  if (reply.is_discarded() || !base::json_nesting_within(reply) || !reply.is_object()) return unreadable;
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array()) return unreadable;
  // Each choice is checked although only the first is read, so [{"message":{"content":"a"}}, {}]
  // is unreadable as a whole.
  for (const auto& choice : *choices) {
    if (!choice.is_object()) return unreadable;
    const auto message = choice.find("message");
    if (message == choice.end() || !message->is_object()) return unreadable;
    const auto content = message->find("content");
    if (content != message->end() && !content->is_null() && !content->is_string()) return unreadable;
  }
  if (choices->empty()) return std::optional<std::string>();
  // The const operator[] must not be used with a missing key; the loop above has already
  // established that each choice has a "message" object.
  const auto& first = (*choices)[0]["message"];
  const auto content = first.find("content");
  if (content == first.end() || content->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(content->get<std::string>());
}

}  // namespace

std::string endpoint_url(const std::string& base_url, const std::string& path) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A base of "v1//" with the path "/models" gives "v1/models". An empty base leaves just the
  // path, which perform_exchange refuses as not absolute.
  return base + path;
}

base::Result<HeaderList> build_llm_headers(const settings::PostProcessProvider& provider, const std::string& api_key) {
  HeaderList headers = {
      {"Content-Type", "application/json"},
      {"Referer", kSourceRepositoryUrl},
      {"User-Agent", kUserAgent},
      {"X-Title", "Velmar"},
  };
  // Without a key no credential header goes out at all, not even an empty "Bearer ", and
  // "anthropic-version" is left out too.
  if (api_key.empty()) return headers;
  if (provider.id == "anthropic") {
    if (!valid_header_value(api_key)) return base::err("Invalid API key header value: failed to parse header value");
    headers.emplace_back("x-api-key", api_key);
    headers.emplace_back("anthropic-version", "2023-06-01");
  } else {
    const std::string bearer = "Bearer " + api_key;
    // The prefix holds no control byte, so the outcome depends on the key alone: a key stored with
    // a trailing newline is refused, not trimmed.
    if (!valid_header_value(bearer))
      return base::err("Invalid authorization header value: failed to parse header value");
    headers.emplace_back("Authorization", bearer);
  }
  return headers;
}

base::Result<LlmClient> build_llm_client(const settings::PostProcessProvider& provider, const std::string& api_key,
                                         const HttpLimits& limits) {
  auto headers = build_llm_headers(provider, api_key);
  if (!headers) return headers.failure();
  return LlmClient{std::move(headers.value()), limits};
}

std::string chat_completion_body(const ChatCompletionCall& call) {
  // The system message, when there is one, has to be pushed before the user message, as the array
  // order is the conversation order. ordered_json likewise writes keys in the order they are first
  // assigned, so moving an assignment changes the body text.
  ordered_json messages = ordered_json::array();
  if (call.system_prompt) messages.push_back(ordered_json{{"role", "system"}, {"content", *call.system_prompt}});
  messages.push_back(ordered_json{{"role", "user"}, {"content", call.user_content}});
  ordered_json body = ordered_json::object();
  body["model"] = call.model;
  body["messages"] = std::move(messages);
  if (call.json_schema) {
    ordered_json format = ordered_json::object();
    format["type"] = "json_schema";
    format["json_schema"] = ordered_json::object();
    format["json_schema"]["name"] = "transcription_output";
    format["json_schema"]["strict"] = true;
    format["json_schema"]["schema"] = *call.json_schema;
    body["response_format"] = std::move(format);
  }
  if (call.reasoning_effort) body["reasoning_effort"] = *call.reasoning_effort;
  // Independent of reasoning_effort above: a call with both set writes both keys, and a config
  // with neither member set still writes an empty object.
  if (call.reasoning) {
    ordered_json reasoning = ordered_json::object();
    if (call.reasoning->effort) reasoning["effort"] = *call.reasoning->effort;
    if (call.reasoning->exclude) reasoning["exclude"] = *call.reasoning->exclude;
    body["reasoning"] = std::move(reasoning);
  }
  return compact(body);
}

base::Result<std::optional<std::string>> send_chat_completion(const ChatCompletionCall& call,
                                                              const HttpLimits& limits) {
  const std::string url = endpoint_url(call.provider.base_url, "/chat/completions");
  log()->debug("Sending chat completion request to: {}", url);
  auto client = build_llm_client(call.provider, call.api_key, limits);
  // The error is built anew to add the kind, which build_llm_headers does not set. A second
  // request with the same key would be refused in the same way.
  if (!client) return base::err(client.error(), kNoAnswerFailure);

  auto answer = perform_exchange({url, client.value().headers, chat_completion_body(call)}, client.value().limits);
  if (!answer) return base::err("HTTP request failed: " + answer.error(), kNoAnswerFailure);
  const auto& reply = answer.value();
  // The status is judged before completeness, so a 500 whose body was cut off is still reported as
  // a 500, with a fixed text in place of the partial body.
  if (reply.status < 200 || reply.status > 299)
    return base::err("API request failed with status " + base::http_status_text(reply.status) + ": " +
                     (reply.body_complete ? to_valid_utf8(reply.body) : "Failed to read error response"));
  // This error has no kind because a status did arrive; rewrite_transcription may therefore still
  // try its plain form.
  if (!reply.body_complete)
    return base::err("Failed to parse API response: request or response body error for url (" + url + ")");
  auto content = read_completion(reply.body);
  if (!content) return base::err("Failed to parse API response: " + content.error());
  return content;
}

}  // namespace velmar::post_process
