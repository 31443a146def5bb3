// Mail read through GMime: the sender's addresses, the date and the body text
// of each message, kept when the user sent it.

#include "samples/mbox.hpp"
#include "samples/reading.hpp"
#include "samples/text.hpp"
#include "unicode/unicode.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <gmime/gmime.h>
#include <memory>
#include <mutex>
#include <optional>

namespace rillo::samples::mail {

namespace {

struct Mail {
  std::vector<std::string> From;    // the From header's addresses, as written
  std::optional<std::int64_t> Date; // seconds since 1970 UTC
  bool HasFrom = false;
  // The first inline text/plain part, else the first inline text/html part as
  // plain text, in UTF-8; empty when there is none or it could not be read.
  std::string Body;
};

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T> using Ref = std::unique_ptr<T, Unref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

std::unique_ptr<GMimeParser, Unref> parserFor(std::string_view bytes, GMimeFormat format) {
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  std::unique_ptr<GMimeParser, Unref> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), format);
  return parser;
}

// The part's text in UTF-8: GMime converts from the declared charset; bytes
// that are still not UTF-8 (no or a wrong charset) are read as 8-bit text.
std::string textOf(GMimeTextPart* part) {
  std::unique_ptr<char, GFree> text(g_mime_text_part_get_text(part));
  if (!text) {
    return {};
  }
  return samples::ToUtf8(text.get());
}

// True when a base64 part holds characters outside the base64 alphabet: its
// decoded bytes would be noise, not text.
bool brokenBase64(GMimePart* part) {
  if (g_mime_part_get_content_encoding(part) != GMIME_CONTENT_ENCODING_BASE64) {
    return false;
  }
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  GMimeStream* encoded = content != nullptr ? g_mime_data_wrapper_get_stream(content) : nullptr;
  if (encoded == nullptr) {
    return true;
  }
  g_mime_stream_reset(encoded);
  char buffer[4096];
  gssize n = 0;
  bool broken = false;
  while (!broken && (n = g_mime_stream_read(encoded, buffer, sizeof buffer)) > 0) {
    for (gssize i = 0; i < n; ++i) {
      auto c = static_cast<unsigned char>(buffer[i]);
      if (std::isalnum(c) == 0 && c != '+' && c != '/' && c != '=' && std::isspace(c) == 0) {
        broken = true;
        break;
      }
    }
  }
  g_mime_stream_reset(encoded);
  return broken;
}

struct BodySearch {
  GMimeTextPart* plain = nullptr;
  GMimeTextPart* html = nullptr;
};

// Finds the first inline plain and HTML parts, depth first; attachments and
// attached messages (forwarded mail) are not the writer's text.
void findText(GMimeObject* object, BodySearch& found) {
  if (GMIME_IS_MULTIPART(object)) {
    auto* multipart = GMIME_MULTIPART(object);
    int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count && found.plain == nullptr; ++i) {
      findText(g_mime_multipart_get_part(multipart, i), found);
    }
    return;
  }
  if (!GMIME_IS_TEXT_PART(object) || g_mime_part_is_attachment(GMIME_PART(object))) {
    return;
  }
  GMimeContentType* type = g_mime_object_get_content_type(object);
  if (g_mime_content_type_is_type(type, "text", "plain")) {
    found.plain = GMIME_TEXT_PART(object);
  } else if (g_mime_content_type_is_type(type, "text", "html") && found.html == nullptr) {
    found.html = GMIME_TEXT_PART(object);
  }
}

Mail read(GMimeMessage* message) {
  Mail mail;
  if (InternetAddressList* from = g_mime_message_get_from(message)) {
    int count = internet_address_list_length(from);
    mail.HasFrom = count > 0;
    for (int i = 0; i < count; ++i) {
      InternetAddress* address = internet_address_list_get_address(from, i);
      if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
        mail.From.emplace_back(addr != nullptr ? addr : "");
      }
    }
  }
  if (GDateTime* date = g_mime_message_get_date(message)) {
    mail.Date = g_date_time_to_unix(date);
  }
  BodySearch found;
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) {
    findText(body, found);
  }
  for (GMimeTextPart** part : {&found.plain, &found.html}) {
    if (*part != nullptr && brokenBase64(GMIME_PART(*part))) {
      *part = nullptr;
    }
  }
  if (found.plain != nullptr) {
    mail.Body = textOf(found.plain);
  } else if (found.html != nullptr) {
    mail.Body = HtmlToText(textOf(found.html));
  }
  // Undecodable content (bad base64, binary sent as text) is no one's words.
  if (LooksBinary(mail.Body)) {
    mail.Body.clear();
  }
  return mail;
}

// One mail; nullopt when GMime finds no message in the bytes.
std::optional<Mail> ParseOne(std::string_view bytes) {
  initOnce();
  auto parser = parserFor(bytes, GMIME_FORMAT_MESSAGE);
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) {
    return std::nullopt;
  }
  return read(message.get());
}

bool ownAddress(const Mail& m, std::string_view own) {
  return std::any_of(m.From.begin(), m.From.end(), [&](const std::string& address) {
    return unicode::EqualFold(unicode::Trim(address), own);
  });
}

// Adds one of the user's mails; counts it when nothing of theirs is left.
void addMail(Samples& out, Mail m) {
  std::string words = OwnWords(m.Body);
  if (words.empty()) {
    ++out.WithoutText;
    return;
  }
  out.Messages.push_back(Message{std::move(words), m.Date, Kind::Mail});
}

} // namespace

Result<Samples> ReadEml(std::string_view bytes, std::string_view name, const Options& options) {
  auto m = ParseOne(bytes);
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
    return Fail(reading::NoWordsLeft(name), ErrorKind::Empty);
  }
  return out;
}

Result<Samples> ReadMbox(std::string_view bytes, std::string_view name, const Options& options) {
  std::string_view own = unicode::Trim(options.OwnAddress);
  if (own.empty()) {
    return Fail("Give your own email address, so that only the messages you sent in " +
                    std::string(name) + " are read.",
                ErrorKind::InvalidArgument);
  }
  if (bytes.substr(0, 5) != "From ") {
    return Fail(std::string(name) + " is not a mailbox: it does not begin with a \"From \" line.",
                ErrorKind::Parse);
  }
  // Split without GMime, whose work on each mail is what a mailbox of many
  // tiny ones costs; GMime reads only the mails that may be the user's.
  Samples out;
  int mine = 0;
  mbox::EachMail(bytes, [&](std::string_view mail) {
    auto m = mbox::MayBeFrom(mail, own) ? ParseOne(mail) : std::nullopt;
    if (!m || !ownAddress(*m, own)) {
      ++out.OtherSenders;
      return;
    }
    ++mine;
    addMail(out, std::move(*m));
  });
  if (mine == 0) {
    return Fail(std::string(name) + " holds no message from " + std::string(own) + ".",
                ErrorKind::Empty);
  }
  if (out.Messages.empty()) {
    return Fail(reading::NoWordsLeft(name), ErrorKind::Empty);
  }
  return out;
}

} // namespace rillo::samples::mail

namespace rillo::samples {

bool ReadsMail() {
  return true;
}

} // namespace rillo::samples
