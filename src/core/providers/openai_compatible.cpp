#include "providers/openai_compatible.hpp"

#include "providers/base_url.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"
#include "unicode/unicode.hpp"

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

Result<std::string> OpenAICompatibleAdapter::base(const std::string& configured) const {
  auto resolved = ResolveBaseURL(id_, configured, baseURL_);
  if (resolved && resolved->empty()) {
    return Fail("Add the endpoint of your OpenAI-compatible server in Settings → AI model.",
                ErrorKind::AlreadyHuman);
  }
  return resolved;
}

httpclient::Headers OpenAICompatibleAdapter::headers(const std::string& apiKey) const {
  // A local server needs no key; an empty "Bearer " would be refused by some.
  if (baseURL_.empty() && unicode::IsBlank(apiKey)) {
    return {};
  }
  return {{"Authorization", "Bearer " + apiKey}};
}

Status OpenAICompatibleAdapter::requireKey(const std::string& apiKey) const {
  if (baseURL_.empty()) {
    return {};
  }
  return RequireAPIKey(apiKey, providerName_);
}

Status OpenAICompatibleAdapter::PingAt(const std::string& apiKey,
                                       const std::string& baseURL) const {
  if (auto ok = requireKey(apiKey); !ok) {
    return ok;
  }
  if (auto reply = FetchListing(base(baseURL), "/models", headers(apiKey)); !reply) {
    return Fail(reply.error());
  }
  return {};
}

Result<std::vector<models::ProviderModel>>
OpenAICompatibleAdapter::ListModels(const std::string& apiKey, const std::string& baseURL) const {
  if (auto ok = requireKey(apiKey); !ok) {
    return Fail(ok.error());
  }
  auto reply = FetchListing(base(baseURL), "/models", headers(apiKey));
  if (!reply) {
    return Fail(reply.error());
  }
  // {"data": [{"id": "..."}, ...]}; entries without an id are skipped.
  auto json = jsonio::Parse(*reply);
  if (!json || !json->is_object() || !json->contains("data") || !(*json)["data"].is_array()) {
    return Fail(unreadableListing(providerName_));
  }
  std::vector<models::ProviderModel> out;
  for (const auto& entry : (*json)["data"]) {
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) {
      std::string id = entry["id"].get<std::string>();
      out.push_back({id, id});
    }
  }
  return out;
}

Result<std::string>
OpenAICompatibleAdapter::Generate(const models::AdapterGenerateRequest& request) const {
  if (auto ok = requireKey(request.APIKey); !ok) {
    return Fail(ok.error());
  }
  auto base = this->base(request.BaseURL);
  if (!base) {
    return Fail(base.error());
  }
  Json body = {
      {"messages", Json::array({{{"content", request.SystemPrompt}, {"role", "system"}},
                                {{"content", request.UserPrompt}, {"role", "user"}}})},
      {"model", request.Model},
  };
  auto reply = httpclient::PostJSON(*base + "/chat/completions", headers(request.APIKey), body);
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
