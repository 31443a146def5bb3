#include "samples/samples.hpp"

#include "platform/fs.hpp"
#include "samples/mail.hpp"
#include "samples/text.hpp"
#include "unicode/unicode.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace rillo::samples {

namespace {

constexpr std::string_view kPasted = "The pasted text";

std::string tooLarge(std::string_view name) {
  return std::string(name) + " is larger than 64 MB: give fewer messages, for example only the "
                             "mail you sent this year.";
}

std::string noWordsLeft(std::string_view name) {
  return std::string(name) +
         " holds no words of yours once quoted replies, forwarded mail and signatures are removed.";
}

bool ownAddress(const mail::Mail& m, std::string_view own) {
  return std::any_of(m.From.begin(), m.From.end(), [&](const std::string& address) {
    return unicode::EqualFold(unicode::Trim(address), own);
  });
}

// Messages from pasted text or a text file.
Result<Samples> fromText(std::string_view bytes, std::string_view name, const Options& options) {
  std::string text = mail::ToUtf8(bytes);
  Samples out;
  for (std::string_view part : SplitPasted(text)) {
    std::string words = OwnWords(part);
    if (!words.empty()) {
      out.Messages.push_back(Message{std::move(words), std::nullopt, options.TextKind});
    }
  }
  if (out.Messages.empty()) {
    return Fail(noWordsLeft(name), ErrorKind::Empty);
  }
  return out;
}

// Adds one of the user's mails; counts it when nothing of theirs is left.
void addMail(Samples& out, mail::Mail m) {
  std::string words = OwnWords(m.Body);
  if (words.empty()) {
    ++out.WithoutText;
    return;
  }
  out.Messages.push_back(Message{std::move(words), m.Date, Kind::Mail});
}

Result<Samples> fromEml(std::string_view bytes, std::string_view name, const Options& options) {
  auto m = mail::ParseOne(bytes);
  if (!m || !m->HasFrom) {
    return Fail(std::string(name) + " is not a mail message: it has no From line.",
                ErrorKind::Parse);
  }
  std::string_view own = unicode::Trim(options.OwnAddress);
  if (!own.empty() && !ownAddress(*m, own)) {
    std::string from = m->From.empty() ? std::string("someone else") : m->From.front();
    return Fail(std::string(name) + " is from " + from + ", not from " + std::string(own) + ".",
                ErrorKind::Empty);
  }
  Samples out;
  addMail(out, std::move(*m));
  if (out.Messages.empty()) {
    return Fail(noWordsLeft(name), ErrorKind::Empty);
  }
  return out;
}

Result<Samples> fromMbox(std::string_view bytes, std::string_view name, const Options& options) {
  std::string_view own = unicode::Trim(options.OwnAddress);
  if (own.empty()) {
    return Fail("Give your own email address, so that only the messages you sent in " +
                    std::string(name) + " are read.",
                ErrorKind::InvalidArgument);
  }
  Samples out;
  int mine = 0;
  bool isMailbox = mail::ParseMailbox(bytes, [&](mail::Mail m) {
    if (!ownAddress(m, own)) {
      ++out.OtherSenders;
      return;
    }
    ++mine;
    addMail(out, std::move(m));
  });
  if (!isMailbox) {
    return Fail(std::string(name) + " is not a mailbox: it does not begin with a \"From \" line.",
                ErrorKind::Parse);
  }
  if (mine == 0) {
    return Fail(std::string(name) + " holds no message from " + std::string(own) + ".",
                ErrorKind::Empty);
  }
  if (out.Messages.empty()) {
    return Fail(noWordsLeft(name), ErrorKind::Empty);
  }
  return out;
}

void sortRecentFirst(std::vector<Message>& messages) {
  std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
    return a.Date.has_value() && (!b.Date.has_value() || *a.Date > *b.Date);
  });
}

} // namespace

Result<Samples> FromPaste(std::string_view text, const Options& options) {
  if (text.size() > kMaxInputBytes) {
    return Fail(tooLarge(kPasted), ErrorKind::TooLarge);
  }
  if (unicode::IsBlank(text)) {
    return Fail("Paste at least one message you wrote.", ErrorKind::Empty);
  }
  if (LooksBinary(text)) {
    return Fail(std::string(kPasted) + " is not readable text.", ErrorKind::Parse);
  }
  return fromText(text, kPasted, options);
}

Result<Samples> FromBytes(std::string_view bytes, Format format, std::string_view name,
                          const Options& options) {
  if (bytes.size() > kMaxInputBytes) {
    return Fail(tooLarge(name), ErrorKind::TooLarge);
  }
  if (unicode::IsBlank(bytes)) {
    return Fail(std::string(name) + " is empty.", ErrorKind::Empty);
  }
  if (LooksBinary(bytes)) {
    return Fail(std::string(name) + " holds binary data, not text or mail.", ErrorKind::Parse);
  }
  Result<Samples> out = format == Format::Mbox  ? fromMbox(bytes, name, options)
                        : format == Format::Eml ? fromEml(bytes, name, options)
                                                : fromText(bytes, name, options);
  if (out) {
    sortRecentFirst(out->Messages);
  }
  return out;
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

Result<Samples> FromFile(const std::string& path, const Options& options) {
  std::string name = std::filesystem::path(path).filename().string();
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // Checked before reading, so a huge file is never loaded.
  if (!ec && size > kMaxInputBytes) {
    return Fail(tooLarge(name), ErrorKind::TooLarge);
  }
  // Read in one piece into a string of the file's size, so that a mailbox of
  // many megabytes is not copied again and again as it grows; anything
  // unusual (no size, a short read, a file still growing) takes the ordinary
  // way, which words the system's error.
  std::string bytes;
  bool whole = false;
  if (!ec) {
    std::ifstream in(path, std::ios::binary);
    bytes.resize(size);
    whole = in && in.read(bytes.data(), static_cast<std::streamsize>(size)) &&
            in.peek() == std::ifstream::traits_type::eof();
  }
  if (!whole) {
    auto read = platform::ReadFile(path);
    if (!read) {
      return Fail(read.error());
    }
    bytes = std::move(*read);
  }
  auto format = FormatOf(name, bytes);
  if (!format) {
    return Fail(format.error());
  }
  return FromBytes(bytes, *format, name, options);
}

Samples Merge(std::vector<Samples> parts) {
  Samples out;
  for (Samples& part : parts) {
    out.OtherSenders += part.OtherSenders;
    out.WithoutText += part.WithoutText;
    std::move(part.Messages.begin(), part.Messages.end(), std::back_inserter(out.Messages));
  }
  sortRecentFirst(out.Messages);
  return out;
}

} // namespace rillo::samples
