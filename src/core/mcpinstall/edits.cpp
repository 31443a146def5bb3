#include "mcpinstall/edits.hpp"

namespace rillo::mcpinstall::edits {

State EntryIn(std::string_view text, Shape shape, std::string_view binaryPath) {
  return shape == Shape::CodexToml ? detail::TomlEntryIn(text, binaryPath)
                                   : detail::JsonEntryIn(text, shape, binaryPath);
}

Edited Put(std::string_view text, Shape shape, std::string_view binaryPath) {
  return shape == Shape::CodexToml ? detail::TomlPut(text, binaryPath)
                                   : detail::JsonPut(text, shape, binaryPath);
}

Edited Remove(std::string_view text, Shape shape) {
  return shape == Shape::CodexToml ? detail::TomlRemove(text) : detail::JsonRemove(text, shape);
}

std::string Snippet(Shape shape, std::string_view binaryPath) {
  return shape == Shape::CodexToml ? detail::TomlSnippet(binaryPath)
                                   : detail::JsonSnippet(shape, binaryPath);
}

} // namespace rillo::mcpinstall::edits
