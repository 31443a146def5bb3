#include "args.hpp"

#include "unicode/unicode.hpp"

namespace rillo::mcpserver {

namespace {
std::string article(std::string_view type) {
  if (type == "null") {
    return "";
  }
  return type.starts_with("array") || type == "object" ? "an " : "a ";
}
} // namespace

std::string MissingArgMessage(std::string_view key) {
  return "Missing required argument " + unicode::Quote(key) + ".";
}

std::string WrongTypeMessage(std::string_view key, std::string_view expected, const Json& found) {
  const std::string type = jsonio::TypeName(found);
  return "Argument " + unicode::Quote(key) + " must be " + article(expected) +
         std::string(expected) + ", not " + article(type) + type + ".";
}

std::string UndeclaredArgMessage(std::string_view key, const std::vector<std::string>& declared) {
  std::string text = "Unknown argument " + unicode::Quote(key) + ". ";
  if (declared.empty()) {
    return text + "This tool takes no arguments.";
  }
  text += "Accepted arguments: ";
  for (std::size_t i = 0; i < declared.size(); ++i) {
    text += (i == 0 ? "" : ", ") + declared[i];
  }
  return text + ".";
}

} // namespace rillo::mcpserver
