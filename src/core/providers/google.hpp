#pragma once
// Google's Gemini API: GET /v1beta/models to test a key, POST
// /v1beta/models/<model>:generateContent to draft, with "x-goog-api-key".

#include "providers/adapter.hpp"

namespace rillo::providers {

inline constexpr std::string_view kGoogleHost = "https://generativelanguage.googleapis.com";

class GoogleAdapter final : public Adapter {
public:
  Result<std::string> Generate(const models::AdapterGenerateRequest& request, std::stop_token stop,
                               const httpclient::Progress& progress) const override;
  Result<StreamedText> GenerateStream(const models::AdapterGenerateRequest& request,
                                      const TextSink& onText, std::stop_token stop,
                                      const httpclient::Progress& progress) const override;
  models::ProviderID ID() const override { return models::ProviderID("google"); }
  Status PingAt(const std::string& apiKey, const std::string& baseURL,
                std::stop_token stop) const override;
  Result<std::vector<models::ProviderModel>> ListModels(const std::string& apiKey,
                                                        const std::string& baseURL,
                                                        std::stop_token stop) const override;
};

} // namespace rillo::providers
