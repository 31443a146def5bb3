#include "app/app.hpp"
#include "errors/try.hpp"
#include "providers/base_url.hpp"
#include "providers/catalog.hpp"
#include "providers/health.hpp"
#include "voice/habits.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace rillo::app {

std::vector<models::ProviderInfo> App::ListProviders() {
  return providers::ListProviders();
}

Result<models::ProviderStatus> App::CheckActiveProvider(std::stop_token stop) {
  RILLO_TRY(waitStarted());
  auto cfg = RILLO_TRY(configStore_->Get());
  return providers::CheckActive(cfg, std::move(stop));
}

Result<models::ProviderStatus> App::CheckProviderSettings(const models::ProviderID& id,
                                                          const models::ProviderSettings& settings,
                                                          std::stop_token stop) {
  return providers::CheckProvider(id, &settings, std::move(stop));
}

Result<std::vector<models::ProviderModel>>
App::ListProviderModels(const models::ProviderID& id, const models::ProviderSettings& settings,
                        std::stop_token stop) {
  return providers::ListModels(id, settings, std::move(stop));
}

jsonio::Json App::DescribeEndpoint(const models::ProviderID& id, const std::string& text) {
  auto problem = providers::EndpointProblem(text);
  return jsonio::Json{
      {"problem", problem ? std::string() : problem.error().message()},
      {"variable", providers::IsKnownProvider(id) && providers::BaseURLVariableSet(id)
                       ? providers::BaseURLVariable(id)
                       : std::string()},
  };
}

Status App::updateGate() {
  auto service = updateService();
  if (service && service->GenerationBlocked()) {
    return Fail("update required: install the latest version to continue generating");
  }
  return {};
}

Result<models::GenerateResult> App::Generate(const models::GenerateRequest& request,
                                             std::stop_token stop) {
  RILLO_TRY(waitStarted());
  RILLO_TRY(updateGate());
  return generateService_->Draft(request, std::move(stop));
}

bool ValidRequestID(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

namespace {

// The live text of a streamed draft, sent to the page at most once per
// interval. Text held back because it came too soon after the last event
// goes out when the interval has passed, even if the provider then pauses,
// so the panel never waits for the next piece to show the one before.
class ProgressEvents {
public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressEvents(std::function<void(const std::string&)> send)
      : send_(std::move(send)), flusher_([this](std::stop_token token) { flushHeld(token); }) {}

  ~ProgressEvents() { Finish(); }

  ProgressEvents(const ProgressEvents&) = delete;
  ProgressEvents& operator=(const ProgressEvents&) = delete;

  // The live text, of which the first `kept` bytes are as in the last offer:
  // only the rest is copied, so a draft of many pieces costs linear time.
  void Offer(const std::string& live, std::size_t kept) {
    std::lock_guard lock(mu_);
    latest_.resize(std::min(kept, latest_.size()));
    latest_.append(live, latest_.size());
    if (Clock::now() - lastSent_ >= kDraftEventInterval) {
      sendLocked();
    } else {
      held_ = true;
      wake_.notify_one();
    }
  }

  // Sends what is still held and stops the flusher; later calls do nothing.
  void Finish() {
    if (!flusher_.joinable()) {
      return;
    }
    flusher_.request_stop();
    flusher_.join();
    std::lock_guard lock(mu_);
    if (held_ && latest_ != sent_) {
      sendLocked();
    }
  }

private:
  void sendLocked() {
    held_ = false;
    lastSent_ = Clock::now();
    send_(latest_);
    sent_ = latest_;
  }

  void flushHeld(const std::stop_token& token) {
    std::unique_lock lock(mu_);
    while (!token.stop_requested()) {
      if (!held_) {
        wake_.wait(lock, token, [this] { return held_; });
        continue;
      }
      const auto due = lastSent_ + kDraftEventInterval;
      if (wake_.wait_until(lock, token, due, [] { return false; }); token.stop_requested()) {
        return;
      }
      if (held_ && Clock::now() >= lastSent_ + kDraftEventInterval) {
        if (latest_ != sent_) {
          sendLocked();
        } else {
          held_ = false;
        }
      }
    }
  }

  std::function<void(const std::string&)> send_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::string latest_; // the live text as last offered
  std::string sent_;
  bool held_ = false; // latest_ waits for the interval to pass
  Clock::time_point lastSent_{};
  std::jthread flusher_; // last: it uses the members above
};

const char* stateName(generate::DraftState state) {
  switch (state) {
  case generate::DraftState::Complete:
    return "complete";
  case generate::DraftState::Stopped:
    return "stopped";
  case generate::DraftState::CutOff:
    return "cut-off";
  }
  return "complete";
}

} // namespace

Result<jsonio::Json> App::GenerateStreamed(const models::GenerateRequest& request,
                                           const std::string& requestId, std::stop_token stop) {
  RILLO_TRY(waitStarted());
  RILLO_TRY(updateGate());
  auto draftStop = std::make_shared<std::stop_source>();
  {
    std::lock_guard lock(draftsMu_);
    if (!drafts_.emplace(requestId, draftStop).second) {
      return Fail("a draft with this request id is already running", ErrorKind::InvalidArgument);
    }
  }
  bool first = true;
  ProgressEvents events([this, &requestId, &first](const std::string& text) {
    ctx_->Emit("draft-progress", jsonio::Json{{"requestId", requestId}, {"text", text}});
    if (std::exchange(first, false)) {
      // Wall-clock time, for measuring how long the page then takes to show it.
      const auto at = std::chrono::duration<double, std::milli>(
          std::chrono::system_clock::now().time_since_epoch());
      ctx_->Log(shell::LogLevel::Debug, "draft " + requestId +
                                            ": first text handed to the page at " +
                                            std::to_string(at.count()) + " ms");
    }
  });
  Result<generate::StreamedDraft> draft = [&] {
    // StopDraft, or the window going.
    std::stop_callback follow(stop, [&draftStop] { draftStop->request_stop(); });
    return generateService_->DraftStream(
        request, [&](const std::string& live, std::size_t kept) { events.Offer(live, kept); },
        draftStop->get_token());
  }();
  events.Finish();
  {
    std::lock_guard lock(draftsMu_);
    drafts_.erase(requestId);
  }
  if (!draft) {
    return Fail(draft.error());
  }
  jsonio::Json out = {{"text", draft->Text}, {"state", stateName(draft->State)}};
  if (draft->State == generate::DraftState::CutOff) {
    out["message"] = draft->Message;
  }
  if (!draft->HistoryID.empty()) {
    out["historyId"] = draft->HistoryID; // what a refinement of it links to
  }
  if (draft->Check) {
    out["voiceCheck"] = jsonio::Encode(*draft->Check);
    if (!draft->Check->Differences.empty()) {
      // What "Match my habits" sends, worded in one place.
      out["matchInstruction"] = voice::MatchInstruction(*draft->Check);
    }
  }
  return out;
}

bool App::StopDraft(const std::string& requestId) {
  std::lock_guard lock(draftsMu_);
  auto it = drafts_.find(requestId);
  if (it == drafts_.end()) {
    return false;
  }
  it->second->request_stop();
  return true;
}

} // namespace rillo::app
