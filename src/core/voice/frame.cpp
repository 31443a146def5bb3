#include "voice/frame.hpp"

#include "samples/text.hpp"
#include "unicode/unicode.hpp"
#include "voice/frame_words.hpp"
#include "voice/phrases.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace rillo::voice {

namespace {

// Longest first, so that "viele grüße" wins over "grüße".
void sortLongestFirst(std::vector<std::string>& phrases) {
  std::sort(phrases.begin(), phrases.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  phrases.erase(std::unique(phrases.begin(), phrases.end()), phrases.end());
}

std::vector<std::string> known(const auto& spaced, const auto& cjk,
                               const std::vector<std::string>& extra) {
  std::vector<std::string> out(spaced.begin(), spaced.end());
  out.insert(out.end(), cjk.begin(), cjk.end());
  for (const std::string& phrase : extra) {
    std::string key = fold(trimMarks(phrase));
    if (!key.empty() && key != kNamePlaceholder) {
      out.push_back(std::move(key));
    }
  }
  sortLongestFirst(out);
  return out;
}

} // namespace

// The message's lines, trimmed, and which of them hold text.
struct Phrasebook::Lines {
  std::vector<std::string_view> all;
  std::vector<std::size_t> filled;

  explicit Lines(std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) {
        end = text.size();
      }
      all.push_back(unicode::Trim(text.substr(start, end - start)));
      if (!all.back().empty()) {
        filled.push_back(all.size() - 1);
      }
      start = end + 1;
    }
  }
  std::string_view at(std::size_t f) const { return all[filled[f]]; }
};

Phrasebook::Phrasebook(const std::vector<std::string>& greetings,
                       const std::vector<std::string>& signOffs)
    : greetings_(known(kGreetings, kCjkGreetings, greetings)),
      signOffs_(known(kSignOffs, kCjkSignOffs, signOffs)) {}

std::optional<Marker> Phrasebook::greetingAt(std::string_view line, std::size_t& used) const {
  const std::string folded = fold(line.substr(0, std::min<std::size_t>(line.size(), 120)));
  for (const std::string& phrase : greetings_) {
    if (!std::string_view(folded).starts_with(phrase)) {
      continue;
    }
    const std::size_t phraseBytes = bytesFor(line, phrase);
    if (!boundaryAfter(line, phraseBytes, phrase)) {
      continue;
    }
    Marker marker;
    marker.Phrase = std::string(line.substr(0, phraseBytes));
    marker.Form = marker.Phrase;
    std::string_view rest = line.substr(phraseBytes);
    if (isCjk(firstCodePoint(phrase))) {
      std::string_view marks = leadingMarks(rest);
      marker.Form += marks;
      used = phraseBytes + marks.size();
      // "您好，王经理！": a short name after the greeting's comma.
      std::string_view after = rest.substr(marks.size());
      std::size_t name = 0;
      while (name < after.size()) {
        std::size_t next = name;
        if (!isCjk(decodeAt(after, next))) {
          break;
        }
        name = next;
      }
      std::string_view closing = leadingMarks(after.substr(name));
      if (!marks.empty() && anyClauseEnd(marks) == false && name > 0 &&
          codePoints(after.substr(0, name)) <= 6 && !closing.empty()) {
        marker.Form += std::string(kNamePlaceholder) + std::string(closing);
        used += name + closing.size();
      }
    } else {
      // A lower-case word alone after the phrase, or before a comma, is whom
      // it greets ("hey anna!", "hey jo, see you").
      Tail tail = takeTail(rest, marker.Form, 3, true);
      // Words with another meaning greet only before a name or punctuation
      // ("Morning, all" but not "Morning meeting moved").
      if (tail.used == 0 && !unicode::IsBlank(rest) && contains(kNeedsMore, phrase)) {
        continue;
      }
      used = phraseBytes + tail.used;
    }
    marker.Form = std::string(unicode::Trim(marker.Form));
    marker.Written = std::string(unicode::Trim(line.substr(0, used)));
    return marker;
  }
  return cjkGreetingAfterName(line, used);
}

// "王经理，您好！", "田中さん、お疲れ様です。": the greeting after a name on
// its line, the name and its comma as [name].
std::optional<Marker> Phrasebook::cjkGreetingAfterName(std::string_view line,
                                                       std::size_t& used) const {
  if (!isCjk(firstCodePoint(line))) {
    return std::nullopt;
  }
  for (const std::string& phrase : greetings_) {
    if (!isCjk(firstCodePoint(phrase))) {
      continue;
    }
    const std::size_t at = line.find(phrase);
    if (at == std::string_view::npos || at == 0 || codePoints(line.substr(0, at)) > 12) {
      continue;
    }
    std::string_view name = line.substr(0, at);
    std::string_view word = inner(name);
    std::string_view comma = name.substr(word.size());
    // Only a name before it: letters of those scripts, a form of address or a
    // comma, nothing that ends a sentence.
    bool plain = !word.empty() && word.data() == name.data() && !anyClauseEnd(comma);
    for (std::size_t i = 0; plain && i < word.size();) {
      plain = isCjk(decodeAt(word, i));
    }
    if (!plain) {
      continue;
    }
    std::string_view marks = leadingMarks(line.substr(at + phrase.size()));
    used = at + phrase.size() + marks.size();
    Marker marker{phrase,
                  std::string(kNamePlaceholder) + std::string(comma) + phrase + std::string(marks),
                  std::string(unicode::Trim(line.substr(0, used)))};
    return marker;
  }
  return std::nullopt;
}

std::optional<Marker> Phrasebook::signOffOf(std::string_view line) const {
  if (line.empty() || endsWithQuestion(line)) {
    return std::nullopt;
  }
  const std::string folded = fold(line.substr(0, std::min<std::size_t>(line.size(), 160)));
  const std::string_view core = trimMarks(line);
  for (const std::string& phrase : signOffs_) {
    if (isCjk(firstCodePoint(phrase))) {
      // At the end of a short line, perhaps after more words of the close
      // ("今後ともよろしくお願いいたします。").
      if (codePoints(core) <= 40 && core.ends_with(phrase)) {
        std::size_t start = core.size() - phrase.size();
        std::string_view from = line.substr(core.data() - line.data() + start);
        std::string form(unicode::TrimRight(from));
        return Marker{phrase, form, form};
      }
      continue;
    }
    if (!std::string_view(folded).starts_with(phrase)) {
      continue;
    }
    const std::size_t phraseBytes = bytesFor(line, phrase);
    if (!boundaryAfter(line, phraseBytes, phrase)) {
      continue;
    }
    Marker marker{std::string(line.substr(0, phraseBytes)),
                  std::string(line.substr(0, phraseBytes)), std::string(unicode::Trim(line))};
    // At most a name after it ("Cheers, Sam", "x Sam"): "Thanks for that" is
    // a sentence.
    Tail tail = takeTail(line.substr(phraseBytes), marker.Form, 2, false);
    if (!tail.complete) {
      continue;
    }
    marker.Form = std::string(unicode::Trim(marker.Form));
    return marker;
  }
  return std::nullopt;
}

bool Phrasebook::isNameLine(const Lines& lines, std::size_t index) const {
  std::string_view line = lines.at(index);
  if (signOffOf(line) || line.size() > 48 ||
      line.find_first_of("0123456789@") != std::string_view::npos) {
    return false;
  }
  std::size_t used = 0;
  if (greetingAt(line, used)) {
    return false;
  }
  std::string_view word = inner(line);
  if (!word.empty() && isCjk(firstCodePoint(word))) {
    // "田中" or "山田太郎": a few characters and no punctuation.
    if (codePoints(word) > 6 || word.size() != unicode::Trim(line).size()) {
      return false;
    }
    std::size_t i = 0;
    while (i < word.size()) {
      if (!isCjk(decodeAt(word, i))) {
        return false;
      }
    }
    return true;
  }
  std::vector<std::string_view> tokens = tokensOf(line);
  // A full stop ends a sentence, not a name, unless it ends an initial ("S.").
  const bool initial = !tokens.empty() && codePoints(inner(tokens.back())) == 1;
  if (tokens.empty() || tokens.size() > 3 ||
      (anyClauseEnd(trailingMarks(tokens.back())) && !initial) || endsWithQuestion(line)) {
    return false;
  }
  bool allNames = true;
  int names = 0;
  for (std::string_view token : tokens) {
    if (inner(token).empty() || withoutDash(token).empty()) {
      continue; // "- Sam": the dash alone
    }
    names += 1;
    allNames = allNames && (isTitle(token) || isNameToken(withoutDash(token)));
  }
  if (allNames && names > 0) {
    return true;
  }
  // "- ben": one word after a dash, in any case.
  if (tokens.size() == 2 && withoutDash(tokens[0]).empty() && !inner(tokens[1]).empty() &&
      codePoints(tokens[1]) <= 20) {
    return true;
  }
  // "sam" under "x": one word alone under a sign-off.
  return tokens.size() == 1 && index > 0 && signOffOf(lines.at(index - 1)).has_value() &&
         !inner(tokens[0]).empty();
}

void Phrasebook::LearnRecurring(const std::vector<std::string_view>& messages) {
  std::map<std::string, int> openers;
  std::map<std::string, int> closers;
  for (std::string_view message : messages) {
    Lines lines(message);
    if (lines.filled.size() < 2) {
      continue;
    }
    std::set<std::string> open;
    std::set<std::string> close;
    // Lines that a known phrase already explains teach nothing new.
    std::size_t used = 0;
    const bool greeted = greetingAt(lines.at(0), used).has_value();
    std::size_t first = !greeted && isAddresseeLine(lines.at(0)) ? 1 : 0;
    if (first == 1) {
      // "Ahoj Bram," reads like two names; a first word that recurs while
      // the names change is a greeting of the writer's own.
      std::vector<std::string_view> tokens = tokensOf(lines.at(0));
      if (tokens.size() >= 2) {
        open.insert(fold(inner(tokens.front())));
      }
    }
    if (!greeted && first < lines.filled.size() - 1 && shortLine(lines.at(first), 4) &&
        !greetingAt(lines.at(first), used)) {
      open.insert(recurringKey(lines.at(first)));
    }
    std::size_t last = lines.filled.size() - 1;
    // A name under the text is the writer's name, never a phrase to learn.
    const bool named = isNameLine(lines, last);
    if (named) {
      last -= 1;
    }
    if (last > first && (!named || last >= first + 1) && shortLine(lines.at(last), 4) &&
        !endsWithQuestion(lines.at(last)) && !signOffOf(lines.at(last))) {
      close.insert(recurringKey(lines.at(last)));
    }
    for (const std::string& key : open) {
      openers[key] += key.empty() ? 0 : 1;
    }
    for (const std::string& key : close) {
      closers[key] += key.empty() ? 0 : 1;
    }
  }
  const auto count = static_cast<int>(messages.size());
  auto add = [count](const std::map<std::string, int>& seen, std::vector<std::string>& into) {
    for (const auto& [key, times] : seen) {
      if (times >= 2 && times * 3 >= count && key != kNamePlaceholder) {
        into.push_back(key);
      }
    }
    sortLongestFirst(into);
  };
  add(openers, greetings_);
  add(closers, signOffs_);
}

Frame Phrasebook::Read(std::string_view message) const {
  Frame frame;
  Lines lines(message);
  if (lines.filled.empty()) {
    return frame;
  }
  const std::size_t count = lines.filled.size();
  // The body runs over filled lines [begin, end), the first one from `skip` on.
  std::size_t begin = 0;
  std::size_t end = count;
  std::size_t skip = 0;
  std::size_t endBytes = std::string_view::npos; // where the last body line stops

  std::size_t greetingLine = 0;
  std::size_t probe = 0;
  if (count >= 2 && !greetingAt(lines.at(0), probe) && isAddresseeLine(lines.at(0))) {
    frame.Greeting =
        Marker{std::string(kNamePlaceholder), addresseeForm(lines.at(0)), std::string(lines.at(0))};
    begin = greetingLine = 1;
  }
  std::size_t used = 0;
  if (auto greeting = greetingAt(lines.at(greetingLine), used)) {
    frame.Greeting = std::move(greeting);
    skip = used;
    if (unicode::IsBlank(lines.at(greetingLine).substr(used))) {
      begin = greetingLine + 1;
      skip = 0;
    }
  }

  std::size_t last = count - 1;
  // A signature block at the end (telephone, address, "Sam Smith | ACME")
  // is no part of the text: the close is the name or sign-off above it, past
  // a line or two such as a job title.
  if (samples::HasContactDetails(lines.at(last))) {
    while (last > greetingLine && samples::HasContactDetails(lines.at(last))) {
      --last;
    }
    for (std::size_t k = last, steps = 0; k > greetingLine && steps < 3; --k, ++steps) {
      if (isNameLine(lines, k) || signOffOf(lines.at(k))) {
        last = k;
        break;
      }
    }
    end = last + 1;
  }
  if (last > greetingLine && isNameLine(lines, last)) {
    frame.NameBelow = true;
    end = last;
    last -= 1;
  }
  if (last > greetingLine) {
    if (auto signOff = signOffOf(lines.at(last))) {
      std::string_view line = lines.at(last);
      // A sign-off found at the end of the line leaves the words before it.
      const std::size_t start =
          isCjk(firstCodePoint(signOff->Phrase)) ? line.rfind(signOff->Form) : 0;
      if (start != std::string_view::npos && start > 0) {
        endBytes = start;
        end = last + 1;
      } else {
        end = last;
      }
      frame.SignOff = std::move(signOff);
    }
  }
  if (!frame.SignOff && frame.NameBelow) {
    frame.SignOff = Marker{std::string(kNamePlaceholder), std::string(kNamePlaceholder),
                           std::string(lines.at(last + 1))};
  }
  if (!frame.SignOff && end > 0) {
    // "see you there x": kisses at the end of the last line.
    std::string_view line = lines.at(end - 1);
    const std::string folded = fold(line);
    for (std::string_view kiss : kTrailingKisses) {
      if (std::string_view(folded).ends_with(kiss) && line.size() > kiss.size()) {
        std::string written(line.substr(line.size() - kiss.size() + 1));
        frame.SignOff = Marker{written, written, written};
        endBytes = line.size() - kiss.size();
        break;
      }
    }
  }

  // The body, with blank lines between paragraphs kept.
  std::string body;
  for (std::size_t f = begin; f < end; ++f) {
    std::string_view line = lines.at(f);
    if (f + 1 == end && endBytes != std::string_view::npos) {
      line = unicode::TrimRight(line.substr(0, endBytes));
    }
    if (f == begin && f == greetingLine && skip > 0) {
      line = unicode::TrimLeft(line.substr(skip));
    }
    if (f > begin) {
      body += lines.filled[f] - lines.filled[f - 1] > 1 ? "\n\n" : "\n";
    }
    body += line;
  }
  frame.Body = std::move(body);
  return frame;
}

} // namespace rillo::voice
