#include "samples/text.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace rillo::samples {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         startsWithNoCase(text.substr(text.size() - suffix.size()), suffix);
}

bool containsNoCase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (startsWithNoCase(text.substr(i), part)) {
      return true;
    }
  }
  return false;
}

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = 0xFFFD;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

struct NamedEntity {
  std::string_view name;
  std::uint32_t code;
};

// The entities mail programs write; others stay as written.
constexpr std::array<NamedEntity, 17> kEntities{{
    {"amp", '&'},
    {"lt", '<'},
    {"gt", '>'},
    {"quot", '"'},
    {"apos", '\''},
    {"nbsp", ' '},
    {"hellip", 0x2026},
    {"mdash", 0x2014},
    {"ndash", 0x2013},
    {"rsquo", 0x2019},
    {"lsquo", 0x2018},
    {"rdquo", 0x201D},
    {"ldquo", 0x201C},
    {"euro", 0x20AC},
    {"copy", 0xA9},
    {"bull", 0x2022},
    {"middot", 0xB7},
}};

// Decodes the entity at html[i] == '&' into `out`; returns the bytes used
// (1 when it is no entity: the '&' is then written as it is).
std::size_t decodeEntity(std::string_view html, std::size_t i, std::string& out) {
  std::size_t end = html.find(';', i);
  if (end == std::string_view::npos || end - i > 10) {
    out.push_back('&');
    return 1;
  }
  std::string_view name = html.substr(i + 1, end - i - 1);
  if (!name.empty() && name[0] == '#') {
    std::uint32_t code = 0;
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) {
      out.push_back('&');
      return 1;
    }
    for (char ch : digits) {
      int digit = 0;
      if (ch >= '0' && ch <= '9') {
        digit = ch - '0';
      } else if (hex && std::isxdigit(static_cast<unsigned char>(ch))) {
        digit = std::tolower(static_cast<unsigned char>(ch)) - 'a' + 10;
      } else {
        out.push_back('&');
        return 1;
      }
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      if (code > 0x10FFFF) {
        break;
      }
    }
    appendUtf8(out, code == 0xA0 ? ' ' : code);
    return end - i + 1;
  }
  for (const auto& entity : kEntities) {
    if (name == entity.name) {
      appendUtf8(out, entity.code);
      return end - i + 1;
    }
  }
  out.push_back('&');
  return 1;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return out;
}

// Builds the text of HtmlToText line by line.
class TextWriter {
public:
  void text(std::string_view s) {
    for (char ch : s) {
      if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
        space_ = true;
        continue;
      }
      if (atLineStart_) {
        if (blankLine_ && !out_.empty()) {
          out_.push_back('\n');
        }
        blankLine_ = false;
        for (int d = 0; d < quoteDepth_; ++d) {
          out_ += "> ";
        }
        out_ += prefix_;
        prefix_.clear();
        atLineStart_ = false;
      } else if (space_) {
        out_.push_back(' ');
      }
      space_ = false;
      out_.push_back(ch);
    }
  }
  void lineBreak() {
    out_.push_back('\n');
    atLineStart_ = true;
    space_ = false;
  }
  // Ends the current line unless nothing is on it.
  void endLine() {
    if (!atLineStart_) {
      lineBreak();
    }
  }
  // A blank line before the next text, if any follows.
  void paragraph() {
    endLine();
    blankLine_ = true;
  }
  void listItem(std::string prefix) {
    endLine();
    prefix_ = std::move(prefix);
  }
  void quote(int delta) {
    endLine();
    quoteDepth_ = std::max(0, quoteDepth_ + delta);
  }
  std::string take() { return std::move(out_); }

private:
  std::string out_;
  std::string prefix_;
  int quoteDepth_ = 0;
  bool atLineStart_ = true;
  bool space_ = false;
  bool blankLine_ = false;
};

bool isLineQuoted(std::string_view line) {
  std::string_view rest = unicode::TrimLeft(line);
  return !rest.empty() && rest[0] == '>';
}

// "On Fri, 27 Feb 2026, Alex <a@b.c> wrote:" and its translations.
bool endsAttribution(std::string_view line) {
  std::string_view t = unicode::TrimRight(line);
  for (std::string_view ending :
       {"wrote:", "schrieb:", "a écrit :", "a écrit:", "escribió:", "scrisse:", "schreef:"}) {
    if (endsWithNoCase(t, ending)) {
      return true;
    }
  }
  return false;
}

bool startsAttribution(std::string_view line) {
  std::string_view t = unicode::TrimLeft(line);
  for (std::string_view opening : {"On ", "Am ", "Le ", "El ", "Il ", "Op "}) {
    if (startsWithNoCase(t, opening)) {
      return true;
    }
  }
  return false;
}

// A line where a forwarded or original message begins.
bool startsForwarded(const std::vector<std::string_view>& lines, std::size_t i) {
  std::string_view t = unicode::Trim(lines[i]);
  if (t.empty()) {
    return false;
  }
  if (startsWithNoCase(t, "Begin forwarded message")) {
    return true;
  }
  if (t.front() == '-' &&
      (containsNoCase(t, "Forwarded message") || containsNoCase(t, "Original Message"))) {
    return true;
  }
  // Outlook's reply header: a rule of underscores above "From:".
  if (t.size() >= 8 && t.find_first_not_of('_') == std::string_view::npos) {
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (!unicode::IsBlank(lines[j])) {
        return startsWithNoCase(unicode::TrimLeft(lines[j]), "From:");
      }
    }
  }
  // A bare header block: "From:" followed closely by "Sent:" or "Date:".
  if (startsWithNoCase(t, "From:")) {
    for (std::size_t j = i + 1; j < lines.size() && j <= i + 3; ++j) {
      std::string_view next = unicode::TrimLeft(lines[j]);
      if (startsWithNoCase(next, "Sent:") || startsWithNoCase(next, "Date:")) {
        return true;
      }
    }
  }
  return false;
}

// True when lines [begin, end) hold at most two short lines without contact
// details: a name or a sign-off, not a signature block.
bool closingOnly(const std::vector<std::string_view>& lines, std::size_t begin, std::size_t end) {
  int filled = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (unicode::IsBlank(lines[i])) {
      continue;
    }
    if (++filled > 2 || unicode::Trim(lines[i]).size() > 40 || HasContactDetails(lines[i])) {
      return false;
    }
    // What a phone or mail program adds is not the writer's close.
    for (std::string_view added :
         {"Sent from", "Get Outlook", "Gesendet von", "Von meinem", "Envoyé de", "Enviado desde",
          "Enviado do", "Inviato da", "Отправлено с"}) {
      if (startsWithNoCase(unicode::TrimLeft(lines[i]), added)) {
        return false;
      }
    }
  }
  return filled > 0;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
    }
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

} // namespace

bool HasContactDetails(std::string_view line) {
  std::string_view t = unicode::Trim(line);
  if (t.find('|') != std::string_view::npos || containsNoCase(t, "http") ||
      containsNoCase(t, "www.")) {
    return true;
  }
  std::size_t at = t.find('@');
  if (at != std::string_view::npos && t.find('.', at) != std::string_view::npos) {
    return true;
  }
  for (std::string_view label :
       {"tel", "phone", "mobile", "mob.", "fax", "cell", "t:", "m:", "e:", "w:", "тел", "моб"}) {
    if (startsWithNoCase(t, label)) {
      return true;
    }
  }
  // A telephone number: six digits or more, perhaps split by spaces, dashes,
  // brackets, dots or slashes.
  int digits = 0;
  for (char ch : t) {
    if (std::isdigit(static_cast<unsigned char>(ch)) != 0) {
      if (++digits >= 6) {
        return true;
      }
    } else if (ch != ' ' && ch != '-' && ch != '(' && ch != ')' && ch != '.' && ch != '/' &&
               ch != '+') {
      digits = 0;
    }
  }
  return false;
}

std::string HtmlToText(std::string_view html) {
  TextWriter w;
  std::vector<int> lists; // 0 for a bullet list, else the next number
  std::size_t i = 0;
  while (i < html.size()) {
    char ch = html[i];
    if (ch == '&') {
      std::string decoded;
      i += decodeEntity(html, i, decoded);
      w.text(decoded);
      continue;
    }
    if (ch != '<') {
      std::size_t next = html.find_first_of("<&", i);
      if (next == std::string_view::npos) {
        next = html.size();
      }
      w.text(html.substr(i, next - i));
      i = next;
      continue;
    }
    if (html.compare(i, 4, "<!--") == 0) {
      std::size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    std::size_t end = html.find('>', i);
    if (end == std::string_view::npos) {
      break;
    }
    std::string_view tag = html.substr(i + 1, end - i - 1);
    i = end + 1;
    bool closing = !tag.empty() && tag[0] == '/';
    if (closing) {
      tag.remove_prefix(1);
    }
    std::size_t nameEnd = 0;
    while (nameEnd < tag.size() && std::isalnum(static_cast<unsigned char>(tag[nameEnd]))) {
      ++nameEnd;
    }
    std::string name = lowerAscii(tag.substr(0, nameEnd));
    if (!closing && (name == "head" || name == "style" || name == "script" || name == "title")) {
      // Their content is never text the writer wrote.
      std::string lower = lowerAscii(html.substr(i));
      std::size_t close = lower.find("</" + name);
      if (close == std::string::npos) {
        break;
      }
      std::size_t after = html.find('>', i + close);
      i = after == std::string_view::npos ? html.size() : after + 1;
      continue;
    }
    if (name == "br") {
      w.lineBreak();
    } else if (name == "p" ||
               (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6')) {
      w.paragraph();
    } else if (name == "div" || name == "tr" || name == "table" || name == "pre") {
      w.endLine();
    } else if (name == "ul" || name == "ol") {
      w.endLine();
      if (closing) {
        if (!lists.empty()) {
          lists.pop_back();
        }
      } else {
        lists.push_back(name == "ol" ? 1 : 0);
      }
    } else if (name == "li") {
      if (closing) {
        w.endLine();
      } else if (!lists.empty() && lists.back() > 0) {
        w.listItem(std::to_string(lists.back()++) + ". ");
      } else {
        w.listItem("- ");
      }
    } else if (name == "blockquote") {
      w.quote(closing ? -1 : 1);
    } else if (name == "td" || name == "th") {
      w.text(" ");
    }
  }
  return w.take();
}

std::string OwnWords(std::string_view body) {
  std::vector<std::string_view> lines = splitLines(body);

  // Everything from a signature or a forwarded message on is someone else's
  // text or boilerplate.
  std::size_t cut = lines.size();
  std::size_t dashes = lines.size(); // the signature line, when its block is kept
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (startsForwarded(lines, i)) {
      cut = i;
      break;
    }
    if (lines[i] == "-- " || lines[i] == "--") {
      cut = i;
      // "-- " above only a name or "x Sam" is how the writer closes, not
      // boilerplate: that much stays.
      std::size_t end = i + 1;
      while (end < lines.size() && !startsForwarded(lines, end)) {
        ++end;
      }
      if (closingOnly(lines, i + 1, end)) {
        dashes = i;
        cut = end;
      }
      break;
    }
  }
  lines.resize(cut);
  if (dashes < lines.size()) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(dashes));
  }

  std::vector<bool> drop(lines.size(), false);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!isLineQuoted(lines[i])) {
      continue;
    }
    drop[i] = true;
    bool blockStart = i == 0 || !drop[i - 1];
    if (!blockStart) {
      continue;
    }
    // The attribution above a quoted block, over blank lines, possibly wrapped
    // over two lines by the mail program.
    std::size_t j = i;
    while (j > 0 && unicode::IsBlank(lines[j - 1])) {
      --j;
    }
    if (j > 0 && endsAttribution(lines[j - 1])) {
      drop[j - 1] = true;
      if (!startsAttribution(lines[j - 1]) && j > 1 && startsAttribution(lines[j - 2])) {
        drop[j - 2] = true;
      }
    }
  }
  // An attribution whose quote is gone (already cut or never sent) ends the text.
  for (std::size_t i = lines.size(); i > 0; --i) {
    if (drop[i - 1] || unicode::IsBlank(lines[i - 1])) {
      continue;
    }
    if (endsAttribution(lines[i - 1]) && startsAttribution(lines[i - 1])) {
      drop[i - 1] = true;
    }
    break;
  }

  std::string out;
  bool pendingBlank = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (drop[i]) {
      continue;
    }
    std::string_view line = unicode::TrimRight(lines[i]);
    if (line.empty()) {
      pendingBlank = !out.empty();
      continue;
    }
    if (!out.empty()) {
      out += pendingBlank ? "\n\n" : "\n";
    }
    pendingBlank = false;
    if (i >= dashes && unicode::IsBlank(out)) {
      return {}; // a close under nothing of the writer's own
    }
    out += line;
  }
  return std::string(unicode::Trim(out));
}

std::vector<std::string_view> SplitPasted(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) {
      lineEnd = text.size();
    }
    if (unicode::Trim(text.substr(lineStart, lineEnd - lineStart)) == "---") {
      parts.push_back(text.substr(start, lineStart - start));
      start = lineEnd + 1 > text.size() ? text.size() : lineEnd + 1;
    }
    lineStart = lineEnd + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool LooksBinary(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) {
    return true;
  }
  std::string_view head = bytes.substr(0, 64 * 1024);
  std::size_t controls = 0;
  for (char ch : head) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1B) {
      ++controls;
    }
  }
  return controls * 50 > head.size();
}

std::string ToUtf8(std::string_view bytes) {
  if (unicode::IsValidUtf8(bytes)) {
    return std::string(bytes);
  }
  // Windows-1252 where it differs from ISO-8859-1 (0x80-0x9F): mail programs
  // label it ISO-8859-1 and send curly quotes, dashes and the euro sign there.
  static constexpr std::array<std::uint16_t, 32> kWindows1252 = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else if (c < 0xA0) {
      appendUtf8(out, kWindows1252[c - 0x80]);
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

} // namespace rillo::samples
