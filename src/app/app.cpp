#include "app/app.hpp"

#include "appdir/appdir.hpp"
#include "mcpinstall/clients.hpp"
#include "mcpinstall/path.hpp"
#include "personality/profile.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "providers/base_url.hpp"
#include "providers/catalog.hpp"
#include "providers/health.hpp"
#include "version/version.hpp"
#include "voice/habits.hpp"
#include "voice/language.hpp"
#include "voice/learn.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

namespace rillo::app {

namespace {

// The program's own diagnostics go to standard error as one line.
void logLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Ends the process without running destructors: the page's calls may still
// hold the stores on their threads, and the updater waits for us to be gone.
[[noreturn]] void exitNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

} // namespace

App::App(std::optional<std::string> dataDir, UpdateHooks updateHooks)
    : dataDirOverride_(std::move(dataDir)), updateHooks_(std::move(updateHooks)) {
  if (!updateHooks_.Exit) {
    updateHooks_.Exit = exitNow;
  }
}

App::~App() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(updateTasks_);
  }
  // jthread asks each task to stop, then joins it.
}

Status App::Startup(shell::Context& ctx) {
  Status status;
  try {
    status = startup(ctx);
  } catch (const std::exception& e) {
    status = Fail(e.what());
  }
  std::lock_guard lock(mu_);
  if (!status) {
    startupError_ = Error::Prefix("start-up failed: ", status.error());
  }
  started_ = true;
  started_cv_.notify_all();
  return status;
}

Status App::startup(shell::Context& ctx) {
  std::string dir = dataDirOverride_ ? *dataDirOverride_ : appdir::Dir();
  ctx.Log(shell::LogLevel::Debug, "data folder: " + dir);
  // Every store lives there: without it nothing would work.
  if (auto made = platform::MakeDirs(dir, appdir::kFolderMode); !made) {
    return Fail(Error::Prefix("cannot create the data folder: ", made.error()));
  }
  {
    std::lock_guard lock(mu_);
    ctx_ = &ctx;
    configDir_ = dir;
    configStore_ = config::NewStore(dir);
    personalityStore_ = personality::NewStore(dir);
    generateService_ = generate::NewService(configStore_, personalityStore_);
    workspaceStore_ = std::make_shared<workspace::Store>(dir);
  }
  openHistory();
  startUpdateService(ctx);
  return {};
}

void App::startUpdateService(shell::Context& ctx) {
  auto service = std::make_shared<update::Service>(
      configDir_,
      [&ctx](const models::UpdateProgress& progress) {
        ctx.Emit("update:progress", jsonio::Encode(progress));
      },
      updateHooks_.InstallPaths);
  std::lock_guard lock(mu_);
  updateService_ = service;
  // The start-up check: it only sets the drafting gate; the page asks for the
  // answer itself when it wants it.
  updateTasks_.emplace_back([service, &ctx](std::stop_token stop) {
    auto outcome = service->Check(stop);
    if (!outcome.ok()) {
      ctx.Log(shell::LogLevel::Debug, "startup update check: " + outcome.error->message());
    }
  });
}

std::shared_ptr<update::Service> App::updateService() {
  std::lock_guard lock(mu_);
  return updateService_;
}

void App::openHistory() {
  auto store = history::NewStore(configDir_);
  if (!store) {
    logLine("history: open store failed (history disabled): " + store.error().message());
    return;
  }
  std::lock_guard lock(mu_);
  historyStore_ = std::move(*store);
  generateService_->WithHistory(historyStore_);
}

Status App::waitStarted() {
  std::unique_lock lock(mu_);
  started_cv_.wait(lock, [this] { return started_; });
  if (startupError_) {
    return Fail(*startupError_);
  }
  return {};
}

Result<models::AppConfig> App::GetConfig() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return configStore_->Get();
}

Result<models::AppConfig> App::SaveConfig(const models::AppConfigUpdate& update) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return configStore_->Save(update);
}

Result<std::string> App::GetConfigPath() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  std::string path = configStore_->Path();
  if (path.starts_with('/')) {
    return path;
  }
  auto cwd = platform::CurrentDir();
  if (!cwd) {
    return Fail(cwd.error());
  }
  return platform::JoinPath(*cwd, path);
}

Result<std::vector<models::PersonaListEntry>> App::ListPersonas() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return configStore_->ListPersonaEntries(*personalityStore_);
}

Result<models::AppConfig> App::CreatePersona(const std::string& name) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return configStore_->CreatePersona(name);
}

Result<models::PersonaPreparedResult> App::CreatePersonaPrepared(const std::string& name) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return configStore_->CreatePersonaPrepared(name, *personalityStore_);
}

Result<models::AppConfig> App::SetActivePersona(const std::string& id) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return configStore_->SetActivePersonaID(id);
}

Result<models::AppConfig> App::DeletePersona(const std::string& id) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return configStore_->DeletePersona(id, *personalityStore_);
}

Result<models::AppConfig> App::RenamePersona(const std::string& id, const std::string& newName) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return configStore_->RenamePersona(id, newName);
}

Result<models::PersonalityState> App::GetPersonality() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  auto cfg = configStore_->Get();
  if (!cfg) {
    return Fail(cfg.error());
  }
  auto persona = config::ResolveActivePersona(*cfg);
  if (!persona.Found) {
    return models::PersonalityState{};
  }
  return personalityStore_->GetState(persona.ID, persona.Name);
}

Status App::SavePersonality(const std::string& content) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  auto saved = configStore_->SaveFingerprint("", content, *personalityStore_);
  if (!saved) {
    return Fail(saved.error());
  }
  return {};
}

Status App::KeepLearnedFingerprint(const std::string& content, const jsonio::Json& habits) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  // The page hands back what it was given; it is read as any habits file is.
  const std::string text = habits.is_object() ? jsonio::Write(habits) + "\n" : std::string();
  auto read = voice::HabitsFromJson(text);
  if (!read) {
    return Fail("Could not save communication fingerprint.", ErrorKind::InvalidArgument);
  }
  auto saved =
      configStore_->SaveFingerprint("", content, *personalityStore_, voice::HabitsToJson(*read));
  if (!saved) {
    return Fail(saved.error());
  }
  return {};
}

Result<std::string> App::CreateDefaultPersonality() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  std::string text(personality::DefaultTemplate());
  if (auto saved = configStore_->SaveFingerprint("", text, *personalityStore_); !saved) {
    return Fail(saved.error());
  }
  return text;
}

std::string App::GetDefaultPersonality() {
  return std::string(personality::DefaultTemplate());
}

Result<std::string> App::ImportPersonality() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  shell::OpenDialogOptions dialog;
  dialog.Title = "Choose communication fingerprint";
  dialog.Filters = {{"Markdown", "*.md;*.markdown;*.txt"}};
  auto chosen = ctx_->OpenFile(dialog);
  if (!chosen) {
    return Fail(chosen.error());
  }
  if (!*chosen) {
    return Fail("import canceled", ErrorKind::Canceled);
  }
  // Read first: a file that cannot be read changes nothing.
  auto bytes = platform::ReadFile(**chosen);
  if (!bytes) {
    return Fail(bytes.error());
  }
  if (auto saved = configStore_->SaveFingerprint("", *bytes, *personalityStore_); !saved) {
    return Fail(saved.error());
  }
  return bytes;
}

Result<jsonio::Json> App::ChooseSampleFiles() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  shell::OpenDialogOptions dialog;
  dialog.Title = "Choose messages you wrote";
  dialog.Filters = {{"Messages", "*.txt;*.md;*.eml;*.mbox"}};
  auto chosen = ctx_->OpenFiles(dialog);
  if (!chosen) {
    return Fail(chosen.error());
  }
  jsonio::Json files = jsonio::Json::array();
  std::lock_guard lock(sampleFilesMu_);
  for (const auto& path : *chosen) {
    sampleFiles_.insert(path);
    const auto slash = path.find_last_of('/');
    files.push_back(
        {{"path", path}, {"name", slash == std::string::npos ? path : path.substr(slash + 1)}});
  }
  return files;
}

Result<samples::Samples> App::readSamples(const std::string& pasted,
                                          const std::vector<std::string>& paths,
                                          const std::string& ownAddress) {
  samples::Options options;
  options.OwnAddress = ownAddress;
  std::vector<samples::Samples> parts;
  if (paths.empty() || pasted.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto fromPaste = samples::FromPaste(pasted, options);
    if (!fromPaste) {
      return Fail(fromPaste.error());
    }
    parts.push_back(std::move(*fromPaste));
  }
  for (const auto& path : paths) {
    {
      std::lock_guard lock(sampleFilesMu_);
      if (!sampleFiles_.contains(path)) {
        return Fail("Choose the file " + path + " again with Choose files.",
                    ErrorKind::InvalidArgument);
      }
    }
    auto fromFile = samples::FromFile(path, options);
    if (!fromFile) {
      return Fail(fromFile.error());
    }
    parts.push_back(std::move(*fromFile));
  }
  return samples::Merge(std::move(parts));
}

Result<jsonio::Json> App::ReadSamples(const std::string& pasted,
                                      const std::vector<std::string>& paths,
                                      const std::string& ownAddress) {
  auto read = readSamples(pasted, paths, ownAddress);
  if (!read) {
    return Fail(read.error());
  }
  const auto measured = voice::Measure(read->Messages);
  const auto prompts = voice::BuildFingerprintPrompts(read->Messages, measured);
  return jsonio::Json{
      {"messages", read->Messages.size()},    {"otherSenders", read->OtherSenders},
      {"noticed", voice::Describe(measured)}, {"capNote", prompts.CapNote},
      {"sendBytes", prompts.User.size()},
  };
}

Result<jsonio::Json> App::LearnFingerprint(const std::string& pasted,
                                           const std::vector<std::string>& paths,
                                           const std::string& ownAddress, std::stop_token stop) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  auto read = readSamples(pasted, paths, ownAddress);
  if (!read) {
    return Fail(read.error());
  }
  auto learned = voice::Learn(*configStore_, read->Messages, std::move(stop));
  if (!learned) {
    return Fail(learned.error());
  }
  auto habits = jsonio::Parse(voice::HabitsToJson(voice::HabitsFrom(learned->Measured)));
  const std::string language = voice::MainLanguage(learned->Measured);
  return jsonio::Json{
      {"fingerprint", learned->Fingerprint},
      {"noticed", learned->Noticed},
      {"capNote", learned->CapNote},
      {"messages", read->Messages.size()},
      {"language", std::string(voice::LanguageName(language))},
      // Figures and phrases only, handed back on Keep.
      {"habits", habits ? *habits : jsonio::Json()},
  };
}

std::vector<models::ProviderInfo> App::ListProviders() {
  return providers::ListProviders();
}

Result<models::ProviderStatus> App::CheckActiveProvider(std::stop_token stop) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  auto cfg = configStore_->Get();
  if (!cfg) {
    return Fail(cfg.error());
  }
  return providers::CheckActive(*cfg, std::move(stop));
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
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  if (auto gate = updateGate(); !gate) {
    return Fail(gate.error());
  }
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
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  if (auto gate = updateGate(); !gate) {
    return Fail(gate.error());
  }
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

Result<models::AgentAccessInfo> App::GetAgentAccess() {
  auto path = mcpinstall::ResolveBinaryPath();
  if (!path) {
    return Fail(path.error());
  }
  models::AgentAccessInfo info;
  info.MCPBinaryPath = *path;
  info.MCPConfigJSON = mcpinstall::ConfigJSON(*path);
  return info;
}

namespace {

std::string stateId(mcpinstall::Registration state) {
  switch (state) {
  case mcpinstall::Registration::NotFound:
    return "not-found";
  case mcpinstall::Registration::NotRegistered:
    return "not-registered";
  case mcpinstall::Registration::Registered:
    return "registered";
  case mcpinstall::Registration::OtherProgram:
    return "other-program";
  case mcpinstall::Registration::Unreadable:
    return "unreadable";
  }
  return "";
}

std::string changeId(mcpinstall::Change change) {
  switch (change) {
  case mcpinstall::Change::Added:
    return "added";
  case mcpinstall::Change::Replaced:
    return "replaced";
  case mcpinstall::Change::Removed:
    return "removed";
  case mcpinstall::Change::AlreadyRight:
    return "already-right";
  case mcpinstall::Change::NotThere:
    return "not-there";
  case mcpinstall::Change::Refused:
    return "refused";
  }
  return "";
}

enum class ClientOp { Add, Remove };

Result<models::AgentClientChange> changeAgentClient(const std::string& id, ClientOp op) {
  auto path = mcpinstall::ResolveBinaryPath();
  if (!path) {
    return Fail(path.error());
  }
  auto places = mcpinstall::PlacesFromEnvironment();
  if (!places) {
    return Fail(places.error());
  }
  auto outcome = op == ClientOp::Add ? mcpinstall::Register(*places, id, *path)
                                     : mcpinstall::Unregister(*places, id, *path);
  if (!outcome) {
    return Fail(outcome.error());
  }
  return models::AgentClientChange{changeId(outcome->What), outcome->Sentence, outcome->Snippet};
}

} // namespace

Result<std::vector<models::AgentClient>> App::ListAgentClients() {
  auto path = mcpinstall::ResolveBinaryPath();
  if (!path) {
    return Fail(path.error());
  }
  auto places = mcpinstall::PlacesFromEnvironment();
  if (!places) {
    return Fail(places.error());
  }
  std::vector<models::AgentClient> list;
  for (const auto& client : mcpinstall::ListClients(*places, *path)) {
    list.push_back(
        {client.Id, client.Name, client.ConfigPath, stateId(client.State), client.Problem});
  }
  return list;
}

Result<models::AgentClientChange> App::AddToAgentClient(const std::string& id) {
  return changeAgentClient(id, ClientOp::Add);
}

Result<models::AgentClientChange> App::RemoveFromAgentClient(const std::string& id) {
  return changeAgentClient(id, ClientOp::Remove);
}

namespace {

int rowLimit(std::int64_t limit) {
  // A limit beyond int is out of range like any other: the store's default.
  return limit < INT_MIN || limit > INT_MAX ? 0 : static_cast<int>(limit);
}

} // namespace

Result<std::vector<history::Entry>> App::ListHistory(std::int64_t limit) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  if (!historyStore_) {
    return std::vector<history::Entry>{};
  }
  return historyStore_->List(rowLimit(limit));
}

Status App::ClearHistory() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  if (!historyStore_) {
    return {};
  }
  return historyStore_->Clear();
}

Result<std::vector<history::Match>> App::SearchHistory(const history::Filter& filter,
                                                       std::int64_t limit) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  if (!historyStore_) {
    return std::vector<history::Match>{};
  }
  return historyStore_->Search(filter, rowLimit(limit));
}

Result<std::vector<history::PersonaSeen>> App::ListHistoryPersonas() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  if (!historyStore_) {
    return std::vector<history::PersonaSeen>{};
  }
  return historyStore_->Personas();
}

Result<std::shared_ptr<history::Store>> App::historyWriter() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  if (!historyStore_) {
    return Fail("history is not available");
  }
  return historyStore_;
}

Result<history::Entry> App::DeleteHistoryDraft(const std::string& id) {
  auto store = historyWriter();
  if (!store) {
    return Fail(store.error());
  }
  return (*store)->Delete(id);
}

Status App::RestoreHistoryDraft(const history::Entry& entry) {
  auto store = historyWriter();
  if (!store) {
    return Fail(store.error());
  }
  return (*store)->Restore(entry);
}

Status App::KeepHistoryDraft(const std::string& id, bool keep) {
  auto store = historyWriter();
  if (!store) {
    return Fail(store.error());
  }
  return (*store)->SetKept(id, keep ? history::Keep::Yes : history::Keep::No);
}

Result<jsonio::Json> App::ExportHistory(const history::Filter& filter, const std::string& format) {
  if (format != "markdown" && format != "json") {
    return Fail("export: the format must be \"markdown\" or \"json\", not \"" + format + "\"",
                ErrorKind::InvalidArgument);
  }
  auto store = historyWriter();
  if (!store) {
    return Fail(store.error());
  }
  const bool markdown = format == "markdown";
  shell::FileFilter md{"Markdown", "*.md"};
  shell::FileFilter json{"JSON", "*.json"};
  shell::SaveDialogOptions dialog;
  dialog.Title = "Export drafts";
  dialog.Filters = markdown ? std::vector{md, json} : std::vector{json, md};
  dialog.SuggestedName = markdown ? "drafts.md" : "drafts.json";
  auto chosen = ctx_->SaveFile(dialog);
  if (!chosen) {
    return Fail(chosen.error());
  }
  if (!*chosen) {
    return jsonio::Json(nullptr);
  }
  auto written = (*store)->Export(
      filter, markdown ? history::ExportFormat::Markdown : history::ExportFormat::JSON, **chosen);
  if (!written) {
    return Fail(written.error());
  }
  return jsonio::Json(**chosen);
}

Result<workspace::State> App::GetWorkspace() {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return workspaceStore_->Load();
}

Status App::SaveWorkspace(const workspace::State& state) {
  if (auto started = waitStarted(); !started) {
    return Fail(started.error());
  }
  return workspaceStore_->Save(state);
}

std::string App::GetAppVersion() {
  return std::string(version::Version);
}

Result<models::UpdateInfo> App::CheckForUpdate(std::stop_token stop) {
  auto service = updateService();
  if (!service) {
    models::UpdateInfo info;
    info.CurrentVersion = GetAppVersion();
    return info;
  }
  auto outcome = service->Check(std::move(stop));
  if (!outcome.ok()) {
    return Fail(*outcome.error);
  }
  outcome.info.PackageManaged = packageManaged();
  return outcome.info;
}

bool App::packageManaged() const {
  auto paths = updateHooks_.InstallPaths ? updateHooks_.InstallPaths()
                                         : Result<update::InstallPaths>(Fail("no install paths"));
  return paths && update::ManagedByPackageManager(paths->InstallDir);
}

Status App::StartUpdate() {
  auto service = updateService();
  if (!service) {
    return Fail("update service unavailable");
  }
  if (packageManaged()) {
    return Fail("update it with your package manager");
  }
  std::lock_guard lock(mu_);
  shell::Context& ctx = *ctx_;
  updateTasks_.emplace_back([service, &ctx, exit = updateHooks_.Exit](std::stop_token stop) {
    if (auto started = service->Start(stop); !started) {
      ctx.Emit("update:error", started.error().message());
      return;
    }
    // The updater waits for this process to end before it replaces the programs.
    ctx.Emit("update:done", true);
    ctx.Quit();
    exit(0);
  });
  return {};
}

} // namespace rillo::app
