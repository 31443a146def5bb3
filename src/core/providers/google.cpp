#include "providers/google.hpp"

#include "providers/base_url.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"

namespace rillo::providers {

namespace {

using jsonio::Json;
using jsonio::Presence;
using models::RecordOf;

constexpr std::string_view kName = "Google";

struct Part {
  std::string text;
};

struct Content {
  std::vector<Part> parts;
};

struct Candidate {
  Content content;
};

struct GenerateContentReply {
  std::vector<Candidate> candidates;
};

template <class Self, class Visit>
requires RecordOf<Self, Part>
void VisitFields(Self& r, Visit&& visit) {
  visit("text", r.text, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, Content>
void VisitFields(Self& r, Visit&& visit) {
  visit("parts", r.parts, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, Candidate>
void VisitFields(Self& r, Visit&& visit) {
  visit("content", r.content, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, GenerateContentReply>
void VisitFields(Self& r, Visit&& visit) {
  visit("candidates", r.candidates, Presence::Always);
}

// Unreserved characters and the sub-delimiters that may stand in a path
// segment stay; everything else, "/" included, is percent-escaped.
bool keptInSegment(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("-_.~$&+,:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string escapePathSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (keptInSegment(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

httpclient::Headers headers(const std::string& apiKey) {
  return {{"x-goog-api-key", apiKey}};
}

Result<std::string> base() {
  return ResolveBaseURL(models::ProviderID("google"), kGoogleHost);
}

} // namespace

Status GoogleAdapter::Ping(const std::string& apiKey) const {
  return PingListing(apiKey, kName, base(), "/v1beta/models", headers(apiKey));
}

Result<std::string> GoogleAdapter::Generate(const models::AdapterGenerateRequest& request) const {
  if (auto ok = RequireAPIKey(request.APIKey, kName); !ok) {
    return Fail(ok.error());
  }
  auto host = base();
  if (!host) {
    return Fail(host.error());
  }
  // The model is named by the path only; no generation settings are sent.
  Json body = {
      {"contents",
       Json::array({{{"parts", Json::array({{{"text", request.UserPrompt}}})}, {"role", "user"}}})},
      {"systemInstruction", {{"parts", Json::array({{{"text", request.SystemPrompt}}})}}},
  };
  std::string url =
      *host + "/v1beta/models/" + escapePathSegment(request.Model) + ":generateContent";
  auto reply = httpclient::PostJSON(url, headers(request.APIKey), body);
  if (!reply) {
    return Fail(reply.error());
  }
  auto json = jsonio::Parse(*reply);
  if (!json) {
    return Fail(json.error());
  }
  GenerateContentReply decoded;
  if (auto ok = jsonio::Decode(*json, decoded, ""); !ok) {
    return Fail(ok.error());
  }
  // Only the first candidate is the draft; a blocked prompt has none.
  std::string text;
  if (!decoded.candidates.empty()) {
    for (const auto& part : decoded.candidates.front().content.parts) {
      text += part.text;
    }
  }
  return httpclient::ExtractAssistantText(text, kName);
}

} // namespace rillo::providers
