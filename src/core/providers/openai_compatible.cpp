#include "providers/openai_compatible.hpp"

#include "providers/base_url.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"

#include <optional>

namespace rillo::providers {

namespace {

using jsonio::Json;
using jsonio::Presence;
using models::RecordOf;

// A member kept as raw JSON; null and absent both leave it empty.
struct RawJSON {
  std::optional<Json> value;
};

Status FromJson(const Json& j, RawJSON& out, std::string_view) {
  out.value = j;
  return {};
}

struct ChatMessage {
  RawJSON content;
};

struct ChatChoice {
  ChatMessage message;
};

struct ChatCompletion {
  std::vector<ChatChoice> choices;
};

struct ContentPart {
  std::string type;
  std::string text;
};

template <class Self, class Visit>
requires RecordOf<Self, ChatMessage>
void VisitFields(Self& r, Visit&& visit) {
  visit("content", r.content, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, ChatChoice>
void VisitFields(Self& r, Visit&& visit) {
  visit("message", r.message, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, ChatCompletion>
void VisitFields(Self& r, Visit&& visit) {
  visit("choices", r.choices, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, ContentPart>
void VisitFields(Self& r, Visit&& visit) {
  visit("type", r.type, Presence::Always);
  visit("text", r.text, Presence::Always);
}

Error emptyResponse(std::string_view providerName) {
  return Error(std::string(providerName) + " returned an empty response");
}

// The first choice's content: a string (null counting as empty) or a list of
// parts, of which those typed "text" are joined; anything else has no text.
Result<std::string> draftText(const ChatCompletion& reply, std::string_view providerName) {
  if (reply.choices.empty()) {
    return Fail(emptyResponse(providerName));
  }
  const RawJSON& content = reply.choices.front().message.content;
  if (!content.value) {
    return httpclient::ExtractAssistantText("", providerName);
  }
  if (content.value->is_string()) {
    return httpclient::ExtractAssistantText(content.value->get<std::string>(), providerName);
  }
  std::vector<ContentPart> parts;
  if (content.value->is_array() && jsonio::Decode(*content.value, parts, "content")) {
    std::string text;
    for (const auto& part : parts) {
      if (part.type == "text") {
        text += part.text;
      }
    }
    return httpclient::ExtractAssistantText(text, providerName);
  }
  return Fail(emptyResponse(providerName));
}

} // namespace

OpenAICompatibleAdapter::OpenAICompatibleAdapter(models::ProviderID id, std::string baseURL,
                                                 std::string providerName)
    : id_(std::move(id)), baseURL_(std::move(baseURL)), providerName_(std::move(providerName)) {}

Status OpenAICompatibleAdapter::Ping(const std::string& apiKey) const {
  return PingListing(apiKey, providerName_, ResolveBaseURL(id_, baseURL_), "/models",
                     {{"Authorization", "Bearer " + apiKey}});
}

Result<std::string>
OpenAICompatibleAdapter::Generate(const models::AdapterGenerateRequest& request) const {
  if (auto ok = RequireAPIKey(request.APIKey, providerName_); !ok) {
    return Fail(ok.error());
  }
  auto base = ResolveBaseURL(id_, baseURL_);
  if (!base) {
    return Fail(base.error());
  }
  Json body = {
      {"messages", Json::array({{{"content", request.SystemPrompt}, {"role", "system"}},
                                {{"content", request.UserPrompt}, {"role", "user"}}})},
      {"model", request.Model},
  };
  auto reply = httpclient::PostJSON(*base + "/chat/completions",
                                    {{"Authorization", "Bearer " + request.APIKey}}, body);
  if (!reply) {
    return Fail(reply.error());
  }
  auto json = jsonio::Parse(*reply);
  if (!json) {
    return Fail(json.error());
  }
  ChatCompletion completion;
  if (auto ok = jsonio::Decode(*json, completion, ""); !ok) {
    return Fail(ok.error());
  }
  return draftText(completion, providerName_);
}

} // namespace rillo::providers
