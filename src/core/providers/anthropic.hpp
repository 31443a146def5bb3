#pragma once
// Anthropic's Messages API: GET /v1/models to test a key, POST /v1/messages to
// draft, with "x-api-key" and "anthropic-version: 2023-06-01".

#include "providers/adapter.hpp"

namespace rillo::providers {

inline constexpr std::string_view kAnthropicHost = "https://api.anthropic.com";

class AnthropicAdapter final : public Adapter {
public:
  Result<std::string> Generate(const models::AdapterGenerateRequest& request, std::stop_token stop,
                               const httpclient::Progress& progress) const override;
  Result<StreamedText> GenerateStream(const models::AdapterGenerateRequest& request,
                                      const TextSink& onText, std::stop_token stop,
                                      const httpclient::Progress& progress) const override;
  models::ProviderID ID() const override { return models::ProviderID("anthropic"); }
  Status PingAt(const std::string& apiKey, const std::string& baseURL,
                std::stop_token stop) const override;
  Result<std::vector<models::ProviderModel>> ListModels(const std::string& apiKey,
                                                        const std::string& baseURL,
                                                        std::stop_token stop) const override;
};

} // namespace rillo::providers
