#include "providers/anthropic.hpp"

#include "providers/base_url.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"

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

Result<std::string> base() {
  return ResolveBaseURL(models::ProviderID("anthropic"), kAnthropicHost);
}

} // namespace

Status AnthropicAdapter::Ping(const std::string& apiKey) const {
  return PingListing(apiKey, kName, base(), "/v1/models", headers(apiKey));
}

Result<std::string>
AnthropicAdapter::Generate(const models::AdapterGenerateRequest& request) const {
  if (auto ok = RequireAPIKey(request.APIKey, kName); !ok) {
    return Fail(ok.error());
  }
  auto host = base();
  if (!host) {
    return Fail(host.error());
  }
  Json body = {
      {"max_tokens", kMaxTokens},
      {"messages", Json::array({{{"content", request.UserPrompt}, {"role", "user"}}})},
      {"model", request.Model},
      {"system", request.SystemPrompt},
  };
  auto reply = httpclient::PostJSON(*host + "/v1/messages", headers(request.APIKey), body);
  if (!reply) {
    return Fail(reply.error());
  }
  auto json = jsonio::Parse(*reply);
  if (!json) {
    return Fail(json.error());
  }
  Message message;
  if (auto ok = jsonio::Decode(*json, message, ""); !ok) {
    return Fail(ok.error());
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

} // namespace rillo::providers
