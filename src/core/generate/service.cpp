#include "generate/service.hpp"

#include "config/store.hpp"
#include "errors/try.hpp"
#include "generateerrors/generateerrors.hpp"
#include "history/store.hpp"
#include "output/output.hpp"
#include "personality/store.hpp"
#include "prompt/prompt.hpp"
#include "providers/adapter.hpp"
#include "providers/httpclient/humanize.hpp"
#include "targets/targets.hpp"
#include "unicode/unicode.hpp"
#include "voice/habits.hpp"

#include <cstdio>
#include <optional>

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

// Everything a draft needs before the provider is called.
struct Service::Prepared {
  const providers::Adapter* adapter = nullptr;
  models::AdapterGenerateRequest request;
  std::string providerName;
  history::Origin origin;
  std::optional<voice::Habits> habits; // kept with the persona, when any
};

namespace {

// The persona's kept habits. A persona without them, or whose file cannot be
// read, drafts as it always did: without a voice check.
std::optional<voice::Habits> habitsOf(const personality::Store& store, const std::string& id) {
  auto text = store.ReadHabits(id);
  if (!text || text->empty()) {
    return std::nullopt;
  }
  auto habits = voice::HabitsFromJson(*text);
  if (!habits) {
    std::fputs(("voice: " + habits.error().message() + "\n").c_str(), stderr);
    return std::nullopt;
  }
  return std::move(*habits);
}

std::optional<models::VoiceCheck> checkOf(const std::optional<voice::Habits>& habits,
                                          const std::string& text,
                                          const models::GenerateRequest& request) {
  if (!habits) {
    return std::nullopt;
  }
  return voice::Check(*habits, text, request.Target.str(), request.UserInput);
}

} // namespace

Result<Service::Prepared> Service::prepare(const models::GenerateRequest& request) const {
  auto cfg = RILLO_TRY(configStore_->Get());
  const config::ResolvedPersona persona = config::ResolveActivePersona(cfg);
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
  auto userPrompt = RILLO_TRY(targets::BuildUserMessage(request.UserInput));
  std::string refineTurn;
  if (!request.PreviousDraft.empty() || !request.Instruction.empty()) {
    refineTurn = RILLO_TRY(prompt::BuildRefineTurn(request.PreviousDraft, request.Instruction));
  }
  auto active = RILLO_TRY(providers::ResolveActive(cfg));
  const auto& settings = active.Settings;
  return Prepared{active.Adapter,
                  models::AdapterGenerateRequest{std::move(*systemPrompt), std::move(userPrompt),
                                                 settings.APIKey, settings.Model,
                                                 request.Target.str(), settings.BaseURL,
                                                 request.PreviousDraft, std::move(refineTurn)},
                  active.Info.Name,
                  history::Origin{active.Info.ID, settings.Model, persona.ID, persona.Name},
                  habitsOf(*personalityStore_, persona.ID)};
}

Result<models::GenerateResult> Service::Draft(const models::GenerateRequest& request,
                                              std::stop_token stop,
                                              const platform::http::Progress& progress) const {
  auto prepared = RILLO_TRY(prepare(request));
  auto reply = prepared.adapter->Generate(prepared.request, std::move(stop), progress);
  if (!reply) {
    return Fail(generateerrors::FormatGenerateError(reply.error(), prepared.providerName));
  }
  std::string text = output::Normalize(*reply, request.Target);
  record(request, text, prepared.origin);
  auto check = checkOf(prepared.habits, text, request);
  return models::GenerateResult{std::move(text), std::move(check)};
}

namespace {

// Why a draft was cut off, in one sentence for the user.
std::string cutOffMessage(const std::optional<Error>& cause, std::string_view providerName) {
  const std::string name(providerName);
  if (cause && cause->Is(ErrorKind::TooLong)) {
    return "The draft was cut off: " + name + " took too long to finish it.";
  }
  if (!cause || providers::httpclient::NoReply(*cause)) {
    return "The draft was cut off: the connection to " + name + " was lost before it was finished.";
  }
  if (cause->Is(ErrorKind::Unfinished)) {
    return "The draft was cut off: " + name + " ended its reply before the draft was finished.";
  }
  // The provider's own words, kept short and without a closing full stop.
  std::string said(unicode::Trim(cause->message()));
  if (constexpr std::size_t kMax = 160; said.size() > kMax) {
    said.resize(kMax);
    while (!said.empty() && (static_cast<unsigned char>(said.back()) & 0xC0) == 0x80) {
      said.pop_back();
    }
    if (!said.empty()) {
      said.pop_back();
    }
    said += "…";
  }
  while (!said.empty() && said.back() == '.') {
    said.pop_back();
  }
  return "The draft was cut off: " + name + " stopped with an error (" + said + ").";
}

} // namespace

Result<StreamedDraft> Service::DraftStream(const models::GenerateRequest& request,
                                           const LiveText& onLive, std::stop_token stop,
                                           const platform::http::Progress& progress) const {
  auto prepared = RILLO_TRY(prepare(request));
  // Cleaned piece by piece, so that a reply of many pieces costs linear time;
  // without a listener (the agent server) nothing is cleaned live at all.
  std::optional<output::LiveCleaner> live;
  if (onLive) {
    live.emplace(request.Target);
  }
  auto reply = prepared.adapter->GenerateStream(
      prepared.request,
      [&](std::string_view piece) {
        if (live && live->Add(piece)) {
          onLive(live->Text(), live->Kept());
        }
      },
      std::move(stop), progress);
  if (!reply) {
    return Fail(generateerrors::FormatGenerateError(reply.error(), prepared.providerName));
  }
  StreamedDraft draft;
  // An unfinished draft keeps what was shown of it: Normalize would bring
  // back a fence that is still open.
  draft.Text = reply->end == providers::StreamEnd::Complete
                   ? output::Normalize(reply->text, request.Target)
                   : output::NormalizeLive(reply->text, request.Target);
  switch (reply->end) {
  case providers::StreamEnd::Complete:
    draft.HistoryID = record(request, draft.Text, prepared.origin);
    draft.Check = checkOf(prepared.habits, draft.Text, request);
    break;
  case providers::StreamEnd::Stopped:
    draft.State = DraftState::Stopped;
    break;
  case providers::StreamEnd::CutOff:
    draft.State = DraftState::CutOff;
    draft.Message = cutOffMessage(reply->cause, prepared.providerName);
    break;
  }
  return draft;
}

std::string Service::record(const models::GenerateRequest& request, const std::string& text,
                            const history::Origin& origin) const {
  auto store = history();
  if (!store) {
    return {};
  }
  auto id = store->Record(request, text, origin);
  if (!id) {
    // A draft the user already has is worth more than its history row.
    std::fputs(("history: record failed: " + id.error().message() + "\n").c_str(), stderr);
    return {};
  }
  return std::move(*id);
}

std::shared_ptr<Service> NewService(std::shared_ptr<config::Store> configStore,
                                    std::shared_ptr<personality::Store> personalityStore) {
  return std::make_shared<Service>(std::move(configStore), std::move(personalityStore));
}

} // namespace rillo::generate
