/*
 * Declares what goes in and out of the agent tools and ties each field to its JSON key. Every
 * argument record has a VisitArgs and every result record a VisitFields: a caller passes a
 * visitor, which is called for one member after another with the key, a reference to the member,
 * and a description or a Presence. Reading, writing or describing a record can thus share one
 * field list. The handlers registered by registerTools work on one shared Backend, so that must be
 * built first. A member added to a record stays invisible to visitors until its visit function
 * names it too.
 */
#pragma once
// The agent tools: their argument records, the records they answer with, and
// registerTools, which registers all of them on a server.

#include "config/store.hpp"
#include "generate/service.hpp"
#include "models/models.hpp"
#include "personality/store.hpp"
#include "protocol.hpp"

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace rillo::mcpserver {

// What every tool handler works on; built once at start-up.
// The draft service has no history: agents' drafts are not recorded.
struct Backend {
  // Shared ownership: a copy of a Backend points at the same stores and service, so a change made
  // through one copy is seen through the other.
  std::shared_ptr<config::Store> Config;
  std::shared_ptr<personality::Store> Personality;
  std::shared_ptr<generate::Service> Generate;
};

// The pointers are taken by value, so a caller can move its own in or keep a share of the same
// objects.
Backend NewBackend(std::shared_ptr<config::Store> config,
                   std::shared_ptr<personality::Store> personality,
                   std::shared_ptr<generate::Service> generate);

// Registers the tools on `server`; `backend` must outlive it.
void registerTools(Server& server, Backend& backend);

// ---- Argument records ---------------------------------------------------------

template <class Self, class Record>
concept ArgsOf = std::same_as<std::remove_const_t<Self>, Record>;

// Plain strings start empty and cannot show whether the argument was sent; the optional members
// can, since an absent value differs from an empty string.
struct generateArgs {
  std::string TargetID;
  std::optional<std::string> ToneID;
  std::string UserInput;
  // Belongs with Instruction: a first draft has neither, a refinement has both. The two are
  // separate optionals, so the record can also hold one without the other, and code reading it has
  // to allow for that.
  std::optional<std::string> PreviousDraft;
  std::optional<std::string> Instruction;
};
// Self is deduced with its const, so one template serves both filling a record and reading a const
// one. The VisitArgs overloads share one signature; the constraint alone picks between them, and
// without it a call would be ambiguous. The visitor is called several times, so it is used as an
// lvalue and not forwarded.
template <class Self, class Visit>
requires ArgsOf<Self, generateArgs>
void VisitArgs(Self& a, Visit&& visit) {
  visit("targetId", a.TargetID, "Target type: email, social-post, thread-reply, or message-reply");
  visit("toneId", a.ToneID,
        "Tone: fingerprint (default, the fingerprint's own), professional, friendly or direct");
  visit("userInput", a.UserInput, "Prompt or conversation context to draft from");
  visit("previousDraft", a.PreviousDraft,
        "To refine a draft: the draft as it stands (with instruction)");
  visit("instruction", a.Instruction,
        "To refine a draft: what to change, for example \"Shorter\" or \"Mention that Friday "
        "works\" (at most 2,000 characters; with previousDraft)");
}

struct savePersonalityArgs {
  std::string Content;
  std::optional<std::string> Name;
};
template <class Self, class Visit>
requires ArgsOf<Self, savePersonalityArgs>
void VisitArgs(Self& a, Visit&& visit) {
  // The key is what clients send, independent of the member's name: renaming Content is harmless,
  // changing "content" breaks callers.
  visit("content", a.Content, "Full markdown communication fingerprint");
  visit("name", a.Name,
        "Persona display name (1-20 chars). Creates a persona when new; enforces slot limits.");
}

struct learnFingerprintArgs {
  // The number of strings is not the number of messages: "Hi\n---\nBye" and "Ok" are two strings
  // but three messages.
  std::vector<std::string> Samples;
  std::optional<std::string> PersonaName;
  // Three states: absent counts as false here, so a call that leaves it out saves nothing.
  std::optional<bool> Apply;
};
template <class Self, class Visit>
requires ArgsOf<Self, learnFingerprintArgs>
void VisitArgs(Self& a, Visit&& visit) {
  visit("samples", a.Samples,
        "Messages the user wrote themselves, as plain text: each string one message, or several "
        "separated by a line holding only ---");
  visit("personaName", a.PersonaName,
        "Persona display name whose fingerprint apply saves; the active persona if omitted");
  visit("apply", a.Apply,
        "Also save the proposed fingerprint, as rillo_save_personality does (default false: "
        "only propose it)");
}

struct setActivePersonaArgs {
  std::string PersonaID;
};
template <class Self, class Visit>
requires ArgsOf<Self, setActivePersonaArgs>
void VisitArgs(Self& a, Visit&& visit) {
  visit("personaId", a.PersonaID, "Persona id from rillo_list_personas");
}

struct deletePersonaArgs {
  std::string PersonaID;
};
// Has the same member and key as the record for activating a persona, yet stays a distinct type,
// so the constraint can tell the two apart and each keeps its own description.
template <class Self, class Visit>
requires ArgsOf<Self, deletePersonaArgs>
void VisitArgs(Self& a, Visit&& visit) {
  visit("personaId", a.PersonaID, "Persona id to delete");
}

struct renamePersonaArgs {
  std::string PersonaID;
  std::string Name;
};
template <class Self, class Visit>
requires ArgsOf<Self, renamePersonaArgs>
void VisitArgs(Self& a, Visit&& visit) {
  visit("personaId", a.PersonaID, "Persona id to rename");
  visit("name", a.Name, "New display name (1-20 chars)");
}

struct configureProviderArgs {
  std::string ProviderID;
  std::string APIKey;
  std::optional<std::string> Model;
  // Absent means true, the opposite of Apply in learnFingerprintArgs. Testing just whether the
  // optional holds a value would mistake an explicit false for a yes.
  std::optional<bool> SetActive;
  // Absent and empty differ: an empty string asks to return to the public API, while an absent
  // value makes no such request. Collapsing the two with value_or("") would lose that.
  std::optional<std::string> BaseURL;
};
template <class Self, class Visit>
requires ArgsOf<Self, configureProviderArgs>
void VisitArgs(Self& a, Visit&& visit) {
  visit("providerId", a.ProviderID,
        "Provider id from rillo_list_providers (e.g. openai, anthropic)");
  visit("apiKey", a.APIKey,
        "API key for this provider (stored locally, not returned); may be empty for custom");
  visit("model", a.Model, "Model id; defaults to provider default if omitted");
  visit("setActive", a.SetActive, "Set as active provider (default true)");
  visit("baseUrl", a.BaseURL,
        "Endpoint replacing the provider's public API: https://, or http:// to this computer; "
        "required for custom, empty to go back to the public API");
}

struct setActiveProviderArgs {
  std::string ProviderID;
};
template <class Self, class Visit>
requires ArgsOf<Self, setActiveProviderArgs>
void VisitArgs(Self& a, Visit&& visit) {
  visit("providerId", a.ProviderID, "Provider id to activate");
}

// ---- Result records -----------------------------------------------------------

template <class Self, class Record>
concept ResultOf = std::same_as<std::remove_const_t<Self>, Record>;
using jsonio::Presence;

// What rillo_generate answers as structured content: the draft, and how it
// keeps the habits kept with the persona (only when it has them).
struct generateResult {
  std::string Text;
  std::optional<models::VoiceCheck> VoiceCheck;
};
// Works as VisitArgs does for const and overload choice, but passes a Presence in place of a
// description, which tells whether a key may be left out when its value is empty.
template <class Self, class Visit>
requires ResultOf<Self, generateResult>
void VisitFields(Self& r, Visit&& visit) {
  visit("text", r.Text, Presence::Always);
  // The one result field here that may be missing, so clients must not count on the key.
  visit("voiceCheck", r.VoiceCheck, Presence::OmitEmpty);
}

// The flags start false because a plain bool would otherwise be indeterminate; a status filled in
// part way therefore reads as not ready, with empty strings for what was not set.
struct statusResult {
  bool PersonalityReady = false;
  bool ProviderReady = false;
  std::string ActivePersonaID;
  std::string ActivePersonaName;
  std::string ActiveProvider;
  std::string ActiveModel;
  std::string Detail;
};
template <class Self, class Visit>
requires ResultOf<Self, statusResult>
void VisitFields(Self& r, Visit&& visit) {
  visit("personalityReady", r.PersonalityReady, Presence::Always);
  visit("providerReady", r.ProviderReady, Presence::Always);
  visit("activePersonaId", r.ActivePersonaID, Presence::Always);
  visit("activePersonaName", r.ActivePersonaName, Presence::Always);
  visit("activeProvider", r.ActiveProvider, Presence::Always);
  visit("activeModel", r.ActiveModel, Presence::Always);
  visit("detail", r.Detail, Presence::Always);
}

// A row inside listTargetsResult. It needs its own VisitFields because the list's function hands
// over the whole vector and does not descend into the rows.
struct targetEntry {
  std::string ID;
  std::string Label;
  std::string Description;
};
template <class Self, class Visit>
requires ResultOf<Self, targetEntry>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, Presence::Always);
  visit("label", r.Label, Presence::Always);
  visit("description", r.Description, Presence::Always);
}

struct toneEntry {
  std::string ID;
  std::string Label;
};
template <class Self, class Visit>
requires ResultOf<Self, toneEntry>
void VisitFields(Self& r, Visit&& visit) {
  visit("id", r.ID, Presence::Always);
  visit("label", r.Label, Presence::Always);
}

// One catalogue row: id, name, defaultModel and models, as the record has them.
using providerEntry = models::ProviderInfo;

// One row of the persona list: id, name, active and ready.
using personaEntry = models::PersonaListEntry;

// The lists that older clients read as a bare array in the text, as objects
// for structured content (which must be an object for them).
struct listTargetsResult {
  std::vector<targetEntry> Targets;
};
template <class Self, class Visit>
requires ResultOf<Self, listTargetsResult>
void VisitFields(Self& r, Visit&& visit) {
  // Always keeps the key even for an empty list, so a client can read the array without first
  // testing for it.
  visit("targets", r.Targets, Presence::Always);
}

struct listTonesResult {
  std::vector<toneEntry> Tones;
};
template <class Self, class Visit>
requires ResultOf<Self, listTonesResult>
void VisitFields(Self& r, Visit&& visit) {
  visit("tones", r.Tones, Presence::Always);
}

struct listProvidersResult {
  // The rows are an alias, not a copy of the type: a field changed in models::ProviderInfo changes
  // this record too.
  std::vector<providerEntry> Providers;
};
template <class Self, class Visit>
requires ResultOf<Self, listProvidersResult>
void VisitFields(Self& r, Visit&& visit) {
  visit("providers", r.Providers, Presence::Always);
}

struct listPersonasResult {
  std::vector<personaEntry> Personas;
};
template <class Self, class Visit>
requires ResultOf<Self, listPersonasResult>
void VisitFields(Self& r, Visit&& visit) {
  visit("personas", r.Personas, Presence::Always);
}

// Describes the active provider, which need not be the one just configured: with setActive false,
// the providerId sent and ActiveProvider can differ. The API key has no member here, which keeps
// it out of the answer.
struct configureProviderResult {
  std::string ActiveProvider;
  std::string ActiveModel;
  std::string Message;
};
template <class Self, class Visit>
requires ResultOf<Self, configureProviderResult>
void VisitFields(Self& r, Visit&& visit) {
  visit("activeProvider", r.ActiveProvider, Presence::Always);
  visit("activeModel", r.ActiveModel, Presence::Always);
  visit("message", r.Message, Presence::Always);
}

// The trimmed id when it names a catalogue provider, else "unknown providerId
// %q. Call rillo_list_providers for valid values." with the text as given.
Result<models::ProviderID> parseProviderID(std::string_view text);

} // namespace rillo::mcpserver
