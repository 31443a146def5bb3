#pragma once
// Clean-up of a model's reply, so that what the user sees is the bare draft:
// no fence around the whole reply, no chatty lead-in line, no surplus blank
// lines (and none at all in a chat reply). Pure; safe on any thread.

#include "models/ids.hpp"

#include <string>
#include <string_view>

namespace rillo::output {

// NormalizeLineBreaks(StripCommonPreamble(StripCodeFence(text)), target).
std::string Normalize(std::string_view text, const models::TargetID& target);

// The part of a reply still arriving that can be shown now, cleaned as
// Normalize will clean the whole: an opening fence line and a trailing closing
// fence are left out, and so is a first line that is, or may still become, a
// stock lead-in. For the usual replies each result is the start of what
// Normalize gives for the finished reply, so nothing shown vanishes later.
std::string NormalizeLive(std::string_view text, const models::TargetID& target);

// NormalizeLive kept up to date as a reply arrives piece by piece, at a cost
// in proportion to each piece rather than to the whole text: a reply of n
// pieces costs linear time. After each Add, Text() is NormalizeLive of all
// pieces so far, but for two cases: a character split between pieces waits
// for its rest, and a first line still arriving is judged as a lead-in on its
// first 256 bytes only (the whole line is judged once it ends).
class LiveCleaner {
public:
  explicit LiveCleaner(models::TargetID target);

  // Adds a piece of the reply; true when Text() changed.
  bool Add(std::string_view piece);
  // The live text; refers to the cleaner's own buffer.
  const std::string& Text() const { return shown() ? out_ : kNothing; }
  // How many leading bytes of Text() are as they were before the last Add.
  std::size_t Kept() const { return kept_; }

private:
  enum class Phase { Leading, Fence, Content };
  enum class Tail { Space, Ticks, SpaceAfterTicks };

  bool shown() const;
  void scan();
  void startContent(std::size_t at, bool fenced);
  void step(char32_t c, std::size_t at, std::size_t next);
  void commit(std::size_t end);
  void judgeFirstLine();
  void dropFirstLine(std::size_t lineBreak);

  static const std::string kNothing;

  models::TargetID target_;
  std::string raw_;      // every byte added
  std::size_t scan_ = 0; // raw_ is read up to here
  Phase phase_ = Phase::Leading;
  std::size_t reply_ = 0; // where the reply starts after leading white space
  bool fenced_ = false;   // the reply opened a fence: a closing one at the end is cut

  // raw_ up to `done_` is cleaned into out_; after it, the tail: white space,
  // and in a fenced reply perhaps a closing fence being written.
  std::string out_;
  std::size_t done_ = 0;
  Tail tail_ = Tail::Space;
  bool afterBreak_ = false;    // the tail's last character is a line feed
  std::size_t tailBreaks_ = 0; // line feeds in the tail before any ticks
  std::size_t tailFirstBreak_ = 0;
  std::size_t ticks_ = 0; // backticks of a closing fence being written
  std::size_t ticksAt_ = 0;
  std::size_t ticksBreaks_ = 0; // line feeds in the white space after them
  std::size_t ticksFirstBreak_ = 0;

  // The first line: held back while it is, or may become, a lead-in.
  bool judged_ = false;                       // the first line has ended and was judged
  std::size_t line_ = std::string::npos;      // where it starts
  std::size_t lineBreak_ = std::string::npos; // its line feed, once cleaned
  std::size_t lineEnd_ = 0;                   // and the end of its text before that
  bool leadIn_ = false;                       // it matched a lead-in (stays so as it grows)
  bool held_ = true;
  std::size_t judgedSize_ = std::string::npos;

  std::size_t cleared_ = 0; // times out_ was emptied
  std::size_t kept_ = 0;
};

// The trimmed text; when it is one fenced block from first to last character,
// the trimmed inside of that block.
std::string StripCodeFence(std::string_view text);

// The trimmed text, without its first line when that line is a stock lead-in
// ("Here's your …", "Sure, the …") and more lines follow.
std::string StripCommonPreamble(std::string_view text);

// CRLF to LF, trimmed, at most one blank line between paragraphs; for
// "message-reply" no blank lines at all. Lone carriage returns stay.
std::string NormalizeLineBreaks(std::string_view text, const models::TargetID& target);

} // namespace rillo::output
