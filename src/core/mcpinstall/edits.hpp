#pragma once
// Text edits of an agent application's settings file: the state of our entry,
// and the file with the entry put in or taken out. Everything else in the file
// is kept; a file that cannot be edited without losing something is refused
// with the reason.

#include <string>
#include <string_view>

namespace rillo::mcpinstall::edits {

// The key our entry has in every client's list of servers.
inline constexpr std::string_view kServerKey = "tessaly-rillo";

// How a file lists its servers.
enum class Shape {
  McpServers,    // JSON {"mcpServers": {"<key>": {"command": ...}}}
  VSCodeServers, // JSON {"servers": {"<key>": {"type": "stdio", "command": ...}}}
  CodexToml,     // TOML [mcp_servers.<key>] command = ...
};

enum class EntryState {
  Absent,     // no entry of ours
  Right,      // an entry that starts this very program, with no arguments
  Other,      // an entry under our key that starts something else
  Unreadable, // the file cannot be read in this shape
};

struct State {
  EntryState Entry = EntryState::Absent;
  std::string Problem; // why, when Unreadable
};

// The state of our entry in `text` (empty text: no entry).
State EntryIn(std::string_view text, Shape shape, std::string_view binaryPath);

struct Edited {
  enum class Kind { Changed, Unchanged, Refused };
  Kind What = Kind::Unchanged;
  std::string Text; // the whole new file, when Changed
  std::string
      Reason; // when Refused: a clause such as "it has comments, which rewriting would lose"
};

// `text` with our entry starting `binaryPath`; Unchanged when it is already right.
Edited Put(std::string_view text, Shape shape, std::string_view binaryPath);

// `text` without our entry; Unchanged when there is none.
Edited Remove(std::string_view text, Shape shape);

// What the user pastes into a file of this shape to register `binaryPath`.
std::string Snippet(Shape shape, std::string_view binaryPath);

namespace detail {
// The JSON shapes (edits_json.cpp) and the TOML one (edits_toml.cpp).
State JsonEntryIn(std::string_view text, Shape shape, std::string_view binaryPath);
Edited JsonPut(std::string_view text, Shape shape, std::string_view binaryPath);
Edited JsonRemove(std::string_view text, Shape shape);
std::string JsonSnippet(Shape shape, std::string_view binaryPath);
State TomlEntryIn(std::string_view text, std::string_view binaryPath);
Edited TomlPut(std::string_view text, std::string_view binaryPath);
Edited TomlRemove(std::string_view text);
std::string TomlSnippet(std::string_view binaryPath);
} // namespace detail

} // namespace rillo::mcpinstall::edits
