/*
 * Checks JSON text in one forward pass, then finds pieces of it by byte offset without building a
 * tree. Checker keeps a list of open containers in place of recursion and reports the first fault
 * with its line and column. The helpers after it walk the same text again but hardly validate, so
 * Members and StringAt must be given spans from a text that Check accepted. Offsets count from the
 * first byte of the text, a byte-order mark included, and hold only while the text is unchanged.
 * Quoted goes the other way and turns a plain string into a JSON literal.
 */
#include "mcpinstall/json_text.hpp"

#include "unicode/unicode.hpp"

#include <cctype>
#include <cstdio>

namespace rillo::mcpinstall::jsontext {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A check of the whole text, token by token; the first fault ends it.
class Checker {
public:
  explicit Checker(std::string_view text) : text_(text) {}

  // Each round is in one of two states. With wantValue set, a value must start at pos_; otherwise
  // one has just ended, and the innermost open container decides what may follow. For {"a":[1]}
  // the brace and key are read, then the bracket, then 1; the two closers empty the stack, and
  // Root becomes [0, 9).
  Checked Run() {
    Checked out;
    if (text_.starts_with(kByteOrderMark)) {
      pos_ = kByteOrderMark.size();
    }
    std::vector<char> open; // '{' or '[' for each container not yet closed
    bool wantValue = true;
    if (!skipTrivia()) {
      return fail();
    }
    out.Root.Begin = pos_;
    for (;;) {
      if (wantValue) {
        if (atEnd()) {
          return fail("the text ends too soon");
        }
        const char c = text_[pos_];
        if (c == '{' || c == '[') {
          open.push_back(c);
          // Tested after the push, so kMaxDepth levels pass and one more is refused. This skips
          // fail() because the text may well be valid JSON.
          if (open.size() > kMaxDepth) {
            out.Problem = "it nests arrays and objects more than " + std::to_string(kMaxDepth) +
                          " levels deep";
            return out;
          }
          ++pos_;
          if (!skipTrivia()) {
            return fail();
          }
          // The one place where a closer may directly follow its opener. In a container that is
          // not empty wantValue stays true, so the next round reads the first element or, as
          // memberStart has passed the key and colon, the first member's value.
          if (!atEnd() && text_[pos_] == (c == '{' ? '}' : ']')) {
            ++pos_;
            open.pop_back();
            wantValue = false;
          } else if (c == '{' && !memberStart()) {
            return fail();
          }
          continue;
        }
        if (!scalar()) {
          return fail();
        }
        wantValue = false;
        continue;
      }
      if (open.empty()) {
        // Taken before the trailing trivia is skipped, so that the span stops at the value's last
        // byte.
        out.Root.End = pos_;
        if (!skipTrivia()) {
          return fail();
        }
        if (!atEnd()) {
          return fail("more text after the value");
        }
        return out;
      }
      if (!skipTrivia()) {
        return fail();
      }
      if (atEnd()) {
        return fail("the text ends too soon");
      }
      const char close = open.back() == '{' ? '}' : ']';
      const char c = text_[pos_];
      if (c == close) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (c != ',') {
        return fail("an unexpected character");
      }
      ++pos_;
      if (!skipTrivia()) {
        return fail();
      }
      // Either closer is caught here, whatever the container, to give a clearer message than an
      // unexpected character. A text that ends after the comma is reported by memberStart or by
      // the next round.
      if (!atEnd() && (text_[pos_] == '}' || text_[pos_] == ']')) {
        return fail("a comma before a closing bracket");
      }
      if (open.back() == '{' && !memberStart()) {
        return fail();
      }
      wantValue = true;
    }
  }

private:
  bool atEnd() const { return pos_ >= text_.size(); }

  Checked fail(std::string_view what = {}) {
    if (!what.empty()) {
      what_ = what;
    }
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    Checked out;
    out.Problem = "it is not valid JSON (" + what_ + " at line " + std::to_string(line) +
                  ", column " + std::to_string(column) + ")";
    return out;
  }

  bool failAt(std::string_view what) {
    what_ = what;
    return false;
  }

  // White space and comments; false at a comment that does not end.
  bool skipTrivia() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (isSpace(c)) {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        const std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
        const std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) {
          return failAt("a comment that does not end");
        }
        pos_ = end + 2;
      } else {
        // A slash that starts no comment is left in place for the caller to reject.
        return true;
      }
    }
    return true;
  }

  // A member's key and colon, leaving the position at its value.
  bool memberStart() {
    if (atEnd()) {
      return failAt("the text ends too soon");
    }
    if (text_[pos_] != '"') {
      return failAt("an unexpected character");
    }
    if (!string() || !skipTrivia()) {
      return false;
    }
    if (atEnd() || text_[pos_] != ':') {
      return failAt(atEnd() ? "the text ends too soon" : "an unexpected character");
    }
    ++pos_;
    return skipTrivia();
  }

  bool scalar() {
    const char c = text_[pos_];
    if (c == '"') {
      return string();
    }
    if (c == '-' || isDigit(c)) {
      return number();
    }
    // Only the prefix is compared: in [truex] this accepts true, and Run then rejects the x
    // because neither a comma nor a bracket follows.
    for (std::string_view literal : {"true", "false", "null"}) {
      if (text_.substr(pos_).starts_with(literal)) {
        pos_ += literal.size();
        return true;
      }
    }
    return failAt("an unexpected character");
  }

  bool string() {
    ++pos_; // the opening quote
    while (!atEnd()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Bytes from 0x80 up pass without a check that they form valid UTF-8.
      if (c < 0x20) {
        return failAt("a control character in a string");
      }
      if (c == '\\') {
        if (pos_ + 1 >= text_.size()) {
          break;
        }
        const char e = text_[pos_ + 1];
        if (e == 'u') {
          // Offsets 2 to 5 are the four digits after the backslash and the u. pos_ stays on the
          // backslash until all are checked, so a fault is reported at the start of the escape.
          for (std::size_t i = 2; i < 6; ++i) {
            if (pos_ + i >= text_.size() || unicode::HexDigitValue(text_[pos_ + i]) < 0) {
              return failAt("an invalid escape in a string");
            }
          }
          pos_ += 6;
          continue;
        }
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return failAt("an invalid escape in a string");
        }
        pos_ += 2;
        continue;
      }
      ++pos_;
    }
    return failAt("a string that does not end");
  }

  bool digits() {
    const std::size_t start = pos_;
    while (!atEnd() && isDigit(text_[pos_])) {
      ++pos_;
    }
    return pos_ > start || failAt("an invalid number");
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, checked, never converted.
  bool number() {
    if (text_[pos_] == '-') {
      ++pos_;
    }
    // A leading zero is a whole integer part. In 01 the number ends after the 0, and Run then
    // refuses the 1.
    if (!atEnd() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) {
        return false;
      }
    }
    if (!atEnd() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!atEnd() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (!digits()) {
        return false;
      }
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string what_ = "an unexpected character";
};

// The rest assumes a text that Check accepted.

std::size_t stringEnd(std::string_view text, std::size_t pos) {
  for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    }
  }
  return pos + 1;
}

// Past white space and comments; `lead` moves past each comment (a line
// comment's line break included).
std::size_t skipTrivia(std::string_view text, std::size_t pos, std::size_t* lead = nullptr) {
  // *lead is written only after a comment, so the caller must set its starting value.
  while (pos < text.size()) {
    if (isSpace(text[pos])) {
      ++pos;
      continue;
    }
    if (text[pos] != '/' || pos + 1 >= text.size()) {
      break;
    }
    if (text[pos + 1] == '/') {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text[pos + 1] == '*') {
      // Relies on Check having seen the comment's end: npos plus 2 would wrap round to 1.
      pos = text.find("*/", pos + 2) + 2;
    } else {
      break;
    }
    if (lead != nullptr) {
      *lead = pos;
    }
  }
  return pos;
}

std::size_t valueEnd(std::string_view text, std::size_t pos) {
  const char first = text[pos];
  if (first == '"') {
    return stringEnd(text, pos);
  }
  if (first != '{' && first != '[') {
    // Covers numbers and the three literals; a comma, bracket, space or comment slash ends the
    // run.
    while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) != 0 ||
                                 text[pos] == '-' || text[pos] == '+' || text[pos] == '.')) {
      ++pos;
    }
    return pos;
  }
  // One counter serves both bracket kinds, because Check has already matched them. Strings and
  // comments are jumped whole, as brackets inside them do not count: in [1,{"a":"]"}] the depth
  // goes 1, 2, 1, 0 and the result is 13.
  std::size_t depth = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      pos = stringEnd(text, pos);
      continue;
    }
    if (c == '/') {
      pos = skipTrivia(text, pos);
      continue;
    }
    ++pos;
    if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return pos;
    }
  }
  return pos;
}

// A lone surrogate takes the three-byte branch: 0xD800 becomes ED A0 80, which strict UTF-8
// readers reject.
void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// All four characters must be hex digits, since a negative digit value would be cast to a huge
// number.
unsigned hex4(std::string_view text, std::size_t at) {
  unsigned value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value * 16 + static_cast<unsigned>(unicode::HexDigitValue(text[at + i]));
  }
  return value;
}

std::string decode(std::string_view text, Span string) {
  std::string out;
  // The span includes both quotes; the bounds leave them out.
  for (std::size_t i = string.Begin + 1; i + 1 < string.End; ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    switch (e) {
    case 'b':
      out += '\b';
      break;
    case 'f':
      out += '\f';
      break;
    case 'n':
      out += '\n';
      break;
    case 'r':
      out += '\r';
      break;
    case 't':
      out += '\t';
      break;
    case 'u': {
      unsigned code = hex4(text, i + 1);
      i += 4;
      // A surrogate pair is one character; a lone surrogate stays as it is.
      if (code >= 0xD800 && code < 0xDC00 && i + 6 < string.End && text[i + 1] == '\\' &&
          text[i + 2] == 'u') {
        // The low half's digits start after its own backslash and u. If it is no low surrogate, i
        // stays put and the next round decodes that escape by itself.
        const unsigned low = hex4(text, i + 3);
        if (low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
      }
      appendUtf8(out, code);
      break;
    }
    default: // " \ /
      out += e;
    }
  }
  return out;
}

} // namespace

Checked Check(std::string_view text) {
  return Checker(text).Run();
}

// Nested values are passed over whole by valueEnd, so only direct members are listed. In {"a":1,
// "b":2} the first has Lead 1, Colon 4, Value [5, 6) and Comma 6; the second has Lead 7, KeySpan
// [8, 11) and no comma.
std::vector<Member> Members(std::string_view text, Span object) {
  std::vector<Member> members;
  std::size_t pos = object.Begin + 1;
  for (;;) {
    std::size_t lead = pos;
    pos = skipTrivia(text, pos, &lead);
    if (pos >= text.size() || text[pos] != '"') {
      return members; // the closing brace
    }
    Member m;
    m.Lead = lead;
    m.KeySpan = {pos, stringEnd(text, pos)};
    m.Key = decode(text, m.KeySpan);
    m.Colon = skipTrivia(text, m.KeySpan.End);
    m.Value.Begin = skipTrivia(text, m.Colon + 1);
    m.Value.End = valueEnd(text, m.Value.Begin);
    pos = skipTrivia(text, m.Value.End);
    const bool more = pos < text.size() && text[pos] == ',';
    if (more) {
      m.Comma = pos++;
    }
    members.push_back(std::move(m));
    if (!more) {
      return members;
    }
  }
}

std::optional<std::string> StringAt(std::string_view text, Span value) {
  if (value.Begin >= text.size() || text[value.Begin] != '"') {
    return std::nullopt;
  }
  return decode(text, value);
}

bool EmptyArrayAt(std::string_view text, Span value) {
  if (value.Begin >= text.size() || text[value.Begin] != '[') {
    return false;
  }
  // Comments between the brackets do not count as elements.
  const std::size_t next = skipTrivia(text, value.Begin + 1);
  return next < text.size() && text[next] == ']';
}

std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    // Unsigned, so that UTF-8 bytes, negative where char is signed, are not taken for control
    // characters below.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      if (u < 0x20) {
        // Six characters and the terminating null fit.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", u);
        out += escape;
      } else {
        out += c;
      }
    }
  }
  return out + "\"";
}

} // namespace rillo::mcpinstall::jsontext
