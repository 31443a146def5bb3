#include "samples/mbox.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace rillo::samples::mbox {

namespace {

constexpr std::string_view kFromLine = "From ";

struct Line {
  std::string_view text; // without its line feed
  std::size_t next = 0;  // where the next line starts
};

Line lineAt(std::string_view bytes, std::size_t at) {
  const std::size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos) {
    return {bytes.substr(at), bytes.size()};
  }
  return {bytes.substr(at, end - at), end + 1};
}

bool blank(std::string_view line) {
  return line.empty() || line == "\r";
}

bool spaceOrControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u == 0x7f;
}

// A header line as GMime reads one: a field name without spaces or control
// characters, then perhaps spaces or tabs, then a colon.
bool headerName(std::string_view line, std::string_view& name) {
  std::size_t i = 0;
  while (i < line.size() && line[i] != ':' && !spaceOrControl(line[i])) {
    ++i;
  }
  const std::size_t end = i;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
    ++i;
  }
  if (end == 0 || i >= line.size() || line[i] != ':') {
    return false;
  }
  name = line.substr(0, end);
  return true;
}

bool equalsASCIIFold(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == y;
         });
}

} // namespace

void EachMail(std::string_view bytes, const std::function<void(std::string_view mail)>& each) {
  std::size_t at = 0; // at a From line
  while (at < bytes.size()) {
    const Line from = lineAt(bytes, at);
    if (from.next >= bytes.size()) {
      return; // a From line with nothing after it
    }
    bool inHeaders = true;
    bool anyHeader = false;
    std::size_t end = bytes.size();
    for (std::size_t pos = from.next; pos < bytes.size();) {
      const Line line = lineAt(bytes, pos);
      if (line.text.starts_with(kFromLine)) {
        std::string_view name;
        if (!inHeaders || !headerName(line.text, name)) {
          end = pos;
          break;
        }
      }
      if (inHeaders) {
        std::string_view name;
        if (blank(line.text)) {
          inHeaders = false;
        } else if (anyHeader && (line.text.front() == ' ' || line.text.front() == '\t')) {
          // a folded header goes on
        } else if (headerName(line.text, name)) {
          anyHeader = true;
        } else if (!anyHeader && !line.text.starts_with(">From ")) {
          inHeaders = false; // GMime stops reading here; the mail is read to the next From line
        }
      }
      pos = line.next;
    }
    each(bytes.substr(from.next, end - from.next));
    at = end;
  }
}

bool MayBeFrom(std::string_view mail, std::string_view address) {
  std::string from; // the values of the From headers, unfolded
  bool inFrom = false;
  for (std::size_t pos = 0; pos < mail.size();) {
    const Line line = lineAt(mail, pos);
    pos = line.next;
    if (blank(line.text)) {
      break; // the end of the headers
    }
    std::string_view name;
    if (line.text.front() == ' ' || line.text.front() == '\t') {
      if (inFrom) {
        from += line.text;
      }
    } else if (headerName(line.text, name)) {
      inFrom = equalsASCIIFold(name, "from");
      if (inFrom) {
        from += ' ';
        from += line.text.substr(line.text.find(':') + 1);
      }
    } else {
      inFrom = false;
    }
  }
  return from.find("=?") != std::string::npos ||
         unicode::FoldSimple(from).find(unicode::FoldSimple(address)) != std::string::npos;
}

} // namespace rillo::samples::mbox
