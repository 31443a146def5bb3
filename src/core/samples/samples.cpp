// Pasted text and the parts every reader shares. Nothing here reaches the mail
// readers: the agent server links this file without them.

#include "samples/reading.hpp"
#include "samples/text.hpp"
#include "unicode/unicode.hpp"

#include <algorithm>
#include <filesystem>

namespace rillo::samples {

namespace {

constexpr std::string_view kPasted = "The pasted text";

} // namespace

std::string reading::TooLarge(std::string_view name) {
  return std::string(name) + " is larger than 64 MB: give fewer messages, for example only the "
                             "mail you sent this year.";
}

std::string reading::NoWordsLeft(std::string_view name) {
  return std::string(name) +
         " holds no words of yours once quoted replies, forwarded mail and signatures are removed.";
}

Result<Samples> reading::FromText(std::string_view bytes, std::string_view name,
                                  const Options& options) {
  std::string text = ToUtf8(bytes);
  Samples out;
  for (std::string_view part : SplitPasted(text)) {
    std::string words = OwnWords(part);
    if (!words.empty()) {
      out.Messages.push_back(Message{std::move(words), std::nullopt, options.TextKind});
    }
  }
  if (out.Messages.empty()) {
    return Fail(NoWordsLeft(name), ErrorKind::Empty);
  }
  return out;
}

void reading::SortRecentFirst(std::vector<Message>& messages) {
  std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
    return a.Date.has_value() && (!b.Date.has_value() || *a.Date > *b.Date);
  });
}

Result<Samples> FromPaste(std::string_view text, const Options& options) {
  if (text.size() > kMaxInputBytes) {
    return Fail(reading::TooLarge(kPasted), ErrorKind::TooLarge);
  }
  if (unicode::IsBlank(text)) {
    return Fail("Paste at least one message you wrote.", ErrorKind::Empty);
  }
  if (LooksBinary(text)) {
    return Fail(std::string(kPasted) + " is not readable text.", ErrorKind::Parse);
  }
  return reading::FromText(text, kPasted, options);
}

Result<Format> FormatOf(std::string_view fileName, std::string_view bytes) {
  std::string extension =
      unicode::ToLowerSimple(std::filesystem::path(std::string(fileName)).extension().string());
  if (extension == ".txt" || extension == ".md" || extension == ".markdown") {
    return Format::Text;
  }
  if (extension == ".eml") {
    return Format::Eml;
  }
  if (extension == ".mbox" || extension == ".mbx" ||
      (extension.empty() && bytes.substr(0, 5) == "From ")) {
    return Format::Mbox;
  }
  return Fail(std::string(fileName) +
                  " is not a file of messages: choose a .txt, .md, .eml or .mbox file.",
              ErrorKind::InvalidArgument);
}

Samples Merge(std::vector<Samples> parts) {
  Samples out;
  for (Samples& part : parts) {
    out.OtherSenders += part.OtherSenders;
    out.WithoutText += part.WithoutText;
    std::move(part.Messages.begin(), part.Messages.end(), std::back_inserter(out.Messages));
  }
  reading::SortRecentFirst(out.Messages);
  return out;
}

} // namespace rillo::samples
