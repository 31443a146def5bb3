#include "tools.hpp"

#include "providers/catalog.hpp"
#include "targets/targets.hpp"
#include "tones/tones.hpp"
#include "unicode/unicode.hpp"

namespace rillo::mcpserver {

namespace {

using models::AppConfig;
using models::ProviderID;

std::string trimmed(std::string_view text) {
  return std::string(unicode::Trim(text));
}

// The active provider of `cfg` and the model stored for it (empty when none).
configureProviderResult describeActiveProvider(const AppConfig& cfg, std::string message) {
  configureProviderResult result;
  result.ActiveProvider = cfg.ActiveProvider.str();
  if (auto it = cfg.Providers.find(cfg.ActiveProvider); it != cfg.Providers.end()) {
    result.ActiveModel = it->second.Model;
  }
  result.Message = std::move(message);
  return result;
}

ToolResult listTargets(const NoArgs&) {
  std::vector<targetEntry> entries;
  for (const auto& target : targets::List()) {
    entries.push_back({target.ID.str(), target.Label, target.Description});
  }
  return jsonToolResult(entries);
}

ToolResult listTones(const NoArgs&) {
  std::vector<toneEntry> entries;
  for (const auto& tone : tones::ListActive()) {
    entries.push_back({tone.ID.str(), tone.Label});
  }
  return jsonToolResult(entries);
}

ToolResult listProviders(const NoArgs&) {
  std::vector<providerEntry> entries = providers::ListProviders();
  return jsonToolResult(entries);
}

ToolResult handleConfigureProvider(Backend& backend, const configureProviderArgs& args) {
  auto id = parseProviderID(args.ProviderID);
  if (!id) {
    return errorResult(id.error().message());
  }
  std::string key = trimmed(args.APIKey);
  if (key.empty()) {
    return errorResult("apiKey is required.");
  }
  std::string model = trimmed(args.Model.value_or(""));
  if (model.empty()) {
    if (auto info = providers::GetProviderInfo(*id)) {
      model = info->DefaultModel;
    }
  }
  models::AppConfigUpdate update;
  update.Providers.emplace();
  (*update.Providers)[*id] = models::PartialProviderSettingsUpdate{key, model};
  if (args.SetActive.value_or(true)) {
    update.ActiveProvider = *id;
  }
  auto saved = backend.Config->Save(update);
  if (!saved) {
    return errorResult("Could not save provider settings.");
  }
  return jsonToolResult(describeActiveProvider(
      *saved, "Provider credentials saved locally. API key is not returned."));
}

ToolResult handleSetActiveProvider(Backend& backend, const setActiveProviderArgs& args) {
  auto id = parseProviderID(args.ProviderID);
  if (!id) {
    return errorResult(id.error().message());
  }
  auto cfg = backend.Config->Get();
  if (!cfg) {
    return errorResult("Could not read config.");
  }
  auto settings = cfg->Providers.find(*id);
  if (settings == cfg->Providers.end() || unicode::IsBlank(settings->second.APIKey)) {
    return errorResult("Provider " + unicode::Quote(id->str()) +
                       " has no API key. Call rillo_configure_provider first.");
  }
  models::AppConfigUpdate update;
  update.ActiveProvider = *id;
  auto saved = backend.Config->Save(update);
  if (!saved) {
    return errorResult("Could not set active provider.");
  }
  return jsonToolResult(describeActiveProvider(*saved, "Active provider updated."));
}

} // namespace

Backend NewBackend(std::shared_ptr<config::Store> config) {
  return Backend{std::move(config)};
}

Result<ProviderID> parseProviderID(std::string_view text) {
  ProviderID id(trimmed(text));
  if (!providers::IsKnownProvider(id)) {
    return Fail("unknown providerId " + unicode::Quote(text) +
                    ". Call rillo_list_providers for valid values.",
                ErrorKind::InvalidArgument);
  }
  return id;
}

void registerTools(Server& server, Backend& backend) {
  server.AddTool(MakeTool<NoArgs>("rillo_list_targets",
                                  "List active Tessaly Rillo target types (email, social post, "
                                  "thread reply, message reply).",
                                  listTargets));
  server.AddTool(MakeTool<NoArgs>(
      "rillo_list_tones", "List Tessaly Rillo tone options for rillo_generate.", listTones));
  server.AddTool(MakeTool<NoArgs>("rillo_list_providers",
                                  "List supported AI providers and models (no API keys). Use "
                                  "rillo_configure_provider to save credentials.",
                                  listProviders));
  server.AddTool(MakeTool<configureProviderArgs>(
      "rillo_configure_provider",
      "Save API key and model for a provider. By default sets it as the active provider. API keys "
      "are stored locally and never returned.",
      [&backend](const configureProviderArgs& args) {
        return handleConfigureProvider(backend, args);
      }));
  server.AddTool(MakeTool<setActiveProviderArgs>(
      "rillo_set_active_provider",
      "Switch the active AI provider without changing stored API keys. Provider must already be "
      "configured.",
      [&backend](const setActiveProviderArgs& args) {
        return handleSetActiveProvider(backend, args);
      }));
}

} // namespace rillo::mcpserver
