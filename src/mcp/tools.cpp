#include "tools.hpp"

#include "mask.hpp"
#include "personality/persona.hpp"
#include "prompt/prompt.hpp"
#include "providers/base_url.hpp"
#include "providers/catalog.hpp"
#include "providers/health.hpp"
#include "samples/samples.hpp"
#include "targets/targets.hpp"
#include "tones/tones.hpp"
#include "unicode/unicode.hpp"
#include "voice/habits.hpp"
#include "voice/language.hpp"
#include "voice/learn.hpp"

#include <optional>

namespace rillo::mcpserver {

namespace {

using models::AppConfig;
using models::PersonaDef;
using models::ProviderID;

// The answers that are plain objects: keys in byte order.
using PlainObject = std::map<std::string, Json>;

std::string trimmed(std::string_view text) {
  return std::string(unicode::Trim(text));
}

// The model stored for the configuration's active provider; empty when none.
std::string activeModel(const AppConfig& cfg) {
  auto it = cfg.Providers.find(cfg.ActiveProvider);
  return it == cfg.Providers.end() ? std::string() : it->second.Model;
}

// The active provider of `cfg` and the model stored for it, with `message`.
configureProviderResult describeActiveProvider(const AppConfig& cfg, std::string message) {
  return configureProviderResult{cfg.ActiveProvider.str(), activeModel(cfg), std::move(message)};
}

// The first persona whose id is exactly `id`.
std::optional<PersonaDef> personaByID(const AppConfig& cfg, std::string_view id) {
  for (const auto& persona : cfg.Personas) {
    if (persona.ID == id) {
      return persona;
    }
  }
  return std::nullopt;
}

// The fingerprint state of the active persona; empty when there is none.
Result<models::PersonalityState> activePersonaState(Backend& backend,
                                                    const models::AppConfig& cfg) {
  auto active = config::ResolveActivePersona(cfg);
  if (!active.Found) {
    return models::PersonalityState{};
  }
  return backend.Personality->GetState(active.ID, active.Name);
}

// Saves `content` as the fingerprint of the persona named `name`: where it
// went (path, persona, personaId), else the tool's error.
tl::expected<PlainObject, ToolResult>
saveFingerprint(Backend& backend, std::string_view name, const std::string& content,
                std::optional<std::string_view> habits = std::nullopt) {
  // Without a name: the active persona (made when there is none). With one:
  // that persona, else a new one; it becomes the active persona.
  auto persona = backend.Config->SaveFingerprint(name, content, *backend.Personality, habits);
  if (!persona) {
    // Refusals (bad name, slot limit) and the busy lock are sentences of their
    // own; file trouble keeps the tool's one wording.
    const auto& error = persona.error();
    const bool own = error.Is(ErrorKind::InvalidArgument) || error.Is(ErrorKind::Busy) ||
                     error.Is(ErrorKind::Parse);
    return tl::unexpected(
        errorResult(own ? error.message() : "Could not save communication fingerprint."));
  }
  return PlainObject{
      {"path", backend.Personality->Path(persona->ID)},
      {"persona", persona->Name},
      {"personaId", persona->ID},
  };
}

ToolResult handleSavePersonality(Backend& backend, const savePersonalityArgs& args) {
  const std::string content = trimmed(args.Content);
  if (content.empty()) {
    return errorResult("content is required.");
  }
  auto saved = saveFingerprint(backend, args.Name.value_or(""), content);
  if (!saved) {
    return saved.error();
  }
  (*saved)["saved"] = true;
  return jsonToolResult(*saved);
}

ToolResult handleListPersonas(Backend& backend, const NoArgs&) {
  auto entries = backend.Config->ListPersonaEntries(*backend.Personality);
  if (!entries) {
    return errorResult("Could not read persona fingerprint.");
  }
  return structuredToolResult(listPersonasResult{std::move(*entries)});
}

ToolResult handleSetActivePersona(Backend& backend, const setActivePersonaArgs& args) {
  const std::string id = trimmed(args.PersonaID);
  if (id.empty()) {
    return errorResult("personaId is required.");
  }
  auto cfg = backend.Config->Get();
  if (!cfg) {
    return errorResult("Could not read config.");
  }
  if (!personaByID(*cfg, id)) {
    return errorResult("persona not found.");
  }
  auto activated = backend.Config->SetActivePersonaID(id);
  if (!activated) {
    return errorResult(activated.error().message());
  }
  const std::string name = personaByID(*activated, id).value_or(PersonaDef{}).Name;
  auto state = backend.Personality->GetState(id, name);
  if (!state) {
    return errorResult("Could not read communication fingerprint.");
  }
  return jsonToolResult(PlainObject{
      {"activePersonaId", id},
      {"activePersonaName", name},
      {"personalityReady", state->Ready},
  });
}

ToolResult handleDeletePersona(Backend& backend, const deletePersonaArgs& args) {
  const std::string id = trimmed(args.PersonaID);
  if (id.empty()) {
    return errorResult("personaId is required.");
  }
  auto cfg = backend.Config->DeletePersona(id, *backend.Personality);
  if (!cfg) {
    return errorResult(cfg.error().message());
  }
  const std::string active = config::ActivePersonaID(*cfg);
  return jsonToolResult(PlainObject{
      {"activePersonaId", active},
      {"activePersonaName", personaByID(*cfg, active).value_or(PersonaDef{}).Name},
      {"deleted", true},
  });
}

ToolResult handleRenamePersona(Backend& backend, const renamePersonaArgs& args) {
  const std::string id = trimmed(args.PersonaID);
  if (id.empty()) {
    return errorResult("personaId is required.");
  }
  const std::string name = trimmed(args.Name);
  if (name.empty()) {
    return errorResult("name is required.");
  }
  auto cfg = backend.Config->RenamePersona(id, name);
  if (!cfg) {
    return errorResult(cfg.error().message());
  }
  return jsonToolResult(PlainObject{
      {"persona", personaByID(*cfg, id).value_or(PersonaDef{}).Name},
      {"personaId", id},
      {"renamed", true},
  });
}

// Shorter strings are no provider's key, and hiding them would garble the text.
constexpr std::size_t kShortestHiddenKey = 8;

// `message` with the active provider's stored key hidden: a provider may quote
// the key it was sent, in an error text (a draft's or the connection check's)
// or in the draft itself, and answers never carry a key.
std::string withoutActiveKey(const models::AppConfig& cfg, std::string message) {
  auto settings = cfg.Providers.find(cfg.ActiveProvider);
  if (settings == cfg.Providers.end()) {
    return message;
  }
  const std::string key = trimmed(settings->second.APIKey);
  if (key.size() < kShortestHiddenKey) {
    return message;
  }
  return HideSecret(message, key, "[API key hidden]");
}

// Checks in this order and answers only the first problem: the input, the
// target, the tone, the configuration, the fingerprint; then drafts.
ToolResult handleGenerate(Backend& backend, const generateArgs& args, const CallContext& call) {
  const std::string input = trimmed(args.UserInput);
  if (input.empty()) {
    return errorResult("userInput is required.");
  }
  // Ids are taken exactly as sent: " email" is not a target.
  const models::TargetID target(args.TargetID);
  if (!targets::Get(target)) {
    return errorResult("unknown targetId " + unicode::Quote(args.TargetID) +
                       ". Call rillo_list_targets for valid values.");
  }
  const std::string toneText = args.ToneID.value_or("");
  const models::ToneID tone(toneText.empty() ? std::string(tones::kDefaultTone) : toneText);
  if (!tones::Get(tone)) {
    return errorResult("unknown toneId " + unicode::Quote(toneText) +
                       ". Call rillo_list_tones for supported values.");
  }
  auto cfg = backend.Config->Get();
  if (!cfg) {
    return errorResult("Could not read config.");
  }
  auto state = activePersonaState(backend, *cfg);
  if (!state) {
    return errorResult("Could not read communication fingerprint.");
  }
  if (!state->Ready) {
    return errorResult("Active communication fingerprint is not ready. Call "
                       "rillo_save_personality or set it in Tessaly Rillo → Settings.");
  }
  const std::string previous = args.PreviousDraft.value_or("");
  const std::string instruction = args.Instruction.value_or("");
  if (unicode::IsBlank(previous) != unicode::IsBlank(instruction)) {
    return errorResult(unicode::IsBlank(previous) ? "previousDraft is required with instruction."
                                                  : "instruction is required with previousDraft.");
  }
  if (unicode::CodePointCount(unicode::Trim(instruction)) > prompt::kMaxInstruction) {
    return errorResult("instruction is too long: keep it under 2,000 characters.");
  }
  // Streamed, so that a client with a progress token hears of each piece; the
  // answer is still the one finished text.
  auto draft = backend.Generate->DraftStream(
      models::GenerateRequest{target, tone, input, previous, instruction}, nullptr, call.stop,
      call.progress);
  if (!draft) {
    // The service already words its failures for the user, as the desktop
    // program shows them; wording them again would repeat the provider's label.
    // The key read above is the one the draft was sent with, unless it was
    // changed during the call.
    return errorResult(withoutActiveKey(*cfg, draft.error().message()));
  }
  switch (draft->State) {
  case generate::DraftState::Complete:
    break;
  case generate::DraftState::Stopped:
    // Only a cancelled or abandoned call is stopped; its answer is never sent.
    return errorResult("The draft was stopped.");
  case generate::DraftState::CutOff:
    return errorResult(withoutActiveKey(*cfg, draft->Message));
  }
  // The text item stays the draft alone, as clients have always read it.
  generateResult answer{withoutActiveKey(*cfg, std::move(draft->Text)), std::move(draft->Check)};
  ToolResult result = textResult(answer.Text);
  result.structured = jsonio::Encode(answer);
  return result;
}

// Measures the samples, asks the active provider for a fingerprint and, with
// apply, saves it as rillo_save_personality would. The samples stay in memory.
ToolResult handleLearnFingerprint(Backend& backend, const learnFingerprintArgs& args,
                                  const CallContext& call) {
  // The strings as one paste, so that the size limit counts them together and
  // blank ones are passed over.
  std::string pasted;
  for (const std::string& sample : args.Samples) {
    if (unicode::IsBlank(sample)) {
      continue;
    }
    if (!pasted.empty()) {
      pasted += "\n---\n";
    }
    pasted += sample;
  }
  auto read = samples::FromPaste(pasted, samples::Options{});
  if (!read) {
    return errorResult(read.error().message());
  }
  auto cfg = backend.Config->Get();
  if (!cfg) {
    return errorResult("Could not read config.");
  }
  auto learned = voice::Learn(*backend.Config, read->Messages, call.stop, call.progress);
  if (!learned) {
    return errorResult(withoutActiveKey(*cfg, learned.error().message()));
  }
  std::string fingerprint = withoutActiveKey(*cfg, std::move(learned->Fingerprint));
  PlainObject answer{
      {"fingerprint", fingerprint},
      {"messages", learned->Measured.Messages},
      {"noticed", learned->Noticed},
      {"saved", false},
      {"sentences", learned->Measured.Sentences},
      {"words", learned->Measured.Words},
  };
  if (!learned->CapNote.empty()) {
    answer["capNote"] = learned->CapNote;
  }
  if (const std::string language = voice::MainLanguage(learned->Measured); !language.empty()) {
    answer["language"] = std::string(voice::LanguageName(language));
  }
  if (!args.Apply.value_or(false)) {
    return jsonToolResult(answer);
  }
  // The habits measured go with the fingerprint, so that drafts can be checked.
  const std::string habits = voice::HabitsToJson(voice::HabitsFrom(learned->Measured));
  auto saved = saveFingerprint(backend, args.PersonaName.value_or(""), fingerprint, habits);
  if (!saved) {
    return saved.error();
  }
  answer.merge(*saved);
  answer["saved"] = true;
  return jsonToolResult(answer);
}

ToolResult buildStatus(Backend& backend, const NoArgs&, const CallContext& call) {
  auto cfg = backend.Config->Get();
  if (!cfg) {
    return errorResult(cfg.error().message());
  }
  // A persona whose fingerprint cannot be read (an id that names no file of
  // ours, a link, a folder) is reported; the provider is still checked.
  auto state = activePersonaState(backend, *cfg);
  std::optional<std::string> personaProblem;
  if (!state) {
    const auto active = config::ResolveActivePersona(*cfg);
    personaProblem = "The active persona " + unicode::Quote(active.Name) +
                     " cannot be used: " + state.error().message() +
                     ". Choose another with rillo_set_active_persona or in Tessaly Rillo "
                     "Settings.";
    state = models::PersonalityState{};
    state->PersonaID = active.ID;
    state->PersonaName = active.Name;
  }
  auto provider = providers::CheckActive(*cfg, call.stop);
  if (!provider) {
    return errorResult(withoutActiveKey(*cfg, provider.error().message()));
  }
  statusResult status;
  status.PersonalityReady = state->Ready;
  status.ProviderReady = provider->OK;
  status.ActivePersonaID = state->PersonaID;
  status.ActivePersonaName = state->PersonaName;
  status.ActiveProvider = cfg->ActiveProvider.str();
  status.ActiveModel = activeModel(*cfg);
  if (personaProblem) {
    status.Detail = *personaProblem;
  } else if (state->Ready) {
    status.Detail = provider->OK ? "" : withoutActiveKey(*cfg, provider->Detail);
  } else if (!unicode::IsBlank(state->Content)) {
    status.Detail = "Fingerprint template still default — edit placeholders in Tessaly Rillo "
                    "Settings or rillo_save_personality.";
  } else {
    status.Detail = "Fingerprint missing — add one in Tessaly Rillo Settings or "
                    "rillo_save_personality.";
  }
  return structuredToolResult(status);
}

ToolResult listTargets(const NoArgs&) {
  std::vector<targetEntry> entries;
  for (const auto& target : targets::List()) {
    entries.push_back({target.ID.str(), target.Label, target.Description});
  }
  return structuredToolResult(listTargetsResult{entries}, entries);
}

ToolResult listTones(const NoArgs&) {
  std::vector<toneEntry> entries;
  for (const auto& tone : tones::ListActive()) {
    entries.push_back({tone.ID.str(), tone.Label});
  }
  return structuredToolResult(listTonesResult{entries}, entries);
}

ToolResult listProviders(const NoArgs&) {
  std::vector<providerEntry> entries = providers::ListProviders();
  return structuredToolResult(listProvidersResult{entries}, entries);
}

// True when `given`, else the saved endpoint, or the base-URL variable says
// where the provider's requests go.
bool hasEndpoint(Backend& backend, const ProviderID& id, const std::optional<std::string>& given) {
  if (providers::BaseURLVariableSet(id)) {
    return true;
  }
  if (given) {
    return !unicode::IsBlank(*given);
  }
  auto cfg = backend.Config->Get();
  if (!cfg) {
    return true; // the save reports the unreadable file
  }
  auto entry = cfg->Providers.find(id);
  return entry != cfg->Providers.end() && !entry->second.BaseURL.empty();
}

ToolResult handleConfigureProvider(Backend& backend, const configureProviderArgs& args) {
  auto id = parseProviderID(args.ProviderID);
  if (!id) {
    return errorResult(id.error().message());
  }
  std::string key = trimmed(args.APIKey);
  if (key.empty() && !providers::APIKeyOptional(*id)) {
    return errorResult("apiKey is required.");
  }
  if (args.BaseURL) {
    if (auto ok = providers::EndpointProblem(*args.BaseURL); !ok) {
      return errorResult("baseUrl: " + ok.error().message());
    }
  }
  std::string model = trimmed(args.Model.value_or(""));
  if (model.empty()) {
    if (auto info = providers::GetProviderInfo(*id)) {
      model = info->DefaultModel;
    }
  }
  models::AppConfigUpdate update;
  update.Providers.emplace();
  (*update.Providers)[*id] = models::PartialProviderSettingsUpdate{key, model, args.BaseURL};
  if (args.SetActive.value_or(true)) {
    update.ActiveProvider = *id;
  }
  // A server of the user's own is reached only through its endpoint.
  if (providers::APIKeyOptional(*id) && !hasEndpoint(backend, *id, args.BaseURL)) {
    return errorResult("baseUrl is required for " + unicode::Quote(id->str()) + ".");
  }
  auto saved = backend.Config->Save(update);
  if (!saved) {
    // A refused model says which ones the provider serves; file trouble keeps
    // the tool's one wording.
    return errorResult(saved.error().Is(ErrorKind::InvalidArgument)
                           ? saved.error().message()
                           : "Could not save provider settings.");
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
  if (settings == cfg->Providers.end() ||
      (unicode::IsBlank(settings->second.APIKey) && !providers::APIKeyOptional(*id))) {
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

Backend NewBackend(std::shared_ptr<config::Store> config,
                   std::shared_ptr<personality::Store> personality,
                   std::shared_ptr<generate::Service> generate) {
  return Backend{std::move(config), std::move(personality), std::move(generate)};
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
  // What each tool does to the user's data and whether it leaves this computer.
  constexpr Behaviour lists{.readOnly = true, .idempotent = true};
  constexpr Behaviour drafts{.readOnly = true, .openWorld = true};
  constexpr Behaviour checks{.readOnly = true, .idempotent = true, .openWorld = true};
  constexpr Behaviour switches{.idempotent = true};
  constexpr Behaviour replaces{.destructive = true, .idempotent = true};
  constexpr Behaviour learns{.destructive = true, .openWorld = true};

  server.AddTool(WithOutput<generateResult>(MakeTool<generateArgs>(
      {"rillo_generate", "Draft in the user's voice",
       "Draft text in the user's voice using Tessaly Rillo (personality, target type, tone, and "
       "chosen AI provider).",
       drafts},
      [&backend](const generateArgs& args, const CallContext& call) {
        return handleGenerate(backend, args, call);
      },
      Work::Network)));
  server.AddTool(WithOutput<listTargetsResult>(
      MakeTool<NoArgs>({"rillo_list_targets", "List target types",
                        "List active Tessaly Rillo target types (email, social post, thread "
                        "reply, message reply).",
                        lists},
                       listTargets)));
  server.AddTool(WithOutput<listTonesResult>(
      MakeTool<NoArgs>({"rillo_list_tones", "List tones",
                        "List Tessaly Rillo tone options for rillo_generate.", lists},
                       listTones)));
  // It asks the active provider whether it answers.
  server.AddTool(WithOutput<statusResult>(MakeTool<NoArgs>(
      {"rillo_status", "Check readiness",
       "Check whether Tessaly Rillo is ready to generate (personality file and active AI "
       "provider).",
       checks},
      [&backend](const NoArgs& args, const CallContext& call) {
        return buildStatus(backend, args, call);
      })));
  server.AddTool(WithOutput<listProvidersResult>(
      MakeTool<NoArgs>({"rillo_list_providers", "List AI providers",
                        "List supported AI providers and models (no API keys). Use "
                        "rillo_configure_provider to save credentials.",
                        lists},
                       listProviders)));
  // Without a name it overwrites the active persona's fingerprint.
  server.AddTool(MakeTool<savePersonalityArgs>(
      {"rillo_save_personality", "Save fingerprint",
       "Save a communication fingerprint (markdown). Optional name creates or targets a named "
       "persona (slot limits apply).",
       replaces},
      [&backend](const savePersonalityArgs& args) {
        return handleSavePersonality(backend, args);
      }));
  // Measures here; the samples and measurements go to the provider; saves only
  // with apply, replacing the persona's fingerprint.
  server.AddTool(MakeTool<learnFingerprintArgs>(
      {"rillo_learn_fingerprint", "Learn fingerprint from messages",
       "Propose a communication fingerprint from messages the user wrote. Quoted replies, "
       "forwarded mail and signatures are removed; the rest is measured on this computer "
       "(length, greetings, sign-offs, punctuation, emoji) and the messages, most recent first "
       "up to 60 KB, are sent with the measurements to the active AI provider, which writes the "
       "proposal. Answers what was noticed and the proposal; with apply=true also saves it as "
       "the persona's fingerprint, as rillo_save_personality does. The samples are never "
       "stored.",
       learns},
      [&backend](const learnFingerprintArgs& args, const CallContext& call) {
        return handleLearnFingerprint(backend, args, call);
      },
      Work::Network));
  server.AddTool(WithOutput<listPersonasResult>(MakeTool<NoArgs>(
      {"rillo_list_personas", "List personas",
       "List named personas with active flag and readiness.", lists},
      [&backend](const NoArgs& args) { return handleListPersonas(backend, args); })));
  server.AddTool(MakeTool<setActivePersonaArgs>(
      {"rillo_set_active_persona", "Switch persona",
       "Switch the active named persona. Use rillo_list_personas for ids.", switches},
      [&backend](const setActivePersonaArgs& args) {
        return handleSetActivePersona(backend, args);
      }));
  server.AddTool(MakeTool<deletePersonaArgs>(
      {"rillo_delete_persona", "Delete persona",
       "Delete a named persona. Refuses deletion of the last persona.", replaces},
      [&backend](const deletePersonaArgs& args) { return handleDeletePersona(backend, args); }));
  server.AddTool(MakeTool<renamePersonaArgs>(
      {"rillo_rename_persona", "Rename persona",
       "Rename a named persona (display name only; id is unchanged).", switches},
      [&backend](const renamePersonaArgs& args) { return handleRenamePersona(backend, args); }));
  // A new key replaces the stored one, which is never shown again.
  server.AddTool(MakeTool<configureProviderArgs>(
      {"rillo_configure_provider", "Configure provider",
       "Save API key and model for a provider. By default sets it as the active provider. API "
       "keys are stored locally and never returned.",
       replaces},
      [&backend](const configureProviderArgs& args) {
        return handleConfigureProvider(backend, args);
      }));
  server.AddTool(MakeTool<setActiveProviderArgs>(
      {"rillo_set_active_provider", "Switch provider",
       "Switch the active AI provider without changing stored API keys. Provider must already be "
       "configured.",
       switches},
      [&backend](const setActiveProviderArgs& args) {
        return handleSetActiveProvider(backend, args);
      }));
}

} // namespace rillo::mcpserver
