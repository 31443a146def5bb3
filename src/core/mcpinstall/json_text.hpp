#pragma once
// JSON text read as text: checking that a file is one JSON value and finding
// where each member of an object stands in its bytes, so that an edit can
// splice one member in or out and leave every other byte as it was (numbers
// are never read as numbers, duplicate keys are kept, comments are allowed
// and kept). Nesting is bounded and scanning never recurses, so a hostile file
// costs time in proportion to its size and no stack. Internal to mcpinstall.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::mcpinstall::jsontext {

// The deepest nesting of arrays and objects a file may have.
inline constexpr std::size_t kMaxDepth = 512;

// [Begin, End) in bytes of the text.
struct Span {
  std::size_t Begin = 0;
  std::size_t End = 0;
};

struct Checked {
  Span Root;           // the one value, without the trivia around it
  std::string Problem; // empty when the text is one JSON value: a clause such as
                       // "it is not valid JSON (... at line 3, column 7)"
};

// Whether `text` is one JSON value, with white space and comments (// and
// /* */) around its tokens and an optional UTF-8 byte-order mark.
Checked Check(std::string_view text);

// One member of an object, as positions in the text.
struct Member {
  std::string Key; // decoded
  Span KeySpan;    // the key with its quotes
  std::size_t Colon = 0;
  Span Value;
  std::size_t Comma = std::string_view::npos; // the comma after the value; npos for the last
  // Where the white space right before the key starts: after the previous
  // token, or after the last comment between it and the key (after the line
  // break that ends a // comment).
  std::size_t Lead = 0;
};

// The members of the object at `object` (a span Check found inside a text it
// accepted), in order, duplicates included.
std::vector<Member> Members(std::string_view text, Span object);

// The decoded string at `value`; none when the value is not a string.
std::optional<std::string> StringAt(std::string_view text, Span value);

// True when the array at `value` has no elements.
bool EmptyArrayAt(std::string_view text, Span value);

// `value` as a JSON string: quotes, \" \\ and control characters escaped,
// everything else as it is.
std::string Quoted(std::string_view value);

} // namespace rillo::mcpinstall::jsontext
