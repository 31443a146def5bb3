#pragma once
// The Chat Completions form shared by OpenAI, xAI, Kimi, Qwen, DeepSeek and a
// server of the user's own:
// GET <base>/models to test a key, POST <base>/chat/completions to draft, with
// "Authorization: Bearer <key>".

#include "providers/adapter.hpp"

namespace rillo::providers {

class OpenAICompatibleAdapter final : public Adapter {
public:
  // `baseURL`: scheme, host and the provider's path, no trailing slash. Empty
  // for a server of the user's own: its endpoint must be saved (or given by
  // the variable) and the API key may be empty, in which case none is sent.
  OpenAICompatibleAdapter(models::ProviderID id, std::string baseURL, std::string providerName);

  Result<std::string> Generate(const models::AdapterGenerateRequest& request, std::stop_token stop,
                               const httpclient::Progress& progress) const override;
  Result<StreamedText> GenerateStream(const models::AdapterGenerateRequest& request,
                                      const TextSink& onText, std::stop_token stop,
                                      const httpclient::Progress& progress) const override;
  models::ProviderID ID() const override { return id_; }
  Status PingAt(const std::string& apiKey, const std::string& baseURL,
                std::stop_token stop) const override;
  Result<std::vector<models::ProviderModel>> ListModels(const std::string& apiKey,
                                                        const std::string& baseURL,
                                                        std::stop_token stop) const override;

  const std::string& baseURL() const { return baseURL_; }
  const std::string& providerName() const { return providerName_; }

private:
  Result<std::string> base(const std::string& configured) const;
  httpclient::Headers headers(const std::string& apiKey) const;
  Status requireKey(const std::string& apiKey) const;
  // The failure of a request to `base` + `path`, worded with the address for
  // a server the user set up: this adapter serves `custom`, or `configured`
  // (the saved endpoint) is set.
  Error failureAt(Error error, const std::string& base, std::string_view path,
                  const std::string& apiKey, const std::string& configured) const;

  models::ProviderID id_;
  std::string baseURL_;
  std::string providerName_;
};

} // namespace rillo::providers
