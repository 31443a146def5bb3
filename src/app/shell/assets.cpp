/*
 * Checks and classifies what the page asks for: it turns URL paths into resource paths, picks a
 * MIME type from a file name's ending and tells page URLs from foreign ones. The functions keep no
 * state between calls. ResourcePath judges the path's characters as given, without
 * percent-decoding.
 */
#include "app/shell/assets.hpp"

#include <array>
#include <utility>

namespace rillo::shell {

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is folded, so `suffix` must already be lower case.
bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) {
    return false;
  }
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(text[i]) != suffix[i]) {
      return false;
    }
  }
  return true;
}

bool validSegment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != "..";
}

} // namespace

std::optional<std::string> ResourcePath(std::string_view urlPath) {
  if (urlPath.empty() || urlPath == "/") {
    return std::string("/index.html");
  }
  // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
  if (urlPath.front() != '/' ||
      urlPath.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = urlPath.substr(1);
  while (true) {
    auto slash = rest.find('/');
    // For the last segment `slash` is npos and the rest is taken whole. "/a//b" and "/a/" both
    // fail here on an empty segment.
    if (!validSegment(rest.substr(0, slash))) {
      return std::nullopt;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  return std::string(urlPath);
}

std::string_view MimeType(std::string_view path) {
  // Each extension includes its dot, so "x.mjs" does not match ".js" and the order of entries does
  // not matter.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (endsWithNoCase(path, extension)) {
      return type;
    }
  }
  return "application/octet-stream";
}

bool IsPageURI(std::string_view uri) {
  std::string prefix = std::string(kPageOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

} // namespace rillo::shell
