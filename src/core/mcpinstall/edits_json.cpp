// The JSON shapes. The file is edited as text: our entry is spliced in, put in
// place of an entry under our key, or cut out, and every other byte stays as
// it was (numbers as written, duplicate keys, comments, layout). The new entry
// follows the layout around it. Every edit is checked by reading the new text
// again; a file that cannot be read this way is refused with the reason.

#include "mcpinstall/edits.hpp"
#include "mcpinstall/json_text.hpp"
#include "unicode/unicode.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace rillo::mcpinstall::edits {

namespace {

using jsontext::Member;
using jsontext::Span;

std::string listKey(Shape shape) {
  return shape == Shape::VSCodeServers ? "servers" : "mcpServers";
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The file read down to our entry.
struct Found {
  std::string Problem;         // empty when the file can be edited
  Span Root;                   // the top-level object
  std::optional<Span> List;    // the servers object clients read: the last of its key
  std::vector<Member> Entries; // the members of List under our key
  std::vector<Member> ListMembers;
};

Found find(std::string_view text, Shape shape) {
  Found found;
  auto checked = jsontext::Check(text);
  if (!checked.Problem.empty()) {
    found.Problem = std::move(checked.Problem);
    return found;
  }
  found.Root = checked.Root;
  if (text[found.Root.Begin] != '{') {
    found.Problem = "it does not hold a JSON object";
    return found;
  }
  // Clients read the last of duplicate keys, as JavaScript's JSON.parse does.
  const std::string key = listKey(shape);
  for (auto& member : jsontext::Members(text, found.Root)) {
    if (member.Key == key) {
      found.List = member.Value;
    }
  }
  if (!found.List) {
    return found;
  }
  if (text[found.List->Begin] != '{') {
    found.Problem = "its \"" + key + "\" is not an object";
    return found;
  }
  found.ListMembers = jsontext::Members(text, *found.List);
  for (const auto& member : found.ListMembers) {
    if (member.Key == kServerKey) {
      found.Entries.push_back(member);
    }
  }
  if (found.Entries.size() > 1) {
    found.Problem = "its \"" + key + "\" lists \"" + std::string(kServerKey) + "\" more than once";
  }
  return found;
}

bool isRight(std::string_view text, const Member& entry, std::string_view binaryPath) {
  if (text[entry.Value.Begin] != '{') {
    return false;
  }
  std::optional<Span> command;
  std::optional<Span> args;
  std::optional<Span> type;
  for (const auto& field : jsontext::Members(text, entry.Value)) {
    if (field.Key == "command") {
      command = field.Value;
    } else if (field.Key == "args") {
      args = field.Value;
    } else if (field.Key == "type") {
      type = field.Value;
    }
  }
  if (!command || jsontext::StringAt(text, *command) != binaryPath) {
    return false;
  }
  if (args && !jsontext::EmptyArrayAt(text, *args)) {
    return false;
  }
  return !type || jsontext::StringAt(text, *type) == "stdio";
}

// How the file is laid out, for the text we add.
struct Style {
  std::string Newline = "\n";
  std::string Unit = "  "; // one level of indentation
  bool MultiLine = true;   // the top-level object spans lines
  bool Spaced = true;      // ": " and ", " rather than ":" and ","
};

std::size_t lineStart(std::string_view text, std::size_t pos) {
  const std::size_t br = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  return pos == 0 || br == std::string_view::npos ? 0 : br + 1;
}

// The spaces and tabs that open the line of `pos`.
std::string indentOf(std::string_view text, std::size_t pos) {
  std::size_t start = lineStart(text, pos);
  if (start == 0 && text.starts_with("\xEF\xBB\xBF")) {
    start = 3;
  }
  std::size_t end = start;
  while (end < pos && (text[end] == ' ' || text[end] == '\t')) {
    ++end;
  }
  return std::string(text.substr(start, end - start));
}

// True when only spaces and tabs stand before `pos` on its line.
bool startsLine(std::string_view text, std::size_t pos) {
  std::size_t start = lineStart(text, pos);
  if (start == 0 && text.starts_with("\xEF\xBB\xBF")) {
    start = 3;
  }
  return text.substr(start, pos - start).find_first_not_of(" \t") == std::string_view::npos;
}

Style styleOf(std::string_view text, Span root) {
  Style style;
  if (text.find("\r\n") != std::string_view::npos) {
    style.Newline = "\r\n";
  }
  style.MultiLine =
      text.substr(root.Begin, root.End - root.Begin).find('\n') != std::string_view::npos;
  style.Spaced = style.MultiLine;
  auto members = jsontext::Members(text, root);
  if (members.empty()) {
    // Nothing to follow: the layout clients write themselves.
    style.MultiLine = style.Spaced = true;
    return style;
  }
  const Member& first = members.front();
  const char afterColon = text[first.Colon + 1];
  style.Spaced =
      afterColon == ' ' || afterColon == '\t' || afterColon == '\r' || afterColon == '\n';
  if (startsLine(text, first.KeySpan.Begin)) {
    const std::string outer = indentOf(text, root.Begin);
    const std::string inner = indentOf(text, first.KeySpan.Begin);
    if (inner.size() > outer.size() && inner.starts_with(outer)) {
      style.Unit = inner.substr(outer.size());
    }
  }
  return style;
}

std::string colon(const Style& style, bool multiLine) {
  return style.Spaced || multiLine ? ": " : ":";
}

// Our entry, as an object that opens on a line indented by `indent`.
std::string entryText(Shape shape, std::string_view binaryPath, const Style& style,
                      const std::string& indent, bool multiLine) {
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  if (shape == Shape::VSCodeServers) {
    fields.emplace_back("type", "stdio");
  }
  fields.emplace_back("command", binaryPath);
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (multiLine) {
      out += style.Newline + indent + style.Unit;
    } else if (i > 0) {
      out += style.Spaced ? " " : "";
    }
    out += jsontext::Quoted(fields[i].first) + colon(style, multiLine) +
           jsontext::Quoted(fields[i].second);
    if (i + 1 < fields.size()) {
      out += ",";
    }
  }
  if (multiLine) {
    out += style.Newline + indent;
  }
  return out + "}";
}

// A member `key` whose value `valueAt(indent)` opens on a line indented by `indent`.
using ValueText = std::function<std::string(const std::string& indent, bool multiLine)>;

std::string memberText(std::string_view key, const ValueText& value, const Style& style,
                       const std::string& indent, bool multiLine) {
  return jsontext::Quoted(key) + colon(style, multiLine) + value(indent, multiLine);
}

struct Splice {
  std::size_t At = 0;
  std::size_t Removed = 0;
  std::string Inserted;
};

// `text` with the splices made, in order of position.
std::string spliced(std::string_view text, const std::vector<Splice>& splices) {
  std::string out;
  std::size_t done = 0;
  for (const auto& s : splices) {
    out.append(text.substr(done, s.At - done));
    out += s.Inserted;
    done = s.At + s.Removed;
  }
  out.append(text.substr(done));
  return out;
}

// Where the line of `pos` ends (before its line break) when only spaces and
// comments follow `pos` on it, so that they stay with what stands before
// them; else `pos`.
std::size_t endOfCommentedLine(std::string_view text, std::size_t pos) {
  std::size_t at = pos;
  for (;;) {
    at = text.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) {
      return text.size();
    }
    if (text.substr(at, 2) == "/*") {
      const std::size_t end = text.find("*/", at + 2);
      if (text.substr(at, end - at).find('\n') != std::string_view::npos) {
        return pos;
      }
      at = end + 2;
      continue;
    }
    if (text.substr(at, 2) == "//") {
      at = std::min(text.find('\n', at), text.size());
    }
    if (at == text.size() || text[at] == '\n') {
      return at > pos && text[at - 1] == '\r' ? at - 1 : at;
    }
    return text.substr(at, 2) == "\r\n" ? at : pos;
  }
}

// Adds a member at the end of the object at `object`.
std::string appendMember(std::string_view text, Span object, std::string_view key,
                         const ValueText& value, const Style& style) {
  auto members = jsontext::Members(text, object);
  if (members.empty()) {
    const std::size_t at = object.Begin + 1;
    if (!style.MultiLine) {
      return spliced(text, {{at, 0, memberText(key, value, style, "", false)}});
    }
    const std::string outer = indentOf(text, object.Begin);
    const std::string inner = outer + style.Unit;
    std::string added = style.Newline + inner + memberText(key, value, style, inner, true);
    const std::string_view inside = text.substr(at, object.End - 1 - at);
    if (inside.find('\n') == std::string_view::npos) {
      added += style.Newline + outer;
    }
    return spliced(text, {{at, 0, std::move(added)}});
  }
  const Member& last = members.back();
  const std::size_t at = last.Value.End;
  if (!startsLine(text, last.KeySpan.Begin)) {
    const std::string comma = style.Spaced ? ", " : ",";
    return spliced(text, {{at, 0, comma + memberText(key, value, style, "", false)}});
  }
  const std::size_t place = endOfCommentedLine(text, at);
  const std::string indent = indentOf(text, last.KeySpan.Begin);
  return spliced(
      text, {{at, 0, ","},
             {place, 0, style.Newline + indent + memberText(key, value, style, indent, true)}});
}

bool onlySpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The end of the line break that ends the line of `pos`, when only spaces
// and tabs stand between `pos` and it; else `pos`.
std::size_t blankRestOfLine(std::string_view text, std::size_t pos) {
  std::size_t at = text.find_first_not_of(" \t", pos);
  if (at != std::string_view::npos && text.substr(at, 2) == "\r\n") {
    return at + 2;
  }
  if (at != std::string_view::npos && text[at] == '\n') {
    return at + 1;
  }
  return pos;
}

// The object at `object` without `members[k]`.
std::string removeMember(std::string_view text, Span object, const std::vector<Member>& members,
                         std::size_t k) {
  const Member& m = members[k];
  if (members.size() == 1) {
    const std::size_t inside = object.Begin + 1;
    const std::size_t close = object.End - 1;
    if (onlySpace(text.substr(inside, m.KeySpan.Begin - inside)) &&
        onlySpace(text.substr(m.Value.End, close - m.Value.End))) {
      return spliced(text, {{inside, close - inside, ""}});
    }
  }
  if (k + 1 < members.size()) {
    // The member, its comma and the white space up to the next key, which
    // then stands where ours stood.
    std::size_t end = m.Comma + 1;
    const std::size_t next = text.find_first_not_of(" \t\r\n", end);
    end = text[next] == '"' ? next : text.find_first_not_of(" \t", end);
    return spliced(text, {{m.KeySpan.Begin, end - m.KeySpan.Begin, ""}});
  }
  std::size_t end = m.Value.End;
  if (m.Lead > 0 && text[m.Lead - 1] == '\n') {
    end = blankRestOfLine(text, end);
  }
  std::vector<Splice> splices;
  if (k > 0) {
    splices.push_back({members[k - 1].Comma, 1, ""});
  }
  splices.push_back({m.Lead, end - m.Lead, ""});
  return spliced(text, splices);
}

Edited refused(std::string reason) {
  Edited edited;
  edited.What = Edited::Kind::Refused;
  edited.Reason = std::move(reason);
  return edited;
}

constexpr std::string_view kUnsafe =
    "our entry is written in a form that we cannot change without touching the rest";

// The edit, once the new text reads as it should.
Edited changed(std::string text, Shape shape, EntryState expected, std::string_view binaryPath) {
  if (detail::JsonEntryIn(text, shape, binaryPath).Entry != expected) {
    return refused(std::string(kUnsafe));
  }
  Edited edited;
  edited.What = Edited::Kind::Changed;
  edited.Text = std::move(text);
  return edited;
}

std::string snippetText(Shape shape, std::string_view binaryPath, const Style& style,
                        const std::string& indent) {
  const std::string inner = indent + style.Unit;
  const std::string servers = inner + style.Unit;
  return "{" + style.Newline + inner + jsontext::Quoted(listKey(shape)) + ": {" + style.Newline +
         servers + jsontext::Quoted(kServerKey) + ": " +
         entryText(shape, binaryPath, style, servers, true) + style.Newline + inner + "}" +
         style.Newline + indent + "}";
}

} // namespace

State detail::JsonEntryIn(std::string_view text, Shape shape, std::string_view binaryPath) {
  if (blank(text)) {
    return {EntryState::Absent, {}};
  }
  auto found = find(text, shape);
  if (!found.Problem.empty()) {
    return {EntryState::Unreadable, found.Problem};
  }
  if (found.Entries.empty()) {
    return {EntryState::Absent, {}};
  }
  return {isRight(text, found.Entries.front(), binaryPath) ? EntryState::Right : EntryState::Other,
          {}};
}

Edited detail::JsonPut(std::string_view text, Shape shape, std::string_view binaryPath) {
  if (!unicode::IsValidUtf8(binaryPath)) {
    return refused("the agent server's path is not valid UTF-8, which a JSON file cannot hold");
  }
  if (blank(text)) {
    return changed(JsonSnippet(shape, binaryPath) + "\n", shape, EntryState::Right, binaryPath);
  }
  auto found = find(text, shape);
  if (!found.Problem.empty()) {
    return refused(found.Problem);
  }
  const Style style = styleOf(text, found.Root);
  const ValueText entry = [&](const std::string& indent, bool multiLine) {
    return entryText(shape, binaryPath, style, indent, multiLine);
  };
  if (!found.List) {
    const ValueText list = [&](const std::string& indent, bool multiLine) {
      auto inner = indent + style.Unit;
      if (!multiLine) {
        return "{" + memberText(kServerKey, entry, style, "", false) + "}";
      }
      return "{" + style.Newline + inner + memberText(kServerKey, entry, style, inner, true) +
             style.Newline + indent + "}";
    };
    return changed(appendMember(text, found.Root, listKey(shape), list, style), shape,
                   EntryState::Right, binaryPath);
  }
  if (found.Entries.empty()) {
    return changed(appendMember(text, *found.List, kServerKey, entry, style), shape,
                   EntryState::Right, binaryPath);
  }
  const Member& ours = found.Entries.front();
  if (isRight(text, ours, binaryPath)) {
    return {};
  }
  // A replaced entry keeps its place, and its key as written.
  const std::string_view old = text.substr(ours.Value.Begin, ours.Value.End - ours.Value.Begin);
  const bool multiLine = old.find('\n') != std::string_view::npos;
  std::string value = entry(indentOf(text, ours.KeySpan.Begin), multiLine);
  return changed(
      spliced(text, {{ours.Value.Begin, ours.Value.End - ours.Value.Begin, std::move(value)}}),
      shape, EntryState::Right, binaryPath);
}

Edited detail::JsonRemove(std::string_view text, Shape shape) {
  if (blank(text)) {
    return {};
  }
  auto found = find(text, shape);
  if (!found.Problem.empty()) {
    return refused(found.Problem);
  }
  if (found.Entries.empty()) {
    return {};
  }
  std::size_t k = 0;
  while (found.ListMembers[k].KeySpan.Begin != found.Entries.front().KeySpan.Begin) {
    ++k;
  }
  return changed(removeMember(text, *found.List, found.ListMembers, k), shape, EntryState::Absent,
                 "");
}

std::string detail::JsonSnippet(Shape shape, std::string_view binaryPath) {
  return snippetText(shape, binaryPath, Style{}, "");
}

} // namespace rillo::mcpinstall::edits
