#include "jsonio/jsonio.hpp"

#include "unicode/unicode.hpp"

#include <cstdint>

namespace rillo::jsonio {

namespace {

// The three characters can occur only inside strings in serialised JSON, so a
// plain replacement over the whole text is safe.
std::string escapeMarkup(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
    case '<':
      out += "\\u003c";
      break;
    case '>':
      out += "\\u003e";
      break;
    case '&':
      out += "\\u0026";
      break;
    default:
      out += c;
    }
  }
  return out;
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the
// bracketed tag means nothing to a user.
std::string withoutTag(std::string message) {
  if (!message.empty() && message[0] == '[') {
    if (auto end = message.find("] "); end != std::string::npos) {
      message.erase(0, end + 2);
    }
  }
  return message;
}

// Deeper values are refused: copying and freeing a value recurses once per
// level, and one hostile line nested 100,000 deep would overflow the stack.
constexpr int kMaxDepth = 512;

// Thrown from the parser's callback to stop at the first container too deep,
// before anything deeper is built.
struct TooDeep {};

} // namespace

std::string Write(const Json& value, Layout layout) {
  const int indent = layout == Layout::Indented ? 2 : -1;
  return escapeMarkup(value.dump(indent, ' ', false, Json::error_handler_t::replace));
}

Result<Json> Parse(std::string_view text) {
  // `depth` counts the containers already open around the one that starts.
  const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t event, Json&) {
    if (depth >= kMaxDepth &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start)) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), limitDepth);
  } catch (const TooDeep&) {
    return Fail("invalid JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels",
                ErrorKind::Parse);
  } catch (const Json::exception& e) {
    return Fail("invalid JSON: " + withoutTag(e.what()), ErrorKind::Parse);
  }
}

const Json* Find(const Json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  if (auto it = object.find(std::string(key)); it != object.end()) {
    return &*it;
  }
  for (const auto& [name, value] : object.items()) {
    if (unicode::EqualFold(name, key)) {
      return &value;
    }
  }
  return nullptr;
}

std::string TypeName(const Json& value) {
  switch (value.type()) {
  case Json::value_t::null:
    return "null";
  case Json::value_t::object:
    return "object";
  case Json::value_t::array:
    return "array";
  case Json::value_t::string:
    return "string";
  case Json::value_t::boolean:
    return "boolean";
  case Json::value_t::number_integer:
  case Json::value_t::number_unsigned:
  case Json::value_t::number_float:
    return "number";
  default:
    return "value";
  }
}

Error TypeError(std::string_view where, std::string_view expected, const Json& found) {
  std::string text = "invalid JSON: ";
  text += where.empty() ? std::string("value") : std::string(where);
  text += " must be ";
  text += expected == "array" || expected == "object" ? "an " : "a ";
  text += expected;
  text += ", not ";
  text += found.is_array() || found.is_object() ? "an " : "a ";
  text += TypeName(found);
  return Error(std::move(text), ErrorKind::Parse);
}

std::string Member(std::string_view where, std::string_view key) {
  if (where.empty()) {
    return std::string(key);
  }
  std::string out(where);
  out += '.';
  out += key;
  return out;
}

Status Decode(const Json& j, std::string& out, std::string_view where) {
  if (j.is_null()) {
    return {};
  }
  if (!j.is_string()) {
    return Fail(TypeError(where, "string", j));
  }
  out = j.get<std::string>();
  return {};
}

Status Decode(const Json& j, bool& out, std::string_view where) {
  if (j.is_null()) {
    return {};
  }
  if (!j.is_boolean()) {
    return Fail(TypeError(where, "boolean", j));
  }
  out = j.get<bool>();
  return {};
}

Status Decode(const Json& j, std::int64_t& out, std::string_view where) {
  if (j.is_null()) {
    return {};
  }
  if (j.is_number_unsigned()) {
    if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return Fail("invalid JSON: " + std::string(where) + " is out of range", ErrorKind::Parse);
    }
    out = static_cast<std::int64_t>(j.get<std::uint64_t>());
    return {};
  }
  if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
    return {};
  }
  if (j.is_number_float()) {
    return Fail("invalid JSON: " + std::string(where) + " must be a whole number",
                ErrorKind::Parse);
  }
  return Fail(TypeError(where, "number", j));
}

ObjectReader::ObjectReader(const Json& object, std::string_view where)
    : object_(object), where_(where) {
  if (!object.is_object() && !object.is_null()) {
    status_ = Fail(TypeError(where, "object", object));
  }
}

} // namespace rillo::jsonio
