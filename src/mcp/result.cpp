#include "result.hpp"

namespace rillo::mcpserver {

ToolResult errorResult(std::string_view message) {
  return ToolResult{std::string(message), true};
}

ToolResult textResult(std::string text) {
  return ToolResult{std::move(text), false};
}

ToolResult jsonResult(const jsonio::Json& value) {
  try {
    return textResult(jsonio::Write(value, jsonio::Layout::Indented));
  } catch (const std::exception&) {
    return errorResult("Could not encode response.");
  }
}

} // namespace rillo::mcpserver
