// The TOML shape (Codex). The file is edited as text, a whole table at a time,
// so that comments, order and layout elsewhere stay as they were; every edit
// is then checked by reading both files: the new one must hold exactly the old
// one's values with our entry put in or taken out, or the edit is refused.

#include "mcpinstall/edits.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace rillo::mcpinstall::edits {

namespace {

constexpr std::string_view kTable = "mcp_servers";

Edited refused(std::string reason) {
  Edited edited;
  edited.What = Edited::Kind::Refused;
  edited.Reason = std::move(reason);
  return edited;
}

struct Parsed {
  toml::table Root;
  std::string Problem;
};

// How deep a file may nest: the parts of one dotted key, and arrays and
// inline tables inside one another. toml++ builds, copies and compares its
// tables recursively, so a key of 75,000 parts would overflow the stack.
constexpr std::size_t kMaxNesting = 64;

std::size_t stringEnd(std::string_view text, std::size_t at) {
  const char quote = text[at];
  const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
  if (text.substr(at, 3) == triple) {
    std::size_t end = text.find(triple, at + 3);
    if (end == std::string_view::npos) {
      return text.size();
    }
    // A closing run may hold one or two quotes of the text before it.
    end += 3;
    while (end < text.size() && text[end] == quote) {
      ++end;
    }
    return end;
  }
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\' && quote == '"') {
      ++i;
    } else if (text[i] == quote || text[i] == '\n') {
      return i + 1;
    }
  }
  return text.size();
}

bool bareKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// True when some dotted key has more than kMaxNesting parts, or arrays and
// inline tables nest deeper than that: read without toml++, in one pass.
bool nestsTooDeep(std::string_view text) {
  std::size_t parts = 0; // of the dotted key (or number) at hand
  bool afterDot = false;
  std::size_t open = 0; // brackets and braces
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool isString = c == '"' || c == '\'';
    if (isString || bareKeyChar(c)) {
      parts = afterDot ? parts + 1 : 1;
      afterDot = false;
      if (parts > kMaxNesting) {
        return true;
      }
      if (isString) {
        i = stringEnd(text, i);
      } else {
        while (i < text.size() && bareKeyChar(text[i])) {
          ++i;
        }
      }
      continue;
    }
    if (c == '.' && parts > 0 && !afterDot) {
      afterDot = true;
    } else if (c != ' ' && c != '\t') {
      parts = 0;
      afterDot = false;
    }
    if (c == '#') {
      i = std::min(text.find('\n', i), text.size());
      continue;
    }
    if (c == '[' || c == '{') {
      if (++open > kMaxNesting) {
        return true;
      }
    } else if ((c == ']' || c == '}') && open > 0) {
      --open;
    }
    ++i;
  }
  return false;
}

Parsed parse(std::string_view text) {
  Parsed parsed;
  if (nestsTooDeep(text)) {
    parsed.Problem =
        "it nests tables or values more than " + std::to_string(kMaxNesting) + " levels deep";
    return parsed;
  }
  try {
    parsed.Root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    parsed.Problem = "it is not valid TOML (" + std::string(e.description()) + " at line " +
                     std::to_string(e.source().begin.line) + ")";
    return parsed;
  }
  if (auto* servers = parsed.Root.get(kTable); servers != nullptr && !servers->is_table()) {
    parsed.Problem = "its \"mcp_servers\" is not a table";
  }
  return parsed;
}

const toml::node* ourEntry(const toml::table& root) {
  const auto* servers = root.get_as<toml::table>(kTable);
  return servers == nullptr ? nullptr : servers->get(kServerKey);
}

bool isRight(const toml::node* entry, std::string_view binaryPath) {
  const auto* table = entry == nullptr ? nullptr : entry->as_table();
  if (table == nullptr) {
    return false;
  }
  auto command = (*table)["command"].value<std::string>();
  if (!command || *command != binaryPath) {
    return false;
  }
  if (const auto* args = table->get("args");
      args != nullptr && !(args->is_array() && args->as_array()->empty())) {
    return false;
  }
  return true;
}

// The parts of a dotted key such as `mcp_servers."tessaly-rillo".env`; none
// when the key uses a form we do not read (escapes in quoted parts).
std::optional<std::vector<std::string>> keyParts(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  auto skipSpace = [&] {
    while (i < key.size() && (key[i] == ' ' || key[i] == '\t')) {
      ++i;
    }
  };
  for (;;) {
    skipSpace();
    if (i >= key.size()) {
      return std::nullopt;
    }
    std::string part;
    if (key[i] == '"' || key[i] == '\'') {
      char quote = key[i++];
      while (i < key.size() && key[i] != quote) {
        if (key[i] == '\\' && quote == '"') {
          return std::nullopt;
        }
        part += key[i++];
      }
      if (i >= key.size()) {
        return std::nullopt;
      }
      ++i;
    } else {
      while (i < key.size() &&
             (std::isalnum(static_cast<unsigned char>(key[i])) || key[i] == '_' || key[i] == '-')) {
        part += key[i++];
      }
      if (part.empty()) {
        return std::nullopt;
      }
    }
    parts.push_back(std::move(part));
    skipSpace();
    if (i == key.size()) {
      return parts;
    }
    if (key[i] != '.') {
      return std::nullopt;
    }
    ++i;
  }
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Whether the line opens a table, and whether that table is ours (our entry or
// one of its sub-tables).
struct Header {
  bool IsHeader = false;
  bool Ours = false;
};

Header headerOf(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line[at] != '[') {
    return {};
  }
  std::string_view rest = line.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    rest.remove_prefix(1);
  }
  std::size_t close = rest.find(']');
  if (close == std::string_view::npos) {
    return {true, false};
  }
  auto parts = keyParts(rest.substr(0, close));
  bool ours = parts && parts->size() >= 2 && (*parts)[0] == kTable && (*parts)[1] == kServerKey;
  return {true, ours};
}

bool isComment(std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  return at != std::string_view::npos && line[at] == '#';
}

// The text without our tables: each from its header to the next header, less
// the comment lines right above that next header, which belong to it.
std::string withoutOurTables(std::string_view text) {
  std::string out;
  std::string comments;
  bool skipping = false;
  for (auto line : splitLines(text)) {
    auto header = headerOf(line);
    if (header.IsHeader) {
      if (skipping && !header.Ours) {
        out += comments;
      }
      skipping = header.Ours;
      comments.clear();
    }
    if (!skipping) {
      out += line;
    } else if (isComment(line)) {
      comments += line;
    } else {
      comments.clear();
    }
  }
  return out;
}

std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string table(std::string_view binaryPath) {
  return "[" + std::string(kTable) + "." + std::string(kServerKey) +
         "]\ncommand = " + quoted(binaryPath) + "\n";
}

// An empty [mcp_servers] and none at all read the same to a client.
void dropEmptyServers(toml::table& root) {
  if (const auto* servers = root.get_as<toml::table>(kTable); servers && servers->empty()) {
    root.erase(kTable);
  }
}

bool holdsExactly(std::string_view text, toml::table expected) {
  auto parsed = parse(text);
  if (!parsed.Problem.empty()) {
    return false;
  }
  dropEmptyServers(parsed.Root);
  dropEmptyServers(expected);
  return parsed.Root == expected;
}

constexpr std::string_view kUnsafe =
    "our entry is written in a form that we cannot change without touching the rest";

} // namespace

State detail::TomlEntryIn(std::string_view text, std::string_view binaryPath) {
  auto parsed = parse(text);
  if (!parsed.Problem.empty()) {
    return {EntryState::Unreadable, parsed.Problem};
  }
  const auto* entry = ourEntry(parsed.Root);
  if (entry == nullptr) {
    return {EntryState::Absent, {}};
  }
  return {isRight(entry, binaryPath) ? EntryState::Right : EntryState::Other, {}};
}

Edited detail::TomlPut(std::string_view text, std::string_view binaryPath) {
  auto parsed = parse(text);
  if (!parsed.Problem.empty()) {
    return refused(parsed.Problem);
  }
  const auto* entry = ourEntry(parsed.Root);
  if (isRight(entry, binaryPath)) {
    return {};
  }
  std::string out = entry == nullptr ? std::string(text) : withoutOurTables(text);
  if (!out.empty() && out.back() != '\n') {
    out += '\n';
  }
  if (!out.empty()) {
    out += '\n';
  }
  out += table(binaryPath);

  toml::table expected = parsed.Root;
  if (expected.get_as<toml::table>(kTable) == nullptr) {
    expected.insert_or_assign(kTable, toml::table{});
  }
  expected.get_as<toml::table>(kTable)->insert_or_assign(
      kServerKey, toml::table{{"command", std::string(binaryPath)}});
  if (!holdsExactly(out, std::move(expected))) {
    return refused(std::string(kUnsafe));
  }
  Edited edited;
  edited.What = Edited::Kind::Changed;
  edited.Text = std::move(out);
  return edited;
}

Edited detail::TomlRemove(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed.Problem.empty()) {
    return refused(parsed.Problem);
  }
  if (ourEntry(parsed.Root) == nullptr) {
    return {};
  }
  std::string out = withoutOurTables(text);
  toml::table expected = parsed.Root;
  expected.get_as<toml::table>(kTable)->erase(kServerKey);
  if (!holdsExactly(out, std::move(expected))) {
    return refused(std::string(kUnsafe));
  }
  Edited edited;
  edited.What = Edited::Kind::Changed;
  edited.Text = std::move(out);
  return edited;
}

std::string detail::TomlSnippet(std::string_view binaryPath) {
  return table(binaryPath);
}

} // namespace rillo::mcpinstall::edits
