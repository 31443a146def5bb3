#include "result.hpp"

namespace rillo::mcpserver {

ToolResult errorResult(std::string_view message) {
  return ToolResult{std::string(message), true, std::nullopt};
}

ToolResult textResult(std::string text) {
  return ToolResult{std::move(text), false, std::nullopt};
}

ToolResult jsonResult(const jsonio::Json& value) {
  try {
    return textResult(jsonio::Write(value, jsonio::Layout::Indented));
  } catch (const std::exception&) {
    return errorResult("Could not encode response.");
  }
}

} // namespace rillo::mcpserver
