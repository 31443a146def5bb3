#include "providers/httpclient/humanize.hpp"

#include "unicode/unicode.hpp"

#include <optional>

namespace rillo::providers::httpclient {

namespace {

using jsonio::Json;

// Longest provider message shown to the user as it stands.
constexpr std::size_t kMaxShownMessage = 160;

// Error bodies are read as fixed shapes: a shape is read only when the whole
// text decodes into it, so a member of another JSON type makes it fail.
bool stringOrAbsent(const Json* member) {
  return member == nullptr || member->is_null() || member->is_string();
}

std::string stringOf(const Json* member) {
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

bool objectOrNull(const Json& value) {
  return value.is_object() || value.is_null();
}

// {"error": <any>, "message": "..."}
struct Envelope {
  const Json* error = nullptr;
  std::string message;
};

std::optional<Envelope> readEnvelope(const Json& value) {
  if (!objectOrNull(value)) {
    return std::nullopt;
  }
  const Json* message = jsonio::Find(value, "message");
  if (!stringOrAbsent(message)) {
    return std::nullopt;
  }
  return Envelope{jsonio::Find(value, "error"), stringOf(message)};
}

// {"message": "...", "code": "..."}
std::optional<std::string> readErrorObject(const Json& value) {
  if (!objectOrNull(value)) {
    return std::nullopt;
  }
  const Json* message = jsonio::Find(value, "message");
  if (!stringOrAbsent(message) || !stringOrAbsent(jsonio::Find(value, "code"))) {
    return std::nullopt;
  }
  return stringOf(message);
}

// {"error": {"message": "..."} or null, "type": "...", "message": "..."}
struct NestedEnvelope {
  std::optional<std::string> errorMessage; // empty when `error` is absent or null
  std::string message;
};

std::optional<NestedEnvelope> readNestedEnvelope(const Json& value) {
  if (!objectOrNull(value)) {
    return std::nullopt;
  }
  const Json* message = jsonio::Find(value, "message");
  if (!stringOrAbsent(message) || !stringOrAbsent(jsonio::Find(value, "type"))) {
    return std::nullopt;
  }
  NestedEnvelope out{std::nullopt, stringOf(message)};
  const Json* error = jsonio::Find(value, "error");
  if (error != nullptr && !error->is_null()) {
    if (!error->is_object()) {
      return std::nullopt;
    }
    const Json* inner = jsonio::Find(*error, "message");
    if (!stringOrAbsent(inner)) {
      return std::nullopt;
    }
    out.errorMessage = stringOf(inner);
  }
  return out;
}

std::optional<Json> parse(std::string_view text) {
  auto parsed = jsonio::Parse(text);
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

bool looksLikeJSON(std::string_view text) {
  std::string_view trimmed = unicode::Trim(text);
  return !trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[');
}

std::string parseErrorField(const Json* raw) {
  if (raw == nullptr || raw->is_null()) {
    return "";
  }
  if (raw->is_string()) {
    return std::string(unicode::Trim(raw->get<std::string>()));
  }
  if (auto message = readErrorObject(*raw); message && !message->empty()) {
    return *message;
  }
  return "";
}

std::string parseErrorMessage(std::string_view body, long status) {
  if (auto json = parse(body)) {
    if (auto envelope = readEnvelope(*json)) {
      if (std::string fromError = parseErrorField(envelope->error); !fromError.empty()) {
        return fromError;
      }
      if (!envelope->message.empty()) {
        return envelope->message;
      }
    }
  }
  if (std::string_view trimmed = unicode::Trim(body); !trimmed.empty()) {
    return std::string(trimmed);
  }
  return "request failed with status " + std::to_string(status);
}

std::string ExtractAPIMessage(std::string_view text) {
  std::string_view trimmed = unicode::Trim(text);
  if (trimmed.empty()) {
    return "";
  }
  if (looksLikeJSON(trimmed)) {
    std::string message = parseErrorMessage(trimmed, 0);
    if (!message.empty() && message != trimmed && !looksLikeJSON(message)) {
      return message;
    }
    if (auto json = parse(trimmed)) {
      if (auto nested = readNestedEnvelope(*json)) {
        if (nested->errorMessage && !nested->errorMessage->empty()) {
          return *nested->errorMessage;
        }
        if (!nested->message.empty()) {
          return nested->message;
        }
      }
    }
  }
  return std::string(trimmed);
}

std::string ProviderAPILabel(std::string_view providerName) {
  std::string_view name = unicode::Trim(providerName);
  if (name.empty()) {
    return "API";
  }
  if (endsWith(unicode::ToLowerSimple(name), " api")) {
    return std::string(name);
  }
  return std::string(name) + " API";
}

std::string HumanizeProviderMessage(std::string_view message, std::string_view providerName) {
  const std::string label = ProviderAPILabel(providerName);
  std::string_view trimmed = unicode::Trim(message);
  if (trimmed.empty()) {
    return "Cannot reach " + label + " right now.";
  }
  if (trimmed == kNetworkError) {
    return "Cannot reach " + label + ". Check your internet connection.";
  }
  if (trimmed == kStreamTooLong) {
    return label + " took too long to reply. Try again, or ask for something shorter.";
  }
  const std::string extracted = ExtractAPIMessage(message);
  const std::string lower = unicode::ToLowerSimple(extracted);
  // Plain substring tests, in this order: a key problem outranks a rate limit,
  // and both outrank a server fault.
  if (containsAny(lower, {"unauthorized", "invalid api key", "incorrect api key", "authentication",
                          "permission", "forbidden", "401", "403"})) {
    return label + " rejected the API key. Update it in Settings → AI model.";
  }
  if (containsAny(lower, {"429", "rate limit", "too many requests"})) {
    return label + " rate limit reached. Wait a moment and try again.";
  }
  if (containsAny(lower, {"500", "502", "503", "504", "server error", "overloaded", "capacity"})) {
    return label + " is temporarily unavailable. Try again in a few minutes.";
  }
  if (!extracted.empty() && !looksLikeJSON(extracted) && extracted.size() <= kMaxShownMessage) {
    return label + ": " + extracted;
  }
  return "Cannot reach " + label + " right now.";
}

Result<std::string> ExtractAssistantText(std::string_view text, std::string_view providerName) {
  std::string_view trimmed = unicode::Trim(text);
  if (trimmed.empty()) {
    return Fail(std::string(providerName) + " returned an empty response");
  }
  return std::string(trimmed);
}

} // namespace rillo::providers::httpclient
