#include "app/app.hpp"

#include "appdir/appdir.hpp"
#include "errors/try.hpp"
#include "personality/profile.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "voice/habits.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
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
    if (auto checked = service->Check(stop); !checked) {
      ctx.Log(shell::LogLevel::Debug, "startup update check: " + checked.error().message());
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
  RILLO_TRY(waitStarted());
  return configStore_->Get();
}

Result<models::AppConfig> App::SaveConfig(const models::AppConfigUpdate& update) {
  RILLO_TRY(waitStarted());
  return configStore_->Save(update);
}

Result<std::string> App::GetConfigPath() {
  RILLO_TRY(waitStarted());
  std::string path = configStore_->Path();
  if (path.starts_with('/')) {
    return path;
  }
  auto cwd = RILLO_TRY(platform::CurrentDir());
  return platform::JoinPath(cwd, path);
}

Result<std::vector<models::PersonaListEntry>> App::ListPersonas() {
  RILLO_TRY(waitStarted());
  return configStore_->ListPersonaEntries(*personalityStore_);
}

Result<models::AppConfig> App::CreatePersona(const std::string& name) {
  RILLO_TRY(waitStarted());
  return configStore_->CreatePersona(name);
}

Result<models::PersonaPreparedResult> App::CreatePersonaPrepared(const std::string& name) {
  RILLO_TRY(waitStarted());
  return configStore_->CreatePersonaPrepared(name, *personalityStore_);
}

Result<models::AppConfig> App::SetActivePersona(const std::string& id) {
  RILLO_TRY(waitStarted());
  return configStore_->SetActivePersonaID(id);
}

Result<models::AppConfig> App::DeletePersona(const std::string& id) {
  RILLO_TRY(waitStarted());
  return configStore_->DeletePersona(id, *personalityStore_);
}

Result<models::AppConfig> App::RenamePersona(const std::string& id, const std::string& newName) {
  RILLO_TRY(waitStarted());
  return configStore_->RenamePersona(id, newName);
}

Result<models::PersonalityState> App::GetPersonality() {
  RILLO_TRY(waitStarted());
  auto cfg = RILLO_TRY(configStore_->Get());
  auto persona = config::ResolveActivePersona(cfg);
  if (!persona.Found) {
    return models::PersonalityState{};
  }
  return personalityStore_->GetState(persona.ID, persona.Name);
}

Status App::SavePersonality(const std::string& content) {
  RILLO_TRY(waitStarted());
  RILLO_TRY(configStore_->SaveFingerprint("", content, *personalityStore_));
  return {};
}

Status App::KeepLearnedFingerprint(const std::string& content, const jsonio::Json& habits) {
  RILLO_TRY(waitStarted());
  // The page hands back what it was given; it is read as any habits file is.
  const std::string text = habits.is_object() ? jsonio::Write(habits) + "\n" : std::string();
  auto read = voice::HabitsFromJson(text);
  if (!read) {
    return Fail("Could not save communication fingerprint.", ErrorKind::InvalidArgument);
  }
  RILLO_TRY(
      configStore_->SaveFingerprint("", content, *personalityStore_, voice::HabitsToJson(*read)));
  return {};
}

Result<std::string> App::CreateDefaultPersonality() {
  RILLO_TRY(waitStarted());
  std::string text(personality::DefaultTemplate());
  RILLO_TRY(configStore_->SaveFingerprint("", text, *personalityStore_));
  return text;
}

std::string App::GetDefaultPersonality() {
  return std::string(personality::DefaultTemplate());
}

Result<std::string> App::ImportPersonality() {
  RILLO_TRY(waitStarted());
  shell::OpenDialogOptions dialog;
  dialog.Title = "Choose communication fingerprint";
  dialog.Filters = {{"Markdown", "*.md;*.markdown;*.txt"}};
  auto chosen = RILLO_TRY(ctx_->OpenFile(dialog));
  if (!chosen) {
    return Fail("import canceled", ErrorKind::Canceled);
  }
  // Read first: a file that cannot be read changes nothing.
  auto bytes = RILLO_TRY(platform::ReadFile(*chosen));
  RILLO_TRY(configStore_->SaveFingerprint("", bytes, *personalityStore_));
  return bytes;
}

Result<workspace::State> App::GetWorkspace() {
  RILLO_TRY(waitStarted());
  return workspaceStore_->Load();
}

Status App::SaveWorkspace(const workspace::State& state) {
  RILLO_TRY(waitStarted());
  return workspaceStore_->Save(state);
}

} // namespace rillo::app
