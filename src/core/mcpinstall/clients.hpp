#pragma once
// The agent applications that can start the agent server, where each keeps
// its list of servers, and adding or removing our entry there: through the
// application's own command when it has one and it is installed, else by
// editing its settings file (keeping everything else, atomically, with one
// backup beside it).

#include "errors/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace rillo::mcpinstall {

// Where the applications keep their settings and look for programs.
struct Places {
  std::string Home;       // $HOME
  std::string ConfigHome; // $XDG_CONFIG_HOME when absolute, else Home/.config
  std::string CodexHome;  // $CODEX_HOME when set, else Home/.codex
  std::string SearchPath; // $PATH
};

// The places of the running process. Errors: "HOME is not set".
Result<Places> PlacesFromEnvironment();

enum class Registration {
  NotFound,      // the application is not on this computer
  NotRegistered, // found, without our entry
  Registered,    // found, with an entry that starts this very program
  OtherProgram,  // found, with an entry under our name that starts something else
  Unreadable,    // found, but its settings file cannot be read
};

struct ClientStatus {
  std::string
      Id; // "claude-desktop", "claude-code", "cursor", "vscode", "windsurf", "gemini", "codex"
  std::string Name;       // "Claude Desktop", ...
  std::string ConfigPath; // the user-level settings file that lists its servers
  std::string Command;    // the application's own program when installed, else empty
  Registration State = Registration::NotFound;
  std::string Problem; // when Unreadable: why, as a clause
};

// Every known application, in a fixed order, with our entry's state.
std::vector<ClientStatus> ListClients(const Places& places, std::string_view binaryPath);

// The known ids, comma-separated, for messages.
std::string ClientIds();

enum class Change {
  Added,
  Replaced, // an entry under our name that started something else now starts this program
  Removed,
  AlreadyRight, // registering: the entry was already there and right; nothing was written
  NotThere,     // unregistering: there was no entry; nothing was written
  Refused,      // the file could not be edited safely; nothing was written
};

struct Outcome {
  Change What = Change::AlreadyRight;
  std::string Sentence;   // what happened, for the user
  std::string Snippet;    // when Refused: the entry to paste (or remove) by hand
  std::string BackupPath; // when a file was rewritten: the copy of what it held before
};

// Adds our entry, starting `binaryPath`, to the application `clientId`.
// Errors: an unknown id (InvalidArgument), an application that is not on this
// computer (NotExist), a file that cannot be read or written, the
// application's command failing ("`claude mcp add` failed (exit status 1): ...").
Result<Outcome> Register(const Places& places, std::string_view clientId,
                         std::string_view binaryPath);

// Removes our entry from the application `clientId`; errors as for Register.
Result<Outcome> Unregister(const Places& places, std::string_view clientId,
                           std::string_view binaryPath);

} // namespace rillo::mcpinstall
