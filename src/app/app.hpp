#pragma once
// The application object: owns the stores and services for the whole run and
// offers the operations that the page calls. Operations may run on any thread
// and at the same time; those that need the stores wait until the start-up
// hook has built them, and fail as it did when it failed.

#include "app/shell/shell.hpp"
#include "config/store.hpp"
#include "errors/error.hpp"
#include "generate/service.hpp"
#include "history/store.hpp"
#include "models/models.hpp"
#include "personality/store.hpp"
#include "samples/samples.hpp"
#include "update/service.hpp"
#include "workspace/store.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace rillo::app {

// The shortest time between two "draft-progress" events of one draft.
inline constexpr std::chrono::milliseconds kDraftEventInterval{30};

// True for a request id the page may give: 1 to 64 of A-Z a-z 0-9 _ -.
bool ValidRequestID(std::string_view id);

// How an update leaves this program; tests replace both.
struct UpdateHooks {
  // Where the installation is (the updater lies beside the desktop program).
  update::Service::InstallPathsResolver InstallPaths = update::ResolveInstallPaths;
  // Ends the process once the updater runs; by default at once, without
  // running destructors.
  std::function<void(int status)> Exit;
};

class App {
public:
  // `dataDir` replaces the per-user data folder (tests).
  explicit App(std::optional<std::string> dataDir = std::nullopt, UpdateHooks updateHooks = {});
  // Stops the update tasks and waits for them.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The start-up hook: keeps the context, resolves and makes the data folder
  // and builds the stores and services. Runs once, on a worker of the shell.
  // Fails when the data folder cannot be made; the operations waiting for
  // start-up then fail with "start-up failed: " and that failure.
  Status Startup(shell::Context& ctx);

  Result<models::AppConfig> GetConfig();
  Result<models::AppConfig> SaveConfig(const models::AppConfigUpdate& update);
  // Full path of config.json in the data folder (absolute even when the data
  // folder is a relative one).
  Result<std::string> GetConfigPath();

  // Personas (messages of the registry).
  Result<std::vector<models::PersonaListEntry>> ListPersonas();
  Result<models::AppConfig> CreatePersona(const std::string& name);
  Result<models::PersonaPreparedResult> CreatePersonaPrepared(const std::string& name);
  Result<models::AppConfig> SetActivePersona(const std::string& id);
  Result<models::AppConfig> DeletePersona(const std::string& id);
  Result<models::AppConfig> RenamePersona(const std::string& id, const std::string& newName);

  // The active persona's fingerprint; an empty state (and no new persona)
  // when there are no personas.
  Result<models::PersonalityState> GetPersonality();
  // The writers first ensure a persona: the active one, else the first, else
  // a new "Personal".
  Status SavePersonality(const std::string& content);
  // A learned fingerprint kept, with the habits measured of the messages it
  // was learned from (as LearnFingerprint gave them), in one step.
  Status KeepLearnedFingerprint(const std::string& content, const jsonio::Json& habits);
  Result<std::string> CreateDefaultPersonality();
  // The default template's text; writes nothing (the editor saves it itself).
  std::string GetDefaultPersonality();
  // Asks for a file with the open dialog; "import canceled" when none is chosen.
  Result<std::string> ImportPersonality();

  // Learning a fingerprint from the user's own messages. The samples are read
  // again for each call and never written anywhere; files come only from the
  // open dialog.
  // The open dialog for sample files (.txt .md .eml .mbox, several at once):
  // [{"path", "name"}], empty when closed without a choice.
  Result<jsonio::Json> ChooseSampleFiles();
  // Pasted text (messages separated by a line holding only ---) and chosen
  // files read together: {"messages", "otherSenders", "noticed": [sentences],
  // "capNote", "sendBytes": the size of what would go to the provider}. Fails
  // with the samples' sentence for the user.
  Result<jsonio::Json> ReadSamples(const std::string& pasted, const std::vector<std::string>& paths,
                                   const std::string& ownAddress);
  // The same samples sent to the active provider: {"fingerprint": the
  // proposal, "noticed", "capNote", "messages"}. Saves nothing; fails with
  // the sentence a draft would get. Operations that reach a provider or the
  // release server end at once when `stop` is stopped (the window going).
  Result<jsonio::Json> LearnFingerprint(const std::string& pasted,
                                        const std::vector<std::string>& paths,
                                        const std::string& ownAddress, std::stop_token stop = {});

  // The catalogue; never fails and needs no store.
  std::vector<models::ProviderInfo> ListProviders();

  // Reads the configuration, then tests the active provider with one request.
  Result<models::ProviderStatus> CheckActiveProvider(std::stop_token stop = {});

  // The same test for the settings on screen, before they are saved.
  Result<models::ProviderStatus> CheckProviderSettings(const models::ProviderID& id,
                                                       const models::ProviderSettings& settings,
                                                       std::stop_token stop = {});

  // The models the endpoint of the settings on screen lists; a failure's
  // message is a sentence for the user.
  Result<std::vector<models::ProviderModel>>
  ListProviderModels(const models::ProviderID& id, const models::ProviderSettings& settings,
                     std::stop_token stop = {});

  // What the endpoint field shows as the user types: {"problem": the address
  // rules' sentence or "", "variable": the base-URL variable's name when it is
  // set and so wins over the field, else ""}. Pure; needs no store.
  jsonio::Json DescribeEndpoint(const models::ProviderID& id, const std::string& text);

  // The update gate, then the draft pipeline; its result or error unchanged.
  Result<models::GenerateResult> Generate(const models::GenerateRequest& request,
                                          std::stop_token stop = {});

  // The same draft streamed for the page, which named it `requestId` (1 to 64
  // of A-Z a-z 0-9 _ -; checked by the binding): while it arrives, the event
  // "draft-progress" {"requestId", "text": the live text so far} goes out at
  // most about every kDraftEventInterval. The answer is {"text", "state":
  // "complete" | "stopped" | "cut-off", "message" for a cut-off}. Fails as
  // Generate when nothing arrived, and when a draft of that id is running.
  // StopDraft or `stop` ends it as stopped.
  Result<jsonio::Json> GenerateStreamed(const models::GenerateRequest& request,
                                        const std::string& requestId, std::stop_token stop = {});
  // Ends the running draft `requestId` (its exchange closes within about 20
  // ms); false when none of that id is running. Never fails.
  bool StopDraft(const std::string& requestId);

  // The agent server's path beside this program and the client entry naming
  // it; the lookup's failure as the error.
  Result<models::AgentAccessInfo> GetAgentAccess();
  // The agent applications on this computer and whether the agent server is
  // registered in each; adding it to one, removing it from one (by id).
  Result<std::vector<models::AgentClient>> ListAgentClients();
  Result<models::AgentClientChange> AddToAgentClient(const std::string& id);
  Result<models::AgentClientChange> RemoveFromAgentClient(const std::string& id);

  // Without a history store: an empty list and a clear that does nothing.
  Result<std::vector<history::Entry>> ListHistory(std::int64_t limit);
  Status ClearHistory();
  // The history screen. Without a history store: nothing found, no personas,
  // and the writers fail with "history is not available".
  // Drafts passing the filter, at most `limit` (see history::Store::Search).
  Result<std::vector<history::Match>> SearchHistory(const history::Filter& filter,
                                                    std::int64_t limit);
  Result<std::vector<history::PersonaSeen>> ListHistoryPersonas();
  // Returns the deleted draft, which the page gives back to Restore for Undo.
  Result<history::Entry> DeleteHistoryDraft(const std::string& id);
  Status RestoreHistoryDraft(const history::Entry& entry);
  Status KeepHistoryDraft(const std::string& id, bool keep);
  // Asks for a file with the save dialog and writes the drafts passing the
  // filter there as `format` ("markdown" or "json"). The path written, or
  // null when the dialog was closed without a choice.
  Result<jsonio::Json> ExportHistory(const history::Filter& filter, const std::string& format);

  // The workspace left at the last save; an empty one when none was kept.
  Result<workspace::State> GetWorkspace();
  // Keeps the workspace for the next screen and the next run; refuses one
  // over workspace::kMaxBytes and keeps the saved one then.
  Status SaveWorkspace(const workspace::State& state);

  std::string GetAppVersion();
  // Checks for a release now; the answer also sets the drafting gate. Without
  // an update service (before start-up): only the current version, no error.
  // Programs that the package manager installed are marked packageManaged.
  Result<models::UpdateInfo> CheckForUpdate(std::stop_token stop = {});
  // Starts the update on a task of its own and returns at once; its progress,
  // failure ("update:error") and hand-off ("update:done", then the process
  // ends with status 0) reach the page as events. Without an update service:
  // "update service unavailable"; for programs of the package manager:
  // "update it with your package manager".
  Status StartUpdate();

private:
  // Waits for start-up to end; its failure, if it failed.
  Status waitStarted();
  Status startup(shell::Context& ctx);
  void openHistory();
  // The history store once started; "history is not available" without one.
  Result<std::shared_ptr<history::Store>> historyWriter();
  void startUpdateService(shell::Context& ctx);
  std::shared_ptr<update::Service> updateService();
  bool packageManaged() const;
  // The one place drafting asks whether an update is required first.
  Status updateGate();

  std::optional<std::string> dataDirOverride_;

  std::mutex mu_;
  std::condition_variable started_cv_;
  bool started_ = false;
  std::optional<Error> startupError_;

  // Set once by Startup, read after waitStarted.
  shell::Context* ctx_ = nullptr;
  std::string configDir_;
  std::shared_ptr<config::Store> configStore_;
  std::shared_ptr<personality::Store> personalityStore_;
  std::shared_ptr<generate::Service> generateService_;
  std::shared_ptr<workspace::Store> workspaceStore_;
  std::shared_ptr<history::Store> historyStore_;   // absent when history.db cannot be opened
  std::shared_ptr<update::Service> updateService_; // absent until start-up made it

  // The samples of the paste and the chosen files, most recent first.
  Result<samples::Samples> readSamples(const std::string& pasted,
                                       const std::vector<std::string>& paths,
                                       const std::string& ownAddress);
  // The sample files the open dialog gave; no other path is read.
  std::mutex sampleFilesMu_;
  std::set<std::string> sampleFiles_;

  // The drafts streaming now, by request id, each with the flag that stops it.
  std::mutex draftsMu_;
  std::map<std::string, std::shared_ptr<std::stop_source>> drafts_;

  UpdateHooks updateHooks_;
  // The start-up check and the runs of StartUpdate (guarded by mu_).
  std::vector<std::jthread> updateTasks_;
};

} // namespace rillo::app
