#include "mcpinstall/edits.hpp"

#include <nlohmann/json.hpp>

namespace rillo::mcpinstall::edits {

using Json = nlohmann::ordered_json;

namespace {

std::string_view listKey(Shape shape) {
  return shape == Shape::VSCodeServers ? "servers" : "mcpServers";
}

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

struct Parsed {
  Json Root;
  std::string Problem; // empty when Root holds the file
};

// The file as an object. Comments are read by some clients but would be lost
// when we write the file back, so a file that needs them is not ours to edit.
Parsed parse(std::string_view text, Shape shape) {
  Parsed parsed;
  if (blank(text)) {
    parsed.Root = Json::object();
    return parsed;
  }
  try {
    parsed.Root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    Json withComments = Json::parse(text, nullptr, false, true);
    if (!withComments.is_discarded()) {
      parsed.Problem = "it has comments, which rewriting it would lose";
    } else {
      std::string what = e.what();
      // nlohmann's messages start with "[json.exception.parse_error.101] ".
      if (auto at = what.find("] "); at != std::string::npos) {
        what = what.substr(at + 2);
      }
      parsed.Problem = "it is not valid JSON (" + what + ")";
    }
    return parsed;
  }
  if (!parsed.Root.is_object()) {
    parsed.Problem = "it does not hold a JSON object";
    return parsed;
  }
  auto list = parsed.Root.find(listKey(shape));
  if (list != parsed.Root.end() && !list->is_object()) {
    parsed.Problem = "its \"" + std::string(listKey(shape)) + "\" is not an object";
  }
  return parsed;
}

bool isRight(const Json& entry, std::string_view binaryPath) {
  if (!entry.is_object()) {
    return false;
  }
  auto command = entry.find("command");
  if (command == entry.end() || !command->is_string() || *command != binaryPath) {
    return false;
  }
  auto args = entry.find("args");
  if (args != entry.end() && !(args->is_array() && args->empty())) {
    return false;
  }
  auto type = entry.find("type");
  if (type != entry.end() && *type != "stdio") {
    return false;
  }
  return true;
}

Json entryFor(Shape shape, std::string_view binaryPath) {
  Json entry = Json::object();
  if (shape == Shape::VSCodeServers) {
    entry["type"] = "stdio";
  }
  entry["command"] = std::string(binaryPath);
  return entry;
}

Edited refused(std::string reason) {
  Edited edited;
  edited.What = Edited::Kind::Refused;
  edited.Reason = std::move(reason);
  return edited;
}

Edited changed(const Json& root) {
  Edited edited;
  edited.What = Edited::Kind::Changed;
  try {
    edited.Text = root.dump(2) + "\n";
  } catch (const Json::exception&) {
    return refused("it holds text that is not valid UTF-8");
  }
  return edited;
}

} // namespace

State detail::JsonEntryIn(std::string_view text, Shape shape, std::string_view binaryPath) {
  auto parsed = parse(text, shape);
  if (!parsed.Problem.empty()) {
    return {EntryState::Unreadable, parsed.Problem};
  }
  auto list = parsed.Root.find(listKey(shape));
  if (list == parsed.Root.end() || !list->contains(kServerKey)) {
    return {EntryState::Absent, {}};
  }
  return {isRight((*list)[std::string(kServerKey)], binaryPath) ? EntryState::Right
                                                                : EntryState::Other,
          {}};
}

Edited detail::JsonPut(std::string_view text, Shape shape, std::string_view binaryPath) {
  auto parsed = parse(text, shape);
  if (!parsed.Problem.empty()) {
    return refused(parsed.Problem);
  }
  Json& list = parsed.Root[std::string(listKey(shape))];
  if (list.is_null()) {
    list = Json::object();
  }
  auto found = list.find(kServerKey);
  if (found != list.end() && isRight(*found, binaryPath)) {
    return {};
  }
  // A replaced entry keeps its place among the others.
  list[std::string(kServerKey)] = entryFor(shape, binaryPath);
  return changed(parsed.Root);
}

Edited detail::JsonRemove(std::string_view text, Shape shape) {
  auto parsed = parse(text, shape);
  if (!parsed.Problem.empty()) {
    return refused(parsed.Problem);
  }
  auto list = parsed.Root.find(listKey(shape));
  if (list == parsed.Root.end() || !list->contains(kServerKey)) {
    return {};
  }
  list->erase(std::string(kServerKey));
  return changed(parsed.Root);
}

std::string detail::JsonSnippet(Shape shape, std::string_view binaryPath) {
  Json root = Json::object();
  root[std::string(listKey(shape))][std::string(kServerKey)] = entryFor(shape, binaryPath);
  return root.dump(2);
}

} // namespace rillo::mcpinstall::edits
