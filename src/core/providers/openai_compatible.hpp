#pragma once
// The Chat Completions form shared by OpenAI, xAI, Kimi, Qwen and DeepSeek:
// GET <base>/models to test a key, POST <base>/chat/completions to draft, with
// "Authorization: Bearer <key>".

#include "providers/adapter.hpp"

namespace rillo::providers {

class OpenAICompatibleAdapter final : public Adapter {
public:
  // `baseURL`: scheme, host and the provider's path, no trailing slash.
  OpenAICompatibleAdapter(models::ProviderID id, std::string baseURL, std::string providerName);

  Result<std::string> Generate(const models::AdapterGenerateRequest& request) const override;
  models::ProviderID ID() const override { return id_; }
  Status Ping(const std::string& apiKey) const override;

  const std::string& baseURL() const { return baseURL_; }
  const std::string& providerName() const { return providerName_; }

private:
  models::ProviderID id_;
  std::string baseURL_;
  std::string providerName_;
};

} // namespace rillo::providers
