/*
 * Talks to servers that follow the OpenAI chat completions format: it checks access, lists models
 * and generates a draft, whole or streamed. Each call first checks the key, then resolves the base
 * address, sends the request and reads the reply. An adapter built with an empty base URL stands
 * for a server of the user's own, which makes the key optional and the endpoint setting necessary.
 * Failures of the exchange and of reading a draft pass through failureAt, which adds where the
 * request went. Generate and GenerateStream share the request body and the reader for a whole
 * reply.
 */
#include "providers/openai_compatible.hpp"

#include "errors/try.hpp"
#include "providers/base_url.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"
#include "providers/sse.hpp"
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

// Takes any JSON type and never fails, so content of an unexpected type does not spoil the
// decoding of the whole reply; draftText sorts the types out.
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

// The requires clause ties each of these overloads to one record type; without it the templates
// would have the same signature and clash.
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
  return Error(std::string(providerName) + " returned an empty response", ErrorKind::Empty);
}

// The first choice's content: a string (null counting as empty) or a list of
// parts, of which those typed "text" are joined; anything else has no text.
Result<std::string> draftText(const ChatCompletion& reply, std::string_view providerName) {
  if (reply.choices.empty()) {
    return Fail(emptyResponse(providerName));
  }
  const RawJSON& content = reply.choices.front().message.content;
  // Empty content takes the same path as a blank string, so both end in the same "empty response"
  // error.
  if (!content.value) {
    return httpclient::ExtractAssistantText("", providerName);
  }
  if (content.value->is_string()) {
    return httpclient::ExtractAssistantText(content.value->get<std::string>(), providerName);
  }
  std::vector<ContentPart> parts;
  // The list has to decode as a whole; otherwise it ends in the empty response below, like content
  // of any other type. The texts are joined with nothing between them.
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

// Text that is not JSON and JSON of the wrong shape give the same error of kind Parse, without the
// decoder's details. A readable reply without text is of kind Empty instead.
Result<std::string> readReply(std::string_view reply, std::string_view providerName) {
  auto json = jsonio::Parse(reply);
  if (!json) {
    return Fail(httpclient::UnreadableReplyError());
  }
  ChatCompletion completion;
  if (auto ok = jsonio::Decode(*json, completion, ""); !ok) {
    return Fail(httpclient::UnreadableReplyError());
  }
  return draftText(completion, providerName);
}

constexpr std::string_view kDraftPath = "/chat/completions";
constexpr std::string_view kListPath = "/models";

Json requestBody(const models::AdapterGenerateRequest& request) {
  Json messages = Json::array({{{"content", request.SystemPrompt}, {"role", "system"}},
                               {{"content", request.UserPrompt}, {"role", "user"}}});
  // A refinement replays the conversation: the first request, the draft it led to as the
  // assistant's turn, then the new wish as the user's. Without a RefineTurn the previous draft is
  // not sent, even if it is set.
  if (!request.RefineTurn.empty()) {
    messages.push_back({{"content", request.PreviousDraft}, {"role", "assistant"}});
    messages.push_back({{"content", request.RefineTurn}, {"role", "user"}});
  }
  return {
      {"messages", std::move(messages)},
      {"model", request.Model},
  };
}

Error unreadablePart(std::string_view providerName) {
  return Error(std::string(providerName) + " sent a part of the draft that could not be read");
}

// data: {"choices":[{"delta":{"content":"…"},"finish_reason":null}]} … data: [DONE]
// A server may also send {"error": …} in place of a chunk.
Result<StreamStep> readChunk(const ServerSentEvent& event, std::string_view providerName) {
  // The end marker is not JSON, so it has to be recognised before the parser sees it.
  if (event.data == "[DONE]") {
    return StreamStep{"", true, true};
  }
  auto json = jsonio::Parse(event.data);
  if (!json || !json->is_object()) {
    return Fail(unreadablePart(providerName));
  }
  // Looked for before the choices, since an error without choices would otherwise pass for a
  // keep-alive and be lost.
  if (const Json* error = jsonio::Find(*json, "error"); error != nullptr && !error->is_null()) {
    std::string message = httpclient::parseErrorField(error);
    // An error that parseErrorField gets no text from, such as an object with a numeric code,
    // still ends the stream, but as an unreadable part.
    return Fail(message.empty() ? unreadablePart(providerName)
                                : httpclient::ProviderError(std::move(message)));
  }
  StreamStep step;
  const Json* choices = jsonio::Find(*json, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty() ||
      !choices->front().is_object()) {
    return step; // a usage chunk, or a keep-alive
  }
  const Json& choice = choices->front();
  if (const Json* delta = jsonio::Find(choice, "delta"); delta != nullptr && delta->is_object()) {
    // Content that is null or absent, as in a chunk that carries just a role, leaves the step's
    // text empty and is no error.
    if (const Json* content = jsonio::Find(*delta, "content");
        content != nullptr && content->is_string()) {
      step.text = content->get<std::string>();
    }
  }
  const Json* reason = jsonio::Find(choice, "finish_reason");
  // A null reason means more is to come, while "stop" or any other non-empty string finishes the
  // draft. Text in the same chunk is kept, as it was read above.
  step.finished = reason != nullptr && reason->is_string() && !reason->get<std::string>().empty();
  return step;
}

} // namespace

// An empty `baseURL` is the mark of the user's own server: base, headers, requireKey and failureAt
// all test or use it.
OpenAICompatibleAdapter::OpenAICompatibleAdapter(models::ProviderID id, std::string baseURL,
                                                 std::string providerName)
    : id_(std::move(id)), baseURL_(std::move(baseURL)), providerName_(std::move(providerName)) {}

Result<std::string> OpenAICompatibleAdapter::base(const std::string& configured) const {
  auto resolved = ResolveBaseURL(id_, configured, baseURL_);
  // An empty address without an error means that neither the user nor the adapter supplied one, so
  // the user is told where to add it.
  if (resolved && resolved->empty()) {
    Error missing("Add the endpoint of your OpenAI-compatible server in Settings → AI model.",
                  ErrorKind::NotConfigured);
    return Fail(missing.MarkWorded());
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

Error OpenAICompatibleAdapter::failureAt(Error error, const std::string& base,
                                         std::string_view path, const std::string& apiKey,
                                         const std::string& configured) const {
  // The address counts as the user's own when the adapter has no base or when the user's setting
  // replaces it.
  const bool own = baseURL_.empty() || !unicode::IsBlank(configured);
  // Asking headers() again keeps the key-sent flag in step with what the request carried, which
  // decides between "refused the API key" and "asks for an API key".
  return AtAddress(std::move(error), base, own, path, !headers(apiKey).empty());
}

Status OpenAICompatibleAdapter::requireKey(const std::string& apiKey) const {
  if (baseURL_.empty()) {
    return {};
  }
  return RequireAPIKey(apiKey, providerName_);
}

Status OpenAICompatibleAdapter::PingAt(const std::string& apiKey, const std::string& baseURL,
                                       std::stop_token stop) const {
  if (auto ok = requireKey(apiKey); !ok) {
    return ok;
  }
  auto resolved = base(baseURL);
  // The resolved base is passed on as a Result, so a failed one reaches FetchListing too and comes
  // back through the same error path; value_or then gives an empty address.
  if (auto reply = FetchListing(resolved, kListPath, headers(apiKey), std::move(stop)); !reply) {
    return Fail(failureAt(reply.error(), resolved.value_or(""), kListPath, apiKey, baseURL));
  }
  return {};
}

Result<std::vector<models::ProviderModel>>
OpenAICompatibleAdapter::ListModels(const std::string& apiKey, const std::string& baseURL,
                                    std::stop_token stop) const {
  RILLO_TRY(requireKey(apiKey));
  auto resolved = base(baseURL);
  auto reply = FetchListing(resolved, kListPath, headers(apiKey), std::move(stop));
  if (!reply) {
    return Fail(failureAt(reply.error(), resolved.value_or(""), kListPath, apiKey, baseURL));
  }
  // {"data": [{"id": "..."}, ...]}; entries without an id are skipped.
  auto json = jsonio::Parse(*reply);
  // The order matters: `data` is looked up only once the value is known to be an object that has
  // it.
  if (!json || !json->is_object() || !json->contains("data") || !(*json)["data"].is_array()) {
    return Fail(unreadableListing(providerName_));
  }
  std::vector<models::ProviderModel> out;
  for (const auto& entry : (*json)["data"]) {
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) {
      std::string id = entry["id"].get<std::string>();
      // No separate display name is read from the listing, so the id fills both places.
      out.push_back({id, id});
    }
  }
  return out;
}

Result<std::string> OpenAICompatibleAdapter::Generate(const models::AdapterGenerateRequest& request,
                                                      std::stop_token stop,
                                                      const httpclient::Progress& progress) const {
  RILLO_TRY(requireKey(request.APIKey));
  // From its own declaration on, the local `base` hides the method of that name, hence `this->`.
  auto base = RILLO_TRY(this->base(request.BaseURL));
  auto reply = httpclient::PostJSON(base + std::string(kDraftPath), headers(request.APIKey),
                                    requestBody(request), std::move(stop), progress);
  if (!reply) {
    return Fail(failureAt(reply.error(), base, kDraftPath, request.APIKey, request.BaseURL));
  }
  auto text = readReply(*reply, providerName_);
  // A reply that arrived but was empty or unreadable also gets the address, since a wrong endpoint
  // can answer with something that is no draft.
  if (!text) {
    return Fail(failureAt(text.error(), base, kDraftPath, request.APIKey, request.BaseURL));
  }
  return text;
}

Result<StreamedText>
OpenAICompatibleAdapter::GenerateStream(const models::AdapterGenerateRequest& request,
                                        const TextSink& onText, std::stop_token stop,
                                        const httpclient::Progress& progress) const {
  RILLO_TRY(requireKey(request.APIKey));
  auto base = RILLO_TRY(this->base(request.BaseURL));
  Json body = requestBody(request);
  body["stream"] = true;
  // The lambdas copy this view, not the text, which stays valid as long as the adapter does.
  const std::string_view name = providerName_;
  // Two readers go in: readChunk takes one event at a time, readReply a whole reply in the form
  // Generate reads.
  auto streamed = StreamDraft(
      base + std::string(kDraftPath), headers(request.APIKey), body, name,
      [name](const ServerSentEvent& event) { return readChunk(event, name); },
      [name](std::string_view reply) { return readReply(reply, name); }, onText, std::move(stop),
      progress);
  if (!streamed) {
    return Fail(failureAt(streamed.error(), base, kDraftPath, request.APIKey, request.BaseURL));
  }
  return streamed;
}

} // namespace rillo::providers
