#include "mcpinstall/clients.hpp"

#include "errors/try.hpp"
#include "mcpinstall/edits.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

namespace rillo::mcpinstall {

namespace fs = std::filesystem;
using edits::Shape;

namespace {

constexpr std::string_view kBackupSuffix = ".tessaly-rillo.bak";

// One application: its settings file, the folder whose presence says it is
// installed, and its own command-line program (argument lists empty when it
// has no such command).
struct Client {
  std::string_view Id;
  std::string_view Name;
  Shape Format;
  std::function<std::string(const Places&)> ConfigPath;
  std::function<std::string(const Places&)> Marker;
  std::string_view Program;
  std::function<std::vector<std::string>(std::string_view binaryPath)> AddArgs;
  std::vector<std::string> RemoveArgs;
};

std::string join(std::string_view a, std::string_view b) {
  return platform::JoinPath(a, b);
}

const std::vector<Client>& clients() {
  const std::string key(edits::kServerKey);
  static const std::vector<Client> all = {
      {"claude-desktop",
       "Claude Desktop",
       Shape::McpServers,
       [](const Places& p) { return join(p.ConfigHome, "Claude/claude_desktop_config.json"); },
       [](const Places& p) { return join(p.ConfigHome, "Claude"); },
       "",
       nullptr,
       {}},
      {"claude-code",
       "Claude Code",
       Shape::McpServers,
       [](const Places& p) { return join(p.Home, ".claude.json"); },
       [](const Places& p) { return join(p.Home, ".claude"); },
       "claude",
       [key](std::string_view path) {
         return std::vector<std::string>{"mcp", "add", "--scope",        "user",
                                         key,   "--",  std::string(path)};
       },
       {"mcp", "remove", "--scope", "user", key}},
      {"cursor",
       "Cursor",
       Shape::McpServers,
       [](const Places& p) { return join(p.Home, ".cursor/mcp.json"); },
       [](const Places& p) { return join(p.Home, ".cursor"); },
       "",
       nullptr,
       {}},
      {"vscode",
       "VS Code",
       Shape::VSCodeServers,
       [](const Places& p) { return join(p.ConfigHome, "Code/User/mcp.json"); },
       [](const Places& p) { return join(p.ConfigHome, "Code"); },
       "code",
       [key](std::string_view path) {
         nlohmann::ordered_json entry = {
             {"name", key}, {"type", "stdio"}, {"command", std::string(path)}};
         return std::vector<std::string>{"--add-mcp", entry.dump()};
       },
       {}},
      {"windsurf",
       "Windsurf",
       Shape::McpServers,
       [](const Places& p) { return join(p.Home, ".codeium/windsurf/mcp_config.json"); },
       [](const Places& p) { return join(p.Home, ".codeium/windsurf"); },
       "",
       nullptr,
       {}},
      {"gemini",
       "Gemini CLI",
       Shape::McpServers,
       [](const Places& p) { return join(p.Home, ".gemini/settings.json"); },
       [](const Places& p) { return join(p.Home, ".gemini"); },
       "gemini",
       [key](std::string_view path) {
         return std::vector<std::string>{"mcp", "add", "--scope", "user", key, std::string(path)};
       },
       {"mcp", "remove", "--scope", "user", key}},
      {"codex",
       "Codex",
       Shape::CodexToml,
       [](const Places& p) { return join(p.CodexHome, "config.toml"); },
       [](const Places& p) { return p.CodexHome; },
       "codex",
       [key](std::string_view path) {
         return std::vector<std::string>{"mcp", "add", key, "--", std::string(path)};
       },
       {"mcp", "remove", key}},
  };
  return all;
}

const Client* findClient(std::string_view id) {
  for (const auto& client : clients()) {
    if (client.Id == id) {
      return &client;
    }
  }
  return nullptr;
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A settings file as found: its text, the file a write must replace (a link's
// target, so the link stays), or why it cannot be used.
struct Settings {
  bool Exists = false;
  std::string Text;
  std::string WritePath;
  std::string Problem;
};

Result<Settings> readSettings(const std::string& path) {
  Settings settings;
  settings.WritePath = path;
  std::error_code ec;
  auto linkStatus = fs::symlink_status(path, ec);
  if (!fs::exists(linkStatus)) {
    return settings;
  }
  if (fs::is_symlink(linkStatus)) {
    auto target = fs::canonical(path, ec);
    if (ec) {
      settings.Problem = "it is a link to a file that is not there";
      return settings;
    }
    settings.WritePath = target.string();
  }
  auto status = fs::status(settings.WritePath, ec);
  if (fs::is_directory(status)) {
    settings.Problem = "it is a folder, not a file";
    return settings;
  }
  if (!fs::is_regular_file(status)) {
    settings.Problem = "it is not a plain file";
    return settings;
  }
  auto text = RILLO_TRY(platform::ReadFile(settings.WritePath));
  settings.Exists = true;
  settings.Text = std::move(text);
  return settings;
}

// Replaces the file in one step after keeping what it held in the backup
// beside it (one backup: the previous one is replaced).
Result<std::string> writeSettings(const std::string& path, const Settings& before,
                                  const std::string& text) {
  std::string backup;
  if (before.Exists) {
    backup = path + std::string(kBackupSuffix);
    // Other servers' entries may hold keys: the copy is for the user alone.
    if (auto saved =
            platform::WriteFileAtomic(backup, before.Text, 0600, platform::ModeRule::Always);
        !saved) {
      return Fail(saved.error());
    }
  } else if (auto made = platform::MakeDirs(platform::DirName(path), 0700); !made) {
    return Fail(made.error());
  }
  RILLO_TRY(platform::WriteFileAtomic(before.WritePath, text, 0600));
  return backup;
}

ClientStatus statusOf(const Client& client, const Places& places, std::string_view binaryPath) {
  ClientStatus status;
  status.Id = client.Id;
  status.Name = client.Name;
  status.ConfigPath = client.ConfigPath(places);
  if (!client.Program.empty()) {
    status.Command = platform::FindProgram(client.Program, places.SearchPath).value_or("");
  }
  if (!exists(client.Marker(places)) && !exists(status.ConfigPath) && status.Command.empty()) {
    status.State = Registration::NotFound;
    return status;
  }
  auto settings = readSettings(status.ConfigPath);
  if (!settings) {
    status.State = Registration::Unreadable;
    status.Problem = settings.error().message();
    return status;
  }
  if (!settings->Problem.empty()) {
    status.State = Registration::Unreadable;
    status.Problem = settings->Problem;
    return status;
  }
  auto entry = edits::EntryIn(settings->Text, client.Format, binaryPath);
  switch (entry.Entry) {
  case edits::EntryState::Absent:
    status.State = Registration::NotRegistered;
    break;
  case edits::EntryState::Right:
    status.State = Registration::Registered;
    break;
  case edits::EntryState::Other:
    status.State = Registration::OtherProgram;
    break;
  case edits::EntryState::Unreadable:
    status.State = Registration::Unreadable;
    status.Problem = entry.Problem;
    break;
  }
  return status;
}

Result<const Client*> foundClient(const Places& places, std::string_view id,
                                  std::string_view binaryPath, ClientStatus& status) {
  const Client* client = findClient(id);
  if (client == nullptr) {
    return Fail("unknown agent app \"" + std::string(id) + "\"; use one of: " + ClientIds(),
                ErrorKind::InvalidArgument);
  }
  status = statusOf(*client, places, binaryPath);
  if (status.State == Registration::NotFound) {
    std::string looked = "no " + client->Marker(places);
    if (!client->Program.empty()) {
      looked += " and no " + std::string(client->Program) + " command";
    }
    return Fail(std::string(client->Name) + " was not found on this computer (" + looked + ")",
                ErrorKind::NotExist);
  }
  return client;
}

std::string commandName(const Client& client, const std::vector<std::string>& args) {
  std::string name = std::string(client.Program);
  for (const auto& arg : args) {
    if (arg.rfind("--", 0) == 0 && arg != "--add-mcp") {
      break;
    }
    if (arg == std::string(edits::kServerKey) || arg.front() == '{') {
      break;
    }
    name += " " + arg;
  }
  return "`" + name + "`";
}

Status run(const Client& client, const std::string& program, const std::vector<std::string>& args) {
  auto ran = RILLO_TRY(platform::RunProcess(program, args));
  if (ran.Status != 0) {
    std::string output = ran.Output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
      output.pop_back();
    }
    return Fail(commandName(client, args) + " failed (exit status " + std::to_string(ran.Status) +
                ")" + (output.empty() ? "" : ": " + output));
  }
  return {};
}

std::string backupNote(const std::string& backup) {
  return backup.empty() ? "" : "; what it held before is kept in " + backup;
}

Outcome refusedOutcome(const Client& client, const std::string& path, const std::string& reason,
                       std::string snippet, bool adding) {
  Outcome outcome;
  outcome.What = Change::Refused;
  outcome.Sentence =
      std::string(client.Name) + "'s settings file " + path + " was left as it is: " + reason +
      (adding ? ". Add this entry to it yourself."
              : ". Remove the \"" + std::string(edits::kServerKey) + "\" entry from it yourself.");
  outcome.Snippet = std::move(snippet);
  return outcome;
}

Outcome sameOutcome(Change what, const std::string& name, const std::string& path) {
  Outcome outcome;
  outcome.What = what;
  outcome.Sentence =
      "Tessaly Rillo is " +
      std::string(what == Change::AlreadyRight ? "already registered" : "not registered") + " in " +
      name + " (" + path + "); nothing was changed.";
  return outcome;
}

// Adds (`adding`) or removes our entry in the client's settings file, keeping
// one backup. A file we cannot read safely, or would damage, is refused with
// the entry to paste; an edit that changes nothing writes nothing.
Result<Outcome> editSettingsFile(const Client& client, const std::string& path,
                                 std::string_view binaryPath, bool adding, Change done) {
  auto settings = RILLO_TRY(readSettings(path));
  std::string snippet = edits::Snippet(client.Format, binaryPath);
  if (!settings.Problem.empty()) {
    return refusedOutcome(client, path, settings.Problem, snippet, adding);
  }
  auto edited = adding ? edits::Put(settings.Text, client.Format, binaryPath)
                       : edits::Remove(settings.Text, client.Format);
  if (edited.What == edits::Edited::Kind::Refused) {
    return refusedOutcome(client, path, edited.Reason, snippet, adding);
  }
  const std::string name(client.Name);
  if (edited.What == edits::Edited::Kind::Unchanged) {
    return sameOutcome(adding ? Change::AlreadyRight : Change::NotThere, name, path);
  }
  auto backup = RILLO_TRY(writeSettings(path, settings, edited.Text));
  Outcome outcome;
  outcome.What = done;
  outcome.BackupPath = backup;
  if (!adding) {
    outcome.Sentence =
        "Removed Tessaly Rillo from " + name + " (" + path + ")" + backupNote(backup) + ".";
  } else {
    outcome.Sentence =
        (done == Change::Replaced ? "Updated Tessaly Rillo in " : "Added Tessaly Rillo to ") +
        name + " (" + path + ")" + backupNote(backup) + ". Restart " + name + " to use it.";
  }
  return outcome;
}

} // namespace

Result<Places> PlacesFromEnvironment() {
  auto home = platform::Getenv("HOME");
  if (!home || home->empty()) {
    return Fail("HOME is not set", ErrorKind::NotExist);
  }
  Places places;
  places.Home = *home;
  auto config = platform::Getenv("XDG_CONFIG_HOME");
  places.ConfigHome =
      config && !config->empty() && config->front() == '/' ? *config : join(*home, ".config");
  auto codex = platform::Getenv("CODEX_HOME");
  places.CodexHome = codex && !codex->empty() ? *codex : join(*home, ".codex");
  places.SearchPath = platform::Getenv("PATH").value_or("");
  return places;
}

std::vector<ClientStatus> ListClients(const Places& places, std::string_view binaryPath) {
  std::vector<ClientStatus> list;
  for (const auto& client : clients()) {
    list.push_back(statusOf(client, places, binaryPath));
  }
  return list;
}

std::string ClientIds() {
  std::string ids;
  for (const auto& client : clients()) {
    ids += (ids.empty() ? "" : ", ") + std::string(client.Id);
  }
  return ids;
}

Result<Outcome> Register(const Places& places, std::string_view clientId,
                         std::string_view binaryPath) {
  ClientStatus status;
  auto found = RILLO_TRY(foundClient(places, clientId, binaryPath, status));
  const Client& client = *found;
  const std::string name(client.Name);
  Outcome outcome;
  if (status.State == Registration::Registered) {
    return sameOutcome(Change::AlreadyRight, name, status.ConfigPath);
  }
  // The application's own command knows its own file best. VS Code's adds
  // only, so an entry to replace there is edited in the file.
  bool replacing = status.State == Registration::OtherProgram;
  if (!status.Command.empty() && (!replacing || !client.RemoveArgs.empty())) {
    if (replacing) {
      RILLO_TRY(run(client, status.Command, client.RemoveArgs));
    }
    auto args = client.AddArgs(binaryPath);
    RILLO_TRY(run(client, status.Command, args));
    outcome.What = replacing ? Change::Replaced : Change::Added;
    outcome.Sentence = (replacing ? "Updated Tessaly Rillo in " : "Added Tessaly Rillo to ") +
                       name + " with " + commandName(client, args) + "; restart " + name +
                       " to use it.";
    return outcome;
  }
  return editSettingsFile(client, status.ConfigPath, binaryPath, true,
                          replacing ? Change::Replaced : Change::Added);
}

Result<Outcome> Unregister(const Places& places, std::string_view clientId,
                           std::string_view binaryPath) {
  ClientStatus status;
  auto found = RILLO_TRY(foundClient(places, clientId, binaryPath, status));
  const Client& client = *found;
  const std::string name(client.Name);
  Outcome outcome;
  if (status.State == Registration::NotRegistered) {
    return sameOutcome(Change::NotThere, name, status.ConfigPath);
  }
  if (!status.Command.empty() && !client.RemoveArgs.empty()) {
    RILLO_TRY(run(client, status.Command, client.RemoveArgs));
    outcome.What = Change::Removed;
    outcome.Sentence = "Removed Tessaly Rillo from " + name + " with " +
                       commandName(client, client.RemoveArgs) + ".";
    return outcome;
  }
  return editSettingsFile(client, status.ConfigPath, binaryPath, false, Change::Removed);
}

} // namespace rillo::mcpinstall
