#include "platform/fs.hpp"

#include <vector>

// Path text, the same on every system: programs use '/' inside paths, which
// the Windows API accepts as well.

namespace rillo::platform {

namespace {

std::string cleanPath(std::string_view path) {
  if (path.empty()) {
    return ".";
  }
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) {
      j = path.size();
    }
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) {
      out += '/';
    }
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

} // namespace

std::string JoinPath(std::string_view base, std::string_view relative) {
  if (base.empty()) {
    return cleanPath(relative);
  }
  std::string joined(base);
  joined += '/';
  joined += relative;
  return cleanPath(joined);
}

std::string DirName(std::string_view path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) {
    return ".";
  }
  return cleanPath(path.substr(0, slash + 1));
}

} // namespace rillo::platform
