#include "generate/service.hpp"

#include "config/store.hpp"
#include "generateerrors/generateerrors.hpp"
#include "history/store.hpp"
#include "output/output.hpp"
#include "personality/store.hpp"
#include "prompt/prompt.hpp"
#include "providers/adapter.hpp"
#include "providers/catalog.hpp"
#include "targets/targets.hpp"

#include <cstdio>

namespace rillo::generate {

Service::Service(std::shared_ptr<config::Store> configStore,
                 std::shared_ptr<personality::Store> personalityStore)
    : configStore_(std::move(configStore)), personalityStore_(std::move(personalityStore)) {}

Service& Service::WithHistory(std::shared_ptr<history::Store> historyStore) {
  std::lock_guard lock(historyMu_);
  historyStore_ = std::move(historyStore);
  return *this;
}

std::shared_ptr<history::Store> Service::history() const {
  std::lock_guard lock(historyMu_);
  return historyStore_;
}

Result<models::GenerateResult> Service::Draft(const models::GenerateRequest& request) const {
  auto cfg = configStore_->Get();
  if (!cfg) {
    return Fail(cfg.error());
  }
  const config::ResolvedPersona persona = config::ResolveActivePersona(*cfg);
  if (!persona.Found) {
    // Worded as for a persona without a fingerprint, so the user is sent to the
    // page where personas are made.
    return Fail(prompt::ValidatePersonality("", "").error());
  }
  auto fingerprint = personalityStore_->Read(persona.ID);
  if (!fingerprint) {
    return Fail(fingerprint.error());
  }
  // The fingerprint is checked before the input, so an unusable fingerprint is
  // what the user hears about first.
  auto systemPrompt =
      prompt::BuildSystemPrompt(*fingerprint, persona.Name, request.Target, request.Tone);
  if (!systemPrompt) {
    return Fail(systemPrompt.error());
  }
  auto userPrompt = targets::BuildUserMessage(request.UserInput);
  if (!userPrompt) {
    return Fail(userPrompt.error());
  }
  auto provider = providers::GetProviderInfo(cfg->ActiveProvider);
  if (!provider) {
    return Fail(provider.error());
  }
  models::ProviderSettings settings;
  if (auto it = cfg->Providers.find(provider->ID); it != cfg->Providers.end()) {
    settings = it->second;
  }
  auto adapter = providers::GetAdapter(provider->ID);
  if (!adapter) {
    return Fail(adapter.error());
  }
  auto reply = (*adapter)->Generate(models::AdapterGenerateRequest{
      std::move(*systemPrompt), std::move(*userPrompt), settings.APIKey, settings.Model,
      request.Target.str(), settings.BaseURL});
  if (!reply) {
    return Fail(generateerrors::FormatGenerateError(reply.error(), provider->Name));
  }
  std::string text = output::Normalize(*reply, request.Target);
  record(request, text, history::Origin{provider->ID, settings.Model, persona.ID, persona.Name});
  return models::GenerateResult{std::move(text)};
}

void Service::record(const models::GenerateRequest& request, const std::string& text,
                     const history::Origin& origin) const {
  auto store = history();
  if (!store) {
    return;
  }
  if (auto ok = store->Record(request, text, origin); !ok) {
    // A draft the user already has is worth more than its history row.
    std::fputs(("history: record failed: " + ok.error().message() + "\n").c_str(), stderr);
  }
}

std::shared_ptr<Service> NewService(std::shared_ptr<config::Store> configStore,
                                    std::shared_ptr<personality::Store> personalityStore) {
  return std::make_shared<Service>(std::move(configStore), std::move(personalityStore));
}

} // namespace rillo::generate
