// The provider's model list, fetched with the headers of a chat request to the same provider.
#include "managers/post_process/llm_client.h"

#include "managers/post_process/post_process_text.h"
#include "base/http_status.h"
#include "base/json_nesting.h"
#include "base/log.h"

namespace velmar::post_process {
namespace {

// Names from the two shapes providers answer with: {"data": [{"id"|"name": ...}]} or a top-level array of
// texts. Anything else lists nothing.
std::vector<std::string> model_names(const nlohmann::json& reply) {
  std::vector<std::string> names;
  if (reply.is_object()) {
    const auto data = reply.find("data");
    // An object without a "data" array is a valid reply that lists nothing, not an error.
    if (data == reply.end() || !data->is_array()) return names;
    for (const auto& entry : *data) {
      // One odd element does not spoil the list, unlike in read_completion, where a malformed
      // choice fails the reply.
      if (!entry.is_object()) continue;
      const auto id = entry.find("id");
      const auto name = entry.find("name");
      // "name" also steps in when "id" is present but not a string:
      // [{"id":7,"name":"a"},{"id":"b","name":"c"},{}] gives "a" and "b". The provider's order is
      // kept and duplicates stay.
      if (id != entry.end() && id->is_string())
        names.push_back(id->get<std::string>());
      else if (name != entry.end() && name->is_string())
        names.push_back(name->get<std::string>());
    }
  } else if (reply.is_array()) {
    // Only texts count in this shape, so ["a",{"id":"b"}] gives "a" alone.
    for (const auto& entry : reply)
      if (entry.is_string()) names.push_back(entry.get<std::string>());
  }
  return names;
}

}  // namespace

base::Result<std::vector<std::string>> fetch_llm_models(const settings::PostProcessProvider& provider,
                                                        const std::string& api_key, const HttpLimits& limits) {
  const std::string url = endpoint_url(provider.base_url, "/models");
  base::log::get("velmar_lib::llm_client")->debug("Fetching models from: {}", url);
  auto client = build_llm_client(provider, api_key, limits);
  // A refused key comes back with the text of build_llm_headers, without the "Failed to fetch
  // models" prefix, because nothing was sent.
  if (!client) return client.failure();

  // The absent body makes this a GET.
  auto answer = perform_exchange({url, client.value().headers, std::nullopt}, client.value().limits);
  if (!answer) return base::err("Failed to fetch models: " + answer.error());
  const auto& reply = answer.value();
  if (reply.status < 200 || reply.status > 299)
    return base::err("Model list request failed (" + base::http_status_text(reply.status) +
                     "): " + (reply.body_complete ? to_valid_utf8(reply.body) : "Unknown error"));
  // Checked after the status, so only a cut-off success reply ends here; a cut-off error reply has
  // already been reported with its status.
  if (!reply.body_complete)
    return base::err("Failed to parse response: request or response body error for url (" + url + ")");
  const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
  // Only broken or too deeply nested JSON is an error. The body "{" fails here, while "{}" passes
  // and gives an empty list.
  if (parsed.is_discarded() || !base::json_nesting_within(parsed))
    return base::err("Failed to parse response: error decoding response body");
  return model_names(parsed);
}

}  // namespace velmar::post_process
