#include "output/output.hpp"

#include "unicode/unicode.hpp"

#include <re2/re2.h>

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

} // namespace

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
