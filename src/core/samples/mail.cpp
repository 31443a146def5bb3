#include "samples/mail.hpp"

#include "samples/text.hpp"
#include "unicode/unicode.hpp"

#include <cctype>
#include <gmime/gmime.h>
#include <memory>
#include <mutex>

namespace rillo::samples::mail {

namespace {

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
  return ToUtf8(text.get());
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

} // namespace

std::string ToUtf8(std::string_view bytes) {
  if (unicode::IsValidUtf8(bytes)) {
    return std::string(bytes);
  }
  initOnce();
  std::unique_ptr<char, GFree> decoded(
      g_mime_utils_decode_8bit(nullptr, bytes.data(), bytes.size()));
  return decoded ? std::string(decoded.get()) : std::string();
}

std::optional<Mail> ParseOne(std::string_view bytes) {
  initOnce();
  auto parser = parserFor(bytes, GMIME_FORMAT_MESSAGE);
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) {
    return std::nullopt;
  }
  return read(message.get());
}

bool ParseMailbox(std::string_view bytes, const std::function<void(Mail)>& onMail) {
  if (bytes.substr(0, 5) != "From ") {
    return false;
  }
  initOnce();
  auto parser = parserFor(bytes, GMIME_FORMAT_MBOX);
  while (!g_mime_parser_eos(parser.get())) {
    Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) {
      break;
    }
    onMail(read(message.get()));
  }
  return true;
}

} // namespace rillo::samples::mail
