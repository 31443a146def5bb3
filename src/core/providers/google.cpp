#include "providers/google.hpp"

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

Result<std::string> base(const std::string& configured) {
  return ResolveBaseURL(models::ProviderID("google"), configured, kGoogleHost);
}

// A listed model can draft when it offers generateContent, or when the
// listing does not say what it offers.
bool drafts(const Json& entry) {
  if (!entry.contains("supportedGenerationMethods")) {
    return true;
  }
  const Json& methods = entry["supportedGenerationMethods"];
  if (!methods.is_array()) {
    return true;
  }
  for (const auto& method : methods) {
    if (method.is_string() && method.get<std::string>() == "generateContent") {
      return true;
    }
  }
  return false;
}

// The model is named by the path only; no generation settings are sent.
Json requestBody(const models::AdapterGenerateRequest& request) {
  Json contents =
      Json::array({{{"parts", Json::array({{{"text", request.UserPrompt}}})}, {"role", "user"}}});
  if (!request.RefineTurn.empty()) {
    // The model's own turn is "model" here.
    contents.push_back(
        {{"parts", Json::array({{{"text", request.PreviousDraft}}})}, {"role", "model"}});
    contents.push_back(
        {{"parts", Json::array({{{"text", request.RefineTurn}}})}, {"role", "user"}});
  }
  return {
      {"contents", std::move(contents)},
      {"systemInstruction", {{"parts", Json::array({{{"text", request.SystemPrompt}}})}}},
  };
}

// Only the first candidate is the draft; a blocked prompt has none.
std::string firstCandidateText(const GenerateContentReply& decoded) {
  std::string text;
  if (!decoded.candidates.empty()) {
    for (const auto& part : decoded.candidates.front().content.parts) {
      text += part.text;
    }
  }
  return text;
}

Result<std::string> readReply(std::string_view reply) {
  auto json = jsonio::Parse(reply);
  if (!json) {
    return Fail(httpclient::UnreadableReplyError());
  }
  GenerateContentReply decoded;
  if (auto ok = jsonio::Decode(*json, decoded, ""); !ok) {
    return Fail(httpclient::UnreadableReplyError());
  }
  return httpclient::ExtractAssistantText(firstCandidateText(decoded), kName);
}

Error unreadablePart() {
  return Error(std::string(kName) + " sent a part of the draft that could not be read");
}

// data: {"candidates":[{"content":{"parts":[{"text":"…"}]},"finishReason":"STOP"}]}; each event
// is a whole reply holding the next piece; the last one names a finishReason (a blocked prompt:
// promptFeedback.blockReason, without candidates). A failure: {"error":{"message":"…"}}.
Result<StreamStep> readEvent(const ServerSentEvent& event) {
  auto json = jsonio::Parse(event.data);
  if (!json || !json->is_object()) {
    return Fail(unreadablePart());
  }
  if (const Json* error = jsonio::Find(*json, "error"); error != nullptr && !error->is_null()) {
    const Json* message = error->is_object() ? jsonio::Find(*error, "message") : nullptr;
    if (message != nullptr && message->is_string() && !message->get<std::string>().empty()) {
      return Fail(httpclient::ProviderError(message->get<std::string>()));
    }
    return Fail(unreadablePart());
  }
  GenerateContentReply decoded;
  if (auto ok = jsonio::Decode(*json, decoded, ""); !ok) {
    return Fail(unreadablePart());
  }
  StreamStep step;
  step.text = firstCandidateText(decoded);
  if (const Json* candidates = jsonio::Find(*json, "candidates");
      candidates != nullptr && candidates->is_array() && !candidates->empty()) {
    const Json* reason = jsonio::Find(candidates->front(), "finishReason");
    step.finished = reason != nullptr && reason->is_string() && !reason->get<std::string>().empty();
  }
  if (const Json* feedback = jsonio::Find(*json, "promptFeedback");
      feedback != nullptr && feedback->is_object() && jsonio::Find(*feedback, "blockReason")) {
    step.finished = true;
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

Status GoogleAdapter::PingAt(const std::string& apiKey, const std::string& baseURL,
                             std::stop_token stop) const {
  auto host = base(baseURL);
  if (auto ok =
          PingListing(apiKey, kName, host, "/v1beta/models", headers(apiKey), std::move(stop));
      !ok) {
    return Fail(failureAt(ok.error(), host.value_or(""), "/v1beta/models", baseURL));
  }
  return {};
}

Result<std::vector<models::ProviderModel>> GoogleAdapter::ListModels(const std::string& apiKey,
                                                                     const std::string& baseURL,
                                                                     std::stop_token stop) const {
  RILLO_TRY(RequireAPIKey(apiKey, kName));
  auto reply =
      FetchListing(base(baseURL), "/v1beta/models?pageSize=1000", headers(apiKey), std::move(stop));
  if (!reply) {
    return Fail(reply.error());
  }
  // {"models": [{"name": "models/...", "displayName": "...",
  //              "supportedGenerationMethods": [...]}, ...], "nextPageToken": ...}
  auto json = jsonio::Parse(*reply);
  if (!json || !json->is_object()) {
    return Fail(unreadableListing(kName));
  }
  std::vector<models::ProviderModel> out;
  if (!json->contains("models")) {
    return out; // an account without models gets an empty object
  }
  if (!(*json)["models"].is_array()) {
    return Fail(unreadableListing(kName));
  }
  constexpr std::string_view kPrefix = "models/";
  for (const auto& entry : (*json)["models"]) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
        !drafts(entry)) {
      continue;
    }
    std::string id = entry["name"].get<std::string>();
    if (id.starts_with(kPrefix)) {
      id.erase(0, kPrefix.size());
    }
    std::string label = id;
    if (entry.contains("displayName") && entry["displayName"].is_string() &&
        !entry["displayName"].get<std::string>().empty()) {
      label = entry["displayName"].get<std::string>();
    }
    out.push_back({id, label});
  }
  return out;
}

Result<std::string> GoogleAdapter::Generate(const models::AdapterGenerateRequest& request,
                                            std::stop_token stop,
                                            const httpclient::Progress& progress) const {
  RILLO_TRY(RequireAPIKey(request.APIKey, kName));
  auto host = RILLO_TRY(base(request.BaseURL));
  std::string path = "/v1beta/models/" + escapePathSegment(request.Model) + ":generateContent";
  auto reply = httpclient::PostJSON(host + path, headers(request.APIKey), requestBody(request),
                                    std::move(stop), progress);
  if (!reply) {
    return Fail(failureAt(reply.error(), host, path, request.BaseURL));
  }
  auto text = readReply(*reply);
  if (!text) {
    return Fail(failureAt(text.error(), host, path, request.BaseURL));
  }
  return text;
}

Result<StreamedText> GoogleAdapter::GenerateStream(const models::AdapterGenerateRequest& request,
                                                   const TextSink& onText, std::stop_token stop,
                                                   const httpclient::Progress& progress) const {
  RILLO_TRY(RequireAPIKey(request.APIKey, kName));
  auto host = RILLO_TRY(base(request.BaseURL));
  std::string path =
      "/v1beta/models/" + escapePathSegment(request.Model) + ":streamGenerateContent";
  auto streamed =
      StreamDraft(host + path + "?alt=sse", headers(request.APIKey), requestBody(request), kName,
                  readEvent, readReply, onText, std::move(stop), progress);
  if (!streamed) {
    return Fail(failureAt(streamed.error(), host, path, request.BaseURL));
  }
  return streamed;
}

} // namespace rillo::providers
