#pragma once
// What a tool answers: one text item and an error flag; never structured content.

#include "jsonio/jsonio.hpp"

#include <string>
#include <string_view>

namespace rillo::mcpserver {

struct ToolResult {
  std::string text;
  bool isError = false;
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

} // namespace rillo::mcpserver
