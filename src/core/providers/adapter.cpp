#include "providers/adapter.hpp"

#include "providers/anthropic.hpp"
#include "providers/google.hpp"
#include "providers/openai_compatible.hpp"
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
                   const httpclient::Headers& headers) {
  if (auto ok = RequireAPIKey(apiKey, providerName); !ok) {
    return ok;
  }
  if (auto reply = FetchListing(base, path, headers); !reply) {
    return Fail(reply.error());
  }
  return {};
}

Result<std::string> FetchListing(const Result<std::string>& base, std::string_view path,
                                 const httpclient::Headers& headers) {
  if (!base) {
    return Fail(base.error());
  }
  return httpclient::GetJSON(*base + std::string(path), headers);
}

Error unreadableListing(std::string_view providerName) {
  return Error(std::string(providerName) + " returned a model list that could not be read",
               ErrorKind::AlreadyHuman);
}

} // namespace rillo::providers
