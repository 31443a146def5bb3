#include "providers/anthropic.hpp"

#include "errors/try.hpp"
#include "providers/base_url.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"
#include "providers/sse.hpp"
#include "unicode/unicode.hpp"

namespace rillo::providers {

namespace {

using jsonio::Json;
using jsonio::Presence;
using models::RecordOf;

constexpr std::string_view kName = "Anthropic";
constexpr std::int64_t kMaxTokens = 4096;

struct ContentBlock {
  std::string type;
  std::string text;
};

struct Message {
  std::vector<ContentBlock> content;
};

template <class Self, class Visit>
requires RecordOf<Self, ContentBlock>
void VisitFields(Self& r, Visit&& visit) {
  visit("type", r.type, Presence::Always);
  visit("text", r.text, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, Message>
void VisitFields(Self& r, Visit&& visit) {
  visit("content", r.content, Presence::Always);
}

httpclient::Headers headers(const std::string& apiKey) {
  return {{"anthropic-version", "2023-06-01"}, {"x-api-key", apiKey}};
}

Result<std::string> base(const std::string& configured) {
  return ResolveBaseURL(models::ProviderID("anthropic"), configured, kAnthropicHost);
}

Json requestBody(const models::AdapterGenerateRequest& request) {
  // Turns alternate user and assistant, the system prompt apart.
  Json messages = Json::array({{{"content", request.UserPrompt}, {"role", "user"}}});
  if (!request.RefineTurn.empty()) {
    messages.push_back({{"content", request.PreviousDraft}, {"role", "assistant"}});
    messages.push_back({{"content", request.RefineTurn}, {"role", "user"}});
  }
  return {
      {"max_tokens", kMaxTokens},
      {"messages", std::move(messages)},
      {"model", request.Model},
      {"system", request.SystemPrompt},
  };
}

Result<std::string> readReply(std::string_view reply) {
  auto json = jsonio::Parse(reply);
  if (!json) {
    return Fail(httpclient::UnreadableReplyError());
  }
  Message message;
  if (auto ok = jsonio::Decode(*json, message, ""); !ok) {
    return Fail(httpclient::UnreadableReplyError());
  }
  // Thinking and tool blocks carry no draft text.
  std::string text;
  for (const auto& block : message.content) {
    if (block.type == "text") {
      text += block.text;
    }
  }
  return httpclient::ExtractAssistantText(text, kName);
}

Error unreadablePart() {
  return Error(std::string(kName) + " sent a part of the draft that could not be read");
}

std::string stringMember(const Json& object, std::string_view key) {
  const Json* member = jsonio::Find(object, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// event: content_block_delta / data: {"type":"content_block_delta","delta":{"type":"text_delta",
// "text":"…"}}; message_stop ends the draft, error carries {"error":{"message":"…"}}; ping,
// message_start, content_block_start/stop, message_delta and new types carry no text.
Result<StreamStep> readEvent(const ServerSentEvent& event) {
  auto json = jsonio::Parse(event.data);
  if (!json || !json->is_object()) {
    return Fail(unreadablePart());
  }
  const std::string type = stringMember(*json, "type");
  if (type == "error" || event.type == "error") {
    const Json* error = jsonio::Find(*json, "error");
    std::string message =
        error != nullptr && error->is_object() ? stringMember(*error, "message") : std::string();
    return Fail(message.empty() ? unreadablePart() : httpclient::ProviderError(std::move(message)));
  }
  if (type == "message_stop") {
    return StreamStep{"", true, true};
  }
  StreamStep step;
  if (type == "content_block_delta") {
    const Json* delta = jsonio::Find(*json, "delta");
    if (delta != nullptr && delta->is_object() && stringMember(*delta, "type") == "text_delta") {
      step.text = stringMember(*delta, "text");
    }
  }
  return step;
}

} // namespace

// A failure at `host`, worded with the address when the user set it up
// (`configured`, the saved endpoint).
static Error failureAt(Error error, const std::string& host, std::string_view path,
                       const std::string& configured) {
  return AtAddress(std::move(error), host, !unicode::IsBlank(configured), path, true);
}

Status AnthropicAdapter::PingAt(const std::string& apiKey, const std::string& baseURL,
                                std::stop_token stop) const {
  auto host = base(baseURL);
  if (auto ok = PingListing(apiKey, kName, host, "/v1/models", headers(apiKey), std::move(stop));
      !ok) {
    return Fail(failureAt(ok.error(), host.value_or(""), "/v1/models", baseURL));
  }
  return {};
}

Result<std::vector<models::ProviderModel>>
AnthropicAdapter::ListModels(const std::string& apiKey, const std::string& baseURL,
                             std::stop_token stop) const {
  RILLO_TRY(RequireAPIKey(apiKey, kName));
  // One page of the most the listing gives at once.
  auto reply =
      FetchListing(base(baseURL), "/v1/models?limit=1000", headers(apiKey), std::move(stop));
  if (!reply) {
    return Fail(reply.error());
  }
  // {"data": [{"id": "...", "display_name": "..."}, ...], "has_more": ...}
  auto json = jsonio::Parse(*reply);
  if (!json || !json->is_object() || !json->contains("data") || !(*json)["data"].is_array()) {
    return Fail(unreadableListing(kName));
  }
  std::vector<models::ProviderModel> out;
  for (const auto& entry : (*json)["data"]) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) {
      continue;
    }
    std::string id = entry["id"].get<std::string>();
    std::string label = id;
    if (entry.contains("display_name") && entry["display_name"].is_string() &&
        !entry["display_name"].get<std::string>().empty()) {
      label = entry["display_name"].get<std::string>();
    }
    out.push_back({id, label});
  }
  return out;
}

Result<std::string> AnthropicAdapter::Generate(const models::AdapterGenerateRequest& request,
                                               std::stop_token stop,
                                               const httpclient::Progress& progress) const {
  RILLO_TRY(RequireAPIKey(request.APIKey, kName));
  auto host = RILLO_TRY(base(request.BaseURL));
  auto reply = httpclient::PostJSON(host + "/v1/messages", headers(request.APIKey),
                                    requestBody(request), std::move(stop), progress);
  if (!reply) {
    return Fail(failureAt(reply.error(), host, "/v1/messages", request.BaseURL));
  }
  auto text = readReply(*reply);
  if (!text) {
    return Fail(failureAt(text.error(), host, "/v1/messages", request.BaseURL));
  }
  return text;
}

Result<StreamedText> AnthropicAdapter::GenerateStream(const models::AdapterGenerateRequest& request,
                                                      const TextSink& onText, std::stop_token stop,
                                                      const httpclient::Progress& progress) const {
  RILLO_TRY(RequireAPIKey(request.APIKey, kName));
  auto host = RILLO_TRY(base(request.BaseURL));
  Json body = requestBody(request);
  body["stream"] = true;
  auto streamed = StreamDraft(host + "/v1/messages", headers(request.APIKey), body, kName,
                              readEvent, readReply, onText, std::move(stop), progress);
  if (!streamed) {
    return Fail(failureAt(streamed.error(), host, "/v1/messages", request.BaseURL));
  }
  return streamed;
}

} // namespace rillo::providers
