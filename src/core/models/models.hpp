#pragma once
// The shared records: what the page, the agent tools and config.json exchange.
// Plain values; jsonio::Encode / jsonio::Decode give each its JSON form under the
// keys of the contract.

#include "jsonio/jsonio.hpp"
#include "models/ids.hpp"

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace rillo::models {

using jsonio::Json;

struct ProviderSettings {
  std::string APIKey;
  std::string Model;
  // The endpoint that replaces the provider's public API; empty: the public API.
  std::string BaseURL{};
  friend bool operator==(const ProviderSettings&, const ProviderSettings&) = default;
};

struct PartialProviderSettingsUpdate {
  std::optional<std::string> APIKey;
  std::optional<std::string> Model;
  std::optional<std::string> BaseURL{};
  friend bool operator==(const PartialProviderSettingsUpdate&,
                         const PartialProviderSettingsUpdate&) = default;
};

struct PersonaDef {
  std::string ID;
  std::string Name;
  friend bool operator==(const PersonaDef&, const PersonaDef&) = default;
};

struct AppConfig {
  std::int64_t ConfigVersion = 0;
  bool WizardCompleted = false;
  ProviderID ActiveProvider;
  ToneID ActiveTone;
  std::vector<PersonaDef> Personas;
  std::string ActivePersonaID;
  std::map<ProviderID, ProviderSettings> Providers;
  // A finished draft is copied to the clipboard; a file without the key reads as on.
  bool AutoCopy = true;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

struct AppConfigUpdate {
  std::optional<bool> WizardCompleted;
  std::optional<ProviderID> ActiveProvider;
  std::optional<ToneID> ActiveTone;
  std::optional<std::string> ActivePersonaID;
  // An entry whose value is empty (JSON null) is skipped.
  std::optional<std::map<ProviderID, std::optional<PartialProviderSettingsUpdate>>> Providers;
  std::optional<bool> AutoCopy{};
  friend bool operator==(const AppConfigUpdate&, const AppConfigUpdate&) = default;
};

struct PersonaListEntry {
  std::string ID;
  std::string Name;
  bool Active = false;
  bool Ready = false;
  friend bool operator==(const PersonaListEntry&, const PersonaListEntry&) = default;
};

struct PersonalityState {
  std::string PersonaID;
  std::string PersonaName;
  std::string Content;
  bool Exists = false;
  bool Ready = false;
  std::string Path;
  friend bool operator==(const PersonalityState&, const PersonalityState&) = default;
};

struct PersonaPreparedResult {
  AppConfig Config;
  PersonalityState State;
  friend bool operator==(const PersonaPreparedResult&, const PersonaPreparedResult&) = default;
};

// JSON keys targetId and toneId.
struct GenerateRequest {
  TargetID Target;
  ToneID Tone;
  std::string UserInput;
  // A refinement: the draft as it stands and what to change in it, and what
  // the user asked in their own words ("Shorter"), when that is shorter.
  std::string PreviousDraft{};
  std::string Instruction{};
  std::string Asked{};
  std::string RefinesID{}; // the refined draft's history id, when it was recorded
  friend bool operator==(const GenerateRequest&, const GenerateRequest&) = default;
};

// One way a draft differs from the habits kept with its persona.
struct VoiceDifference {
  std::string Habit;       // greeting, sign-off, emoji, sentence-length, exclamations,
                           // lower-case, language
  std::string Text;        // for the user: "Opens with "Dear Priya," — you usually open with …"
  std::string Instruction; // for the provider: "Open with "hey [name]!" as I do."
  friend bool operator==(const VoiceDifference&, const VoiceDifference&) = default;
};

// A finished draft set against its persona's kept habits.
struct VoiceCheck {
  std::int64_t Habits = 0;  // habits clear enough to check this draft against
  std::int64_t Matched = 0; // ... that the draft keeps
  std::vector<VoiceDifference> Differences;
  friend bool operator==(const VoiceCheck&, const VoiceCheck&) = default;
};

struct GenerateResult {
  std::string Text;
  // Only when the persona has kept habits.
  std::optional<VoiceCheck> Check{};
  friend bool operator==(const GenerateResult&, const GenerateResult&) = default;
};

// What the draft pipeline hands to a provider adapter; never leaves the process.
struct AdapterGenerateRequest {
  std::string SystemPrompt;
  std::string UserPrompt;
  std::string APIKey;
  std::string Model;
  std::string TargetID;
  std::string BaseURL{}; // the saved endpoint, empty for the provider's own
  // A refinement: the draft as the model's turn, then the request to change it.
  std::string PreviousDraft{};
  std::string RefineTurn{};
  friend bool operator==(const AdapterGenerateRequest&, const AdapterGenerateRequest&) = default;
};

struct ProviderModel {
  std::string ID;
  std::string Label;
  friend bool operator==(const ProviderModel&, const ProviderModel&) = default;
};

struct ProviderInfo {
  ProviderID ID;
  std::string Name;
  std::string DefaultModel;
  std::vector<ProviderModel> Models;
  friend bool operator==(const ProviderInfo&, const ProviderInfo&) = default;
};

struct ProviderStatus {
  bool OK = false;
  std::string Detail;
  std::string Kind; // a failed check's kind (KindName): "not-configured" when Settings fixes it
  friend bool operator==(const ProviderStatus&, const ProviderStatus&) = default;
};

struct AgentAccessInfo {
  std::string MCPBinaryPath;
  std::string MCPConfigJSON;
  friend bool operator==(const AgentAccessInfo&, const AgentAccessInfo&) = default;
};

// An agent application and whether the agent server is registered in it.
// State: "not-found", "not-registered", "registered", "other-program", "unreadable".
struct AgentClient {
  std::string ID;
  std::string Name;
  std::string ConfigPath;
  std::string State;
  std::string Problem;
  friend bool operator==(const AgentClient&, const AgentClient&) = default;
};

// What adding to or removing from an agent application did. Change: "added",
// "replaced", "removed", "already-right", "not-there", "refused".
struct AgentClientChange {
  std::string Change;
  std::string Sentence;
  std::string Snippet;
  friend bool operator==(const AgentClientChange&, const AgentClientChange&) = default;
};

struct UpdateInfo {
  bool Available = false;
  bool Mandatory = false;
  std::string CurrentVersion;
  std::string LatestVersion;
  std::int64_t DownloadSize = 0;
  // The programs are the package manager's to update (never in the cache).
  bool PackageManaged = false;
  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct UpdateProgress {
  std::string Phase;
  std::int64_t Percent = 0;
  std::string Message;
  friend bool operator==(const UpdateProgress&, const UpdateProgress&) = default;
};

// JSON forms: each record's keys, in declared order, and whether a field is left
// out when empty. Writing and reading both follow these lists (see jsonio).
template <class Self, class Record>
concept RecordOf = std::same_as<std::remove_const_t<Self>, Record>;

using jsonio::Presence;

template <class Self, class Visit>
requires RecordOf<Self, ProviderSettings>
void VisitFields(Self& r, Visit&& visit) {
  visit("apiKey", r.APIKey, Presence::Always);
  visit("model", r.Model, Presence::Always);
  visit("baseUrl", r.BaseURL, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, PartialProviderSettingsUpdate>
void VisitFields(Self& r, Visit&& visit) {
  visit("apiKey", r.APIKey, Presence::OmitEmpty);
  visit("model", r.Model, Presence::OmitEmpty);
  visit("baseUrl", r.BaseURL, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, PersonaDef>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, Presence::Always);
  visit("name", r.Name, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, AppConfig>
void VisitFields(Self& r, Visit&& visit) {
  visit("configVersion", r.ConfigVersion, Presence::OmitEmpty);
  visit("wizardCompleted", r.WizardCompleted, Presence::Always);
  visit("activeProvider", r.ActiveProvider, Presence::Always);
  visit("activeTone", r.ActiveTone, Presence::Always);
  visit("personas", r.Personas, Presence::OmitEmpty);
  visit("activePersonaId", r.ActivePersonaID, Presence::OmitEmpty);
  visit("providers", r.Providers, Presence::Always);
  visit("autoCopy", r.AutoCopy, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, AppConfigUpdate>
void VisitFields(Self& r, Visit&& visit) {
  visit("wizardCompleted", r.WizardCompleted, Presence::OmitEmpty);
  visit("activeProvider", r.ActiveProvider, Presence::OmitEmpty);
  visit("activeTone", r.ActiveTone, Presence::OmitEmpty);
  visit("activePersonaId", r.ActivePersonaID, Presence::OmitEmpty);
  visit("providers", r.Providers, Presence::OmitEmpty);
  visit("autoCopy", r.AutoCopy, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, PersonaListEntry>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, Presence::Always);
  visit("name", r.Name, Presence::Always);
  visit("active", r.Active, Presence::Always);
  visit("ready", r.Ready, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, PersonalityState>
void VisitFields(Self& r, Visit&& visit) {
  visit("personaId", r.PersonaID, Presence::Always);
  visit("personaName", r.PersonaName, Presence::Always);
  visit("content", r.Content, Presence::Always);
  visit("exists", r.Exists, Presence::Always);
  visit("ready", r.Ready, Presence::Always);
  visit("path", r.Path, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, PersonaPreparedResult>
void VisitFields(Self& r, Visit&& visit) {
  visit("config", r.Config, Presence::Always);
  visit("state", r.State, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, GenerateRequest>
void VisitFields(Self& r, Visit&& visit) {
  visit("targetId", r.Target, Presence::Always);
  visit("toneId", r.Tone, Presence::Always);
  visit("userInput", r.UserInput, Presence::Always);
  visit("previousDraft", r.PreviousDraft, Presence::OmitEmpty);
  visit("instruction", r.Instruction, Presence::OmitEmpty);
  visit("asked", r.Asked, Presence::OmitEmpty);
  visit("refinesId", r.RefinesID, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, VoiceDifference>
void VisitFields(Self& r, Visit&& visit) {
  visit("habit", r.Habit, Presence::Always);
  visit("text", r.Text, Presence::Always);
  visit("instruction", r.Instruction, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, VoiceCheck>
void VisitFields(Self& r, Visit&& visit) {
  visit("habits", r.Habits, Presence::Always);
  visit("matched", r.Matched, Presence::Always);
  visit("differences", r.Differences, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, GenerateResult>
void VisitFields(Self& r, Visit&& visit) {
  visit("text", r.Text, Presence::Always);
  visit("voiceCheck", r.Check, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, ProviderModel>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, Presence::Always);
  visit("label", r.Label, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, ProviderInfo>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, Presence::Always);
  visit("name", r.Name, Presence::Always);
  visit("defaultModel", r.DefaultModel, Presence::Always);
  visit("models", r.Models, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, ProviderStatus>
void VisitFields(Self& r, Visit&& visit) {
  visit("ok", r.OK, Presence::Always);
  visit("detail", r.Detail, Presence::Always);
  visit("kind", r.Kind, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, AgentAccessInfo>
void VisitFields(Self& r, Visit&& visit) {
  visit("mcpBinaryPath", r.MCPBinaryPath, Presence::Always);
  visit("mcpConfigJson", r.MCPConfigJSON, Presence::Always);
}

template <class Self, class Visit>
requires RecordOf<Self, AgentClient>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, Presence::Always);
  visit("name", r.Name, Presence::Always);
  visit("configPath", r.ConfigPath, Presence::Always);
  visit("state", r.State, Presence::Always);
  visit("problem", r.Problem, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, AgentClientChange>
void VisitFields(Self& r, Visit&& visit) {
  visit("change", r.Change, Presence::Always);
  visit("sentence", r.Sentence, Presence::Always);
  visit("snippet", r.Snippet, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, UpdateInfo>
void VisitFields(Self& r, Visit&& visit) {
  visit("available", r.Available, Presence::Always);
  visit("mandatory", r.Mandatory, Presence::Always);
  visit("currentVersion", r.CurrentVersion, Presence::Always);
  visit("latestVersion", r.LatestVersion, Presence::Always);
  visit("downloadSize", r.DownloadSize, Presence::Always);
  visit("packageManaged", r.PackageManaged, Presence::OmitEmpty);
}

template <class Self, class Visit>
requires RecordOf<Self, UpdateProgress>
void VisitFields(Self& r, Visit&& visit) {
  visit("phase", r.Phase, Presence::Always);
  visit("percent", r.Percent, Presence::Always);
  visit("message", r.Message, Presence::Always);
}

} // namespace rillo::models
