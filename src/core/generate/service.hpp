#pragma once
// The draft pipeline: one Draft turns a request into a finished draft in the
// active persona's voice. It reads the configuration and the fingerprint, builds
// the prompt, calls the active provider, words failures for the user, cleans
// the reply and records it in the history when the service has one.

#include "errors/error.hpp"
#include "models/models.hpp"
#include "platform/http.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace rillo::config {
class Store;
}
namespace rillo::personality {
class Store;
}
namespace rillo::history {
class Store;
struct Origin;
} // namespace rillo::history

namespace rillo::providers {
class Adapter;
}

namespace rillo::generate {

// How a streamed draft ended.
enum class DraftState {
  Complete, // recorded in the history
  Stopped,  // the caller's stop token ended it; not recorded
  CutOff,   // an error event or a lost connection after text arrived; not recorded
};

struct StreamedDraft {
  std::string Text; // cleaned; for Stopped and CutOff, the part that arrived
  DraftState State = DraftState::Complete;
  std::string Message; // CutOff: one sentence saying the draft was cut off and why
  // A Complete draft set against the persona's kept habits, when it has them.
  std::optional<models::VoiceCheck> Check;
  // A Complete draft's row in the history, when it was recorded.
  std::string HistoryID;
};

// Called with the whole live text so far, cleaned as far as it can be
// (output::NormalizeLive), each time a piece of the draft changes it, and how
// many of its leading bytes are as in the call before (so that a listener can
// follow it without copying or comparing the whole text each time).
using LiveText = std::function<void(const std::string& text, std::size_t kept)>;

class Service {
public:
  Service(std::shared_ptr<config::Store> configStore,
          std::shared_ptr<personality::Store> personalityStore);

  // Records later drafts in `historyStore`; returns this service for chaining.
  Service& WithHistory(std::shared_ptr<history::Store> historyStore);

  // The cleaned draft (with a voice check when the persona has kept habits), or
  // an error whose message is shown to the user as it is. A request with a
  // previous draft and an instruction refines that draft.
  // Nothing is recorded for a failed draft; a failed recording is logged to
  // standard error and the draft still returned. Safe to call from any thread.
  // A stop ends the provider's exchange at once; `progress` hears how far it
  // has come (the request sent, the reply received).
  Result<models::GenerateResult> Draft(const models::GenerateRequest& request,
                                       std::stop_token stop = {},
                                       const platform::http::Progress& progress = {}) const;

  // The same draft streamed: `onLive` hears the text as it arrives, on the
  // calling thread, and `progress` each piece as well. Fails as Draft when
  // nothing arrived; otherwise the state says how it ended (a stop: Stopped),
  // and only a Complete draft is recorded.
  Result<StreamedDraft> DraftStream(const models::GenerateRequest& request, const LiveText& onLive,
                                    std::stop_token stop = {},
                                    const platform::http::Progress& progress = {}) const;

private:
  struct Prepared;
  Result<Prepared> prepare(const models::GenerateRequest& request) const;
  std::shared_ptr<history::Store> history() const;
  // The new row's id; empty without a history or when recording failed.
  std::string record(const models::GenerateRequest& request, const std::string& text,
                     const history::Origin& origin) const;

  std::shared_ptr<config::Store> configStore_;
  std::shared_ptr<personality::Store> personalityStore_;
  mutable std::mutex historyMu_; // guards only the pointer below
  std::shared_ptr<history::Store> historyStore_;
};

// A service without a history store.
std::shared_ptr<Service> NewService(std::shared_ptr<config::Store> configStore,
                                    std::shared_ptr<personality::Store> personalityStore);

} // namespace rillo::generate
