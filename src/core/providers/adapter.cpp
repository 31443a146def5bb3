#include "providers/adapter.hpp"

#include "errors/try.hpp"
#include "providers/anthropic.hpp"
#include "providers/catalog.hpp"
#include "providers/google.hpp"
#include "providers/httpclient/humanize.hpp"
#include "providers/openai_compatible.hpp"
#include "providers/sse.hpp"
#include "unicode/unicode.hpp"

namespace rillo::providers {

using models::ProviderID;

const std::vector<const Adapter*>& Adapters() {
  // Never destroyed: drafts on other threads may still use them while the process exits.
  static const auto* adapters = new std::vector<const Adapter*>{
      new OpenAICompatibleAdapter(ProviderID("openai"), "https://api.openai.com/v1", "OpenAI"),
      new AnthropicAdapter(),
      new OpenAICompatibleAdapter(ProviderID("xai"), "https://api.x.ai/v1", "xAI"),
      new GoogleAdapter(),
      new OpenAICompatibleAdapter(ProviderID("kimi"), "https://api.moonshot.ai/v1", "Kimi"),
      new OpenAICompatibleAdapter(ProviderID("qwen"),
                                  "https://dashscope-intl.aliyuncs.com/compatible-mode/v1", "Qwen"),
      new OpenAICompatibleAdapter(ProviderID("deepseek"), "https://api.deepseek.com", "DeepSeek"),
      new OpenAICompatibleAdapter(ProviderID("custom"), "", "Custom (OpenAI-compatible)"),
  };
  return *adapters;
}

Result<const Adapter*> GetAdapter(const ProviderID& id) {
  for (const Adapter* adapter : Adapters()) {
    if (adapter->ID() == id) {
      return adapter;
    }
  }
  return Fail("no adapter registered for provider: " + id.str(), ErrorKind::InvalidArgument);
}

Result<ActiveProvider> ResolveActive(const models::AppConfig& config) {
  auto info = RILLO_TRY(GetProviderInfo(config.ActiveProvider));
  const Adapter* adapter = RILLO_TRY(GetAdapter(info.ID));
  ActiveProvider active{info, {}, adapter};
  if (auto it = config.Providers.find(info.ID); it != config.Providers.end()) {
    active.Settings = it->second;
  }
  return active;
}

Error NotConfiguredError(std::string message) {
  return Error(std::move(message), ErrorKind::NotConfigured);
}

bool IsNotConfigured(const Error& error) {
  return error.Is(ErrorKind::NotConfigured);
}

Status RequireAPIKey(std::string_view apiKey, std::string_view providerName) {
  if (unicode::IsBlank(apiKey)) {
    return Fail(NotConfiguredError("add your " + std::string(providerName) +
                                   " API key in Settings → AI model"));
  }
  return {};
}

Status PingListing(const std::string& apiKey, std::string_view providerName,
                   const Result<std::string>& base, std::string_view path,
                   const httpclient::Headers& headers, std::stop_token stop) {
  if (auto ok = RequireAPIKey(apiKey, providerName); !ok) {
    return ok;
  }
  RILLO_TRY(FetchListing(base, path, headers, std::move(stop)));
  return {};
}

Result<std::string> FetchListing(const Result<std::string>& base, std::string_view path,
                                 const httpclient::Headers& headers, std::stop_token stop) {
  if (!base) {
    return Fail(base.error());
  }
  return httpclient::GetJSON(*base + std::string(path), headers, std::move(stop));
}

Result<StreamedText> StreamDraft(const std::string& url, const httpclient::Headers& headers,
                                 const jsonio::Json& body, std::string_view providerName,
                                 const StepDecoder& decode, const ReplyDecoder& whole,
                                 const TextSink& onText, std::stop_token stop,
                                 const httpclient::Progress& progress) {
  StreamedText out;
  bool finished = false;
  std::optional<Error> streamError;
  // A reply opening with "{" or "[" is one JSON body, not events.
  enum class Form { Unknown, Events, Whole } form = Form::Unknown;
  // The whole body until the first event: a reply without any event (a page
  // of HTML, say) is read as Generate reads it, for today's error.
  std::string wholeBody;
  bool sawEvent = false;
  EventReader reader;
  const auto onEvent = [&](const ServerSentEvent& event) {
    sawEvent = true;
    wholeBody.clear();
    auto step = decode(event);
    if (!step) {
      streamError = step.error();
      return false;
    }
    if (!step->text.empty()) {
      out.text += step->text;
      onText(step->text);
    }
    finished = finished || step->finished;
    return !step->last;
  };
  const auto onBody = [&](std::string_view bytes) {
    if (form == Form::Unknown) {
      const std::size_t first = bytes.find_first_not_of(" \t\r\n");
      if (first != std::string_view::npos) {
        form = bytes[first] == '{' || bytes[first] == '[' ? Form::Whole : Form::Events;
      }
    }
    if (form != Form::Events || !sawEvent) {
      wholeBody.append(bytes);
    }
    return form != Form::Events || reader.Feed(bytes, onEvent);
  };
  auto sent = httpclient::PostJSONStream(url, headers, body, onBody, stop, progress);
  if (sent && !sawEvent) {
    if (unicode::IsBlank(wholeBody)) {
      return Fail(httpclient::EmptyResponseError());
    }
    auto text = RILLO_TRY(whole(wholeBody));
    onText(text);
    out.text = std::move(text);
    return out;
  }
  if (!(sent && finished && !streamError) && stop.stop_requested()) {
    out.end = StreamEnd::Stopped;
    return out;
  }
  if (!sent || streamError) {
    Error cause = sent ? *streamError : sent.error();
    if (out.text.empty()) {
      return Fail(cause);
    }
    out.end = StreamEnd::CutOff;
    out.cause = std::move(cause);
    return out;
  }
  if (!finished) {
    if (out.text.empty()) {
      return Fail(httpclient::ExtractAssistantText("", providerName).error());
    }
    out.end = StreamEnd::CutOff;
    out.cause = Error(std::string(kStreamUnfinished), ErrorKind::Unfinished);
    return out;
  }
  auto text = RILLO_TRY(httpclient::ExtractAssistantText(out.text, providerName));
  out.text = std::move(text);
  return out;
}

Error AtAddress(Error error, std::string_view base, bool own, std::string_view path, bool keySent) {
  if (!own) {
    return error;
  }
  auto sentence = httpclient::OwnServerSentence(error, {base, path, keySent});
  if (!sentence) {
    return error;
  }
  Error worded(std::move(*sentence), error.kind());
  worded.MarkWorded().SetReply(error.httpStatus(), error.retryAfter());
  return worded;
}

Error unreadableListing(std::string_view providerName) {
  Error error(std::string(providerName) + " returned a model list that could not be read",
              ErrorKind::Parse);
  return error.MarkWorded();
}

} // namespace rillo::providers
