#include "output/output.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <optional>
#include <re2/re2.h>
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

} // namespace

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
