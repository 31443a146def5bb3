#pragma once
// What a tool answers: one text item, an error flag and, for tools that answer
// a record, the same record as structured content.

#include "jsonio/jsonio.hpp"
#include "models/ids.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rillo::mcpserver {

struct ToolResult {
  std::string text;
  bool isError = false;
  // The value that the tool's output schema describes; none on failures.
  std::optional<jsonio::Json> structured;
};

// A failure: the error flag set, the message as the one text item.
ToolResult errorResult(std::string_view message);

// Plain text with the error flag clear.
ToolResult textResult(std::string text);

// The value as two-space JSON (record fields in declared order, map keys in byte
// order, <, > and & escaped), with the error flag clear; "Could not encode
// response." as a failure when it cannot be encoded.
ToolResult jsonResult(const jsonio::Json& value);

template <class T> ToolResult jsonToolResult(const T& value) {
  return jsonResult(jsonio::Encode(value));
}

// `record` as structured content, and `shown` (the record itself unless given)
// as the text item, so that clients reading only the text see what they always did.
template <class T, class Shown>
ToolResult structuredToolResult(const T& record, const Shown& shown) {
  ToolResult result = jsonToolResult(shown);
  if (!result.isError) {
    result.structured = jsonio::Encode(record);
  }
  return result;
}
template <class T> ToolResult structuredToolResult(const T& record) {
  return structuredToolResult(record, record);
}

// ---- Output schemas, from the same record descriptions that encode answers ----

template <class T> struct SchemaOf;

template <> struct SchemaOf<std::string> {
  static jsonio::Json Get() { return {{"type", "string"}}; }
};
template <> struct SchemaOf<std::int64_t> {
  static jsonio::Json Get() { return {{"type", "integer"}}; }
};
template <> struct SchemaOf<bool> {
  static jsonio::Json Get() { return {{"type", "boolean"}}; }
};
template <class Tag> struct SchemaOf<models::StringId<Tag>> {
  static jsonio::Json Get() { return {{"type", "string"}}; }
};
template <class T> struct SchemaOf<std::vector<T>> {
  static jsonio::Json Get() { return {{"type", "array"}, {"items", SchemaOf<T>::Get()}}; }
};
template <class T> struct SchemaOf<std::optional<T>> {
  static jsonio::Json Get() { return SchemaOf<T>::Get(); }
};

// {"type":"object","properties":{...},"required":[...]}: every field that is
// always written is required.
template <jsonio::Described T> struct SchemaOf<T> {
  static jsonio::Json Get() {
    jsonio::Json properties = jsonio::Json::object();
    jsonio::Json required = jsonio::Json::array();
    T probe{};
    VisitFields(probe, [&](std::string_view key, auto& field, jsonio::Presence presence) {
      using Field = std::remove_cvref_t<decltype(field)>;
      properties[std::string(key)] = SchemaOf<Field>::Get();
      if (presence == jsonio::Presence::Always) {
        required.push_back(std::string(key));
      }
    });
    jsonio::Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) {
      schema["required"] = std::move(required);
    }
    return schema;
  }
};

template <class T> jsonio::Json OutputSchema() {
  return SchemaOf<T>::Get();
}

} // namespace rillo::mcpserver
