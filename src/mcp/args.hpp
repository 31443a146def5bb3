#pragma once
// Argument records of the tools. A record describes its keys once:
//   template <class Self, class Visit> void VisitArgs(Self& args, Visit&& visit)
// calls visit(key, field, description) for each key in order; a field of type
// std::optional<T> is an optional key, any other field a required one. The
// input schema that tools/list shows and the checking of tools/call arguments
// are both derived from that one description, so they cannot disagree.

#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rillo::mcpserver {

using jsonio::Json;

// The JSON type of each C++ field type an argument record may use.
template <class T> struct ArgType;

template <> struct ArgType<std::string> {
  static constexpr std::string_view kName = "string";
  static bool Accepts(const Json& j) { return j.is_string(); }
  static std::string Read(const Json& j) { return j.get<std::string>(); }
};

template <> struct ArgType<bool> {
  static constexpr std::string_view kName = "boolean";
  static bool Accepts(const Json& j) { return j.is_boolean(); }
  static bool Read(const Json& j) { return j.get<bool>(); }
};

// A list of strings; one element of another type refuses the whole list.
template <> struct ArgType<std::vector<std::string>> {
  static constexpr std::string_view kName = "array";
  static constexpr std::string_view kItems = "string";
  static bool Accepts(const Json& j) {
    return j.is_array() &&
           std::all_of(j.begin(), j.end(), [](const Json& item) { return item.is_string(); });
  }
  static std::vector<std::string> Read(const Json& j) { return j.get<std::vector<std::string>>(); }
};

// The type a wrong value is told it should have: "array of strings" for a list.
template <class T> std::string ExpectedType() {
  if constexpr (requires { ArgType<T>::kItems; }) {
    return std::string(ArgType<T>::kName) + " of " + std::string(ArgType<T>::kItems) + "s";
  } else {
    return std::string(ArgType<T>::kName);
  }
}

template <class T> struct IsOptional : std::false_type { using Value = T; };
template <class T> struct IsOptional<std::optional<T>> : std::true_type { using Value = T; };

// The tools without arguments.
struct NoArgs {};
template <class Self, class Visit>
requires std::same_as<std::remove_const_t<Self>, NoArgs>
void VisitArgs(Self&, Visit&&) {}

// Messages of a failed check; each names the key.
std::string MissingArgMessage(std::string_view key);
std::string WrongTypeMessage(std::string_view key, std::string_view expected, const Json& found);
std::string UndeclaredArgMessage(std::string_view key, const std::vector<std::string>& declared);

// {"type":"object","properties":{...},"required":[...],"additionalProperties":false};
// "required" is left out when no key is required.
template <class Args> Json InputSchema() {
  Json properties = Json::object();
  Json required = Json::array();
  Args probe{};
  VisitArgs(probe, [&](std::string_view key, auto& field, std::string_view description) {
    using Field = std::remove_cvref_t<decltype(field)>;
    using Value = typename IsOptional<Field>::Value;
    Json property = {{"type", ArgType<Value>::kName}};
    if constexpr (requires { ArgType<Value>::kItems; }) {
      property["items"] = {{"type", ArgType<Value>::kItems}};
    }
    property["description"] = description;
    properties[std::string(key)] = std::move(property);
    if (!IsOptional<Field>::value) {
      required.push_back(std::string(key));
    }
  });
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) {
    schema["required"] = std::move(required);
  }
  schema["additionalProperties"] = false;
  return schema;
}

// The record read from a tools/call "arguments" object. Keys match exactly. An
// undeclared key, a missing required key or a value of the wrong JSON type
// (null included) fails with a message naming the key.
template <class Args> Result<Args> DecodeArgs(const Json& arguments) {
  Args args{};
  std::vector<std::string> declared;
  VisitArgs(args,
            [&](std::string_view key, auto&, std::string_view) { declared.emplace_back(key); });
  for (const auto& [key, value] : arguments.items()) {
    if (std::find(declared.begin(), declared.end(), key) == declared.end()) {
      return Fail(UndeclaredArgMessage(key, declared), ErrorKind::InvalidArgument);
    }
  }
  std::string problem;
  VisitArgs(args, [&](std::string_view key, auto& field, std::string_view) {
    using Field = std::remove_cvref_t<decltype(field)>;
    using Value = typename IsOptional<Field>::Value;
    if (!problem.empty()) {
      return;
    }
    auto it = arguments.find(std::string(key));
    if (it == arguments.end()) {
      if (!IsOptional<Field>::value) {
        problem = MissingArgMessage(key);
      }
      return;
    }
    if (!ArgType<Value>::Accepts(*it)) {
      problem = WrongTypeMessage(key, ExpectedType<Value>(), *it);
      return;
    }
    field = ArgType<Value>::Read(*it);
  });
  if (!problem.empty()) {
    return Fail(std::move(problem), ErrorKind::InvalidArgument);
  }
  return args;
}

} // namespace rillo::mcpserver
