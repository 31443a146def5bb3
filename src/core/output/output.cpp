#include "output/output.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <optional>
#include <re2/re2.h>
#include <unicode/utf8.h>
#include <vector>

namespace rillo::output {

namespace {

// A reply that is one fenced block, with an optional language tag; group 1 is
// the inside, as short as the closing fence at the very end allows.
const RE2& fencePattern() {
  static const RE2 re(R"re((?s)^```(?:[\w-]+)?\n?([\s\S]*?)\n?```$)re");
  return re;
}

// A first line opening with a stock lead-in such as "Here's your" or "Sure, the".
const RE2& preamblePattern() {
  static const RE2 re(
      R"re((?i)^(here(?:'s| is)|sure[,!]?|certainly[,!]?|of course[,!]?)\s+(?:is\s+)?(?:your|the|a)\s+)re");
  return re;
}

std::string trimmed(std::string_view text) {
  return std::string(unicode::Trim(text));
}

// Replaces every run of at least `minRun` line feeds with `replacement`.
std::string collapseLineFeeds(std::string_view text, std::size_t minRun,
                              std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\n') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t run = text.find_first_not_of('\n', i);
    run = (run == std::string_view::npos ? text.size() : run) - i;
    if (run >= minRun) {
      out += replacement;
    } else {
      out.append(run, '\n');
    }
    i += run;
  }
  return out;
}

std::string replaceCRLF(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool isTagChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The inside of a reply that opens a fence: without its opening line and without a
// closing fence (whole or begun) on its last line. No value when the reply does
// not open with a fence; an empty inside while the opening line is incomplete.
std::optional<std::string_view> insideOpenFence(std::string_view reply) {
  constexpr std::string_view kFence = "```";
  if (!kFence.starts_with(reply.substr(0, std::min(reply.size(), kFence.size())))) {
    return std::nullopt;
  }
  if (reply.size() < kFence.size()) {
    return std::string_view();
  }
  const std::size_t lineEnd = reply.find('\n');
  std::string_view tag =
      reply.substr(kFence.size(), lineEnd == std::string_view::npos ? std::string_view::npos
                                                                    : lineEnd - kFence.size());
  if (!std::all_of(tag.begin(), tag.end(), isTagChar)) {
    return std::nullopt;
  }
  if (lineEnd == std::string_view::npos) {
    return std::string_view();
  }
  std::string_view inside = unicode::TrimRight(reply.substr(lineEnd + 1));
  const std::size_t lastBreak = inside.rfind('\n');
  std::string_view lastLine =
      lastBreak == std::string_view::npos ? inside : inside.substr(lastBreak + 1);
  if (!lastLine.empty() && lastLine.size() <= kFence.size() &&
      lastLine.find_first_not_of('`') == std::string_view::npos) {
    inside = inside.substr(0, lastBreak == std::string_view::npos ? 0 : lastBreak);
  }
  return inside;
}

// True when `line` (lower case) could still grow into a lead-in line.
bool mayBecomeLeadIn(std::string_view line) {
  static const std::vector<std::string> leadIns = [] {
    std::vector<std::string> out;
    for (std::string opener :
         {"here's", "here is", "sure", "sure,", "sure!", "certainly", "certainly,", "certainly!",
          "of course", "of course,", "of course!"}) {
      for (std::string is : {"", "is "}) {
        for (std::string article : {"your", "the", "a"}) {
          out.push_back(opener + " " + is + article + " ");
        }
      }
    }
    return out;
  }();
  return std::any_of(leadIns.begin(), leadIns.end(), [&](const std::string& leadIn) {
    return line.size() < leadIn.size() && leadIn.starts_with(line);
  });
}

std::string lowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// A first line still arriving is matched against the lead-ins while it is
// this short; longer ones are judged once their line ends.
constexpr std::size_t kJudgedBytes = 256;

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at `at` of `text` and where the next one starts; false when
// the text ends inside a character whose rest may still come. A byte that is
// not valid UTF-8 is read alone, as kInvalid.
bool decodeAt(std::string_view text, std::size_t at, char32_t& c, std::size_t& next) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) {
    c = lead;
    next = at + 1;
    return true;
  }
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead >= 0xC2 && lead <= 0xF4 && at + length > text.size()) {
    bool continues = true;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      continues = continues && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    }
    if (continues) {
      return false;
    }
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  auto offset = static_cast<int32_t>(at);
  UChar32 decoded = 0;
  U8_NEXT(bytes, offset, static_cast<int32_t>(text.size()), decoded);
  if (decoded < 0) {
    c = kInvalid;
    next = at + 1;
  } else {
    c = static_cast<char32_t>(decoded);
    next = static_cast<std::size_t>(offset);
  }
  return true;
}

} // namespace

const std::string LiveCleaner::kNothing;

LiveCleaner::LiveCleaner(models::TargetID target) : target_(std::move(target)) {}

bool LiveCleaner::shown() const {
  return phase_ == Phase::Content && (judged_ || !held_);
}

bool LiveCleaner::Add(std::string_view piece) {
  const std::size_t before = Text().size();
  const bool wasShown = shown();
  const std::size_t cleared = cleared_;
  raw_.append(piece);
  scan();
  if (phase_ == Phase::Content && !judged_) {
    judgeFirstLine();
  }
  kept_ = wasShown && shown() && cleared == cleared_ ? before : 0;
  return !(kept_ == before && Text().size() == before);
}

void LiveCleaner::scan() {
  while (scan_ < raw_.size()) {
    char32_t c = 0;
    std::size_t next = 0;
    if (!decodeAt(raw_, scan_, c, next)) {
      return;
    }
    switch (phase_) {
    case Phase::Leading:
      if (unicode::IsSpace(c)) {
        scan_ = next;
      } else {
        reply_ = scan_;
        phase_ = Phase::Fence;
      }
      continue;
    case Phase::Fence:
      // An opening fence: up to three backticks, a tag, a line feed.
      if (scan_ - reply_ < 3 ? raw_[scan_] == '`' : isTagChar(raw_[scan_])) {
        scan_ = next;
      } else if (scan_ - reply_ >= 3 && raw_[scan_] == '\n') {
        startContent(scan_ + 1, true);
      } else {
        startContent(reply_, false);
      }
      continue;
    case Phase::Content:
      step(c, scan_, next);
      scan_ = next;
      continue;
    }
  }
}

void LiveCleaner::startContent(std::size_t at, bool fenced) {
  phase_ = Phase::Content;
  fenced_ = fenced;
  done_ = at;
  scan_ = at;
  tail_ = Tail::Space;
  // The inside of a fence starts a line: a closing fence may stand there.
  afterBreak_ = fenced;
  tailBreaks_ = 0;
}

// The tail grows by one character, or the text up to it is cleaned. Only a
// fenced reply holds back backticks: they may be its closing fence, which the
// finished draft will not show.
void LiveCleaner::step(char32_t c, std::size_t at, std::size_t next) {
  const bool space = unicode::IsSpace(c);
  const bool lineFeed = c == U'\n';
  switch (tail_) {
  case Tail::Space:
    if (space) {
      afterBreak_ = lineFeed;
      if (lineFeed && tailBreaks_++ == 0) {
        tailFirstBreak_ = at;
      }
    } else if (fenced_ && c == U'`' && afterBreak_) {
      tail_ = Tail::Ticks;
      ticks_ = 1;
      ticksAt_ = at;
    } else {
      commit(next);
    }
    return;
  case Tail::Ticks:
    if (c == U'`' && ticks_ < 3) {
      ++ticks_;
    } else if (space) {
      tail_ = Tail::SpaceAfterTicks;
      afterBreak_ = lineFeed;
      ticksBreaks_ = lineFeed ? 1 : 0;
      ticksFirstBreak_ = at;
    } else {
      commit(next);
    }
    return;
  case Tail::SpaceAfterTicks:
    if (space) {
      afterBreak_ = lineFeed;
      if (lineFeed && ticksBreaks_++ == 0) {
        ticksFirstBreak_ = at;
      }
    } else if (c == U'`' && afterBreak_) {
      // Backticks on a later line: the earlier ones are text after all.
      const std::size_t breaks = ticksBreaks_;
      const std::size_t firstBreak = ticksFirstBreak_;
      commit(ticksAt_ + ticks_);
      tailBreaks_ = breaks;
      tailFirstBreak_ = firstBreak;
      afterBreak_ = true;
      tail_ = Tail::Ticks;
      ticks_ = 1;
      ticksAt_ = at;
    } else {
      commit(next);
    }
    return;
  }
}

// Cleans raw_ from done_ to `end`, which follows a character that is not
// white space: line feed runs never cross the boundary, so each part is
// cleaned as NormalizeLineBreaks cleans the whole.
void LiveCleaner::commit(std::size_t end) {
  std::string_view part(raw_.data() + done_, end - done_);
  if (out_.empty()) {
    part = unicode::TrimLeft(part);
    if (line_ == std::string::npos) {
      line_ = end - part.size();
    }
  }
  if (!judged_ && lineBreak_ == std::string::npos) {
    const std::size_t from = end - part.size();
    if (const std::size_t at = part.find('\n'); at != std::string_view::npos) {
      lineBreak_ = from + at;
      // The first line's text ends at its last character that is not space.
      lineEnd_ = std::max(line_, done_);
      for (std::size_t i = line_; i < lineBreak_;) {
        char32_t c = 0;
        std::size_t next = 0;
        decodeAt(raw_, i, c, next);
        if (!unicode::IsSpace(c)) {
          lineEnd_ = next;
        }
        i = next;
      }
    }
  }
  std::string cleaned = collapseLineFeeds(replaceCRLF(part), 3, "\n\n");
  if (target_ == "message-reply") {
    cleaned = collapseLineFeeds(cleaned, 2, "\n");
  }
  out_ += cleaned;
  done_ = end;
  tail_ = Tail::Space;
  afterBreak_ = false;
  tailBreaks_ = 0;
}

// Whether the first line is, or may still become, a lead-in, as NormalizeLive
// judges it; once the line has ended, the judgement is final.
void LiveCleaner::judgeFirstLine() {
  if (line_ == std::string::npos) {
    return; // nothing cleaned yet: nothing to show either way
  }
  const bool ended = lineBreak_ != std::string::npos || (!fenced_ && tailBreaks_ > 0) ||
                     (fenced_ && tail_ != Tail::Space && tailBreaks_ >= 2);
  if (ended) {
    judged_ = true;
    const bool cleanedBreak = lineBreak_ != std::string::npos;
    const std::size_t end = cleanedBreak ? lineEnd_ : done_;
    std::string_view line(raw_.data() + line_, end - line_);
    if (RE2::PartialMatch(unicode::Trim(line), preamblePattern())) {
      dropFirstLine(cleanedBreak ? lineBreak_ : tailFirstBreak_);
    }
    return;
  }
  // Until then out_ holds the first line, trimmed.
  if (leadIn_ || out_.size() == judgedSize_) {
    return;
  }
  judgedSize_ = out_.size();
  if (out_.size() > kJudgedBytes) {
    held_ = false;
    return;
  }
  leadIn_ = RE2::PartialMatch(out_, preamblePattern());
  held_ = leadIn_ || mayBecomeLeadIn(lowerASCII(out_));
}

// The lead-in goes: what followed its line is read again as the start.
void LiveCleaner::dropFirstLine(std::size_t lineBreak) {
  out_.clear();
  ++cleared_;
  done_ = lineBreak + 1;
  scan_ = lineBreak + 1;
  tail_ = Tail::Space;
  afterBreak_ = true;
  tailBreaks_ = 0;
  scan();
}

std::string NormalizeLive(std::string_view text, const models::TargetID& target) {
  std::string_view reply = unicode::TrimLeft(text);
  if (auto inside = insideOpenFence(reply)) {
    reply = unicode::TrimLeft(*inside);
  }
  const std::size_t firstBreak = reply.find('\n');
  std::string_view firstLine = unicode::Trim(reply.substr(0, firstBreak));
  if (firstBreak == std::string_view::npos) {
    if (RE2::PartialMatch(firstLine, preamblePattern()) || mayBecomeLeadIn(lowerASCII(firstLine))) {
      return "";
    }
  } else if (RE2::PartialMatch(firstLine, preamblePattern())) {
    reply = reply.substr(firstBreak + 1);
  }
  return NormalizeLineBreaks(reply, target);
}

std::string Normalize(std::string_view text, const models::TargetID& target) {
  return NormalizeLineBreaks(StripCommonPreamble(StripCodeFence(text)), target);
}

std::string StripCodeFence(std::string_view text) {
  std::string_view reply = unicode::Trim(text);
  re2::StringPiece inside;
  if (!RE2::PartialMatch(reply, fencePattern(), &inside)) {
    return std::string(reply);
  }
  return trimmed(std::string_view(inside.data(), inside.size()));
}

std::string StripCommonPreamble(std::string_view text) {
  std::size_t firstBreak = text.find('\n');
  if (firstBreak == std::string_view::npos) {
    return trimmed(text);
  }
  std::string_view firstLine = unicode::Trim(text.substr(0, firstBreak));
  if (!RE2::PartialMatch(firstLine, preamblePattern())) {
    return trimmed(text);
  }
  return trimmed(text.substr(firstBreak + 1));
}

std::string NormalizeLineBreaks(std::string_view text, const models::TargetID& target) {
  std::string unified = replaceCRLF(text);
  std::string out = collapseLineFeeds(unicode::Trim(unified), 3, "\n\n");
  if (target == "message-reply") {
    out = collapseLineFeeds(out, 2, "\n");
  }
  return out;
}

} // namespace rillo::output
