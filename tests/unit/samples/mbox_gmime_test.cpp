// The mailbox split against GMime's own mailbox reading: random mailboxes of
// From lines, headers, folded and broken ones, bodies and line ends give the
// same mails (their senders, and the text of those that have one), up to
// where GMime stops reading. (Not multipart mails cut by a From line among
// their parts' headers: GMime's own reading of those depends on where in a
// part the line falls.)

#include "samples/mbox.hpp"

#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace rillo::samples {
namespace {

// What a mail says, as far as reading samples goes.
struct Read {
  std::string From;
  std::string Text;
  friend bool operator==(const Read&, const Read&) = default;
};

void PrintTo(const Read& read, std::ostream* out) {
  *out << "{from " << ::testing::PrintToString(read.From) << ", text "
       << ::testing::PrintToString(read.Text) << "}";
}

Read readOf(GMimeMessage* message) {
  Read read;
  if (InternetAddressList* from = g_mime_message_get_from(message)) {
    char* list = internet_address_list_to_string(from, nullptr, FALSE);
    read.From = list != nullptr ? list : "";
    g_free(list);
  }
  GMimeObject* part = g_mime_message_get_mime_part(message);
  if (part != nullptr && GMIME_IS_TEXT_PART(part)) {
    char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    read.Text = text != nullptr ? text : "";
    g_free(text);
  }
  // The line break before the next From line belongs to the mailbox.
  while (!read.Text.empty() && (read.Text.back() == '\n' || read.Text.back() == '\r')) {
    read.Text.pop_back();
  }
  // A mail from nobody is never read for its text.
  if (read.From.empty()) {
    read.Text.clear();
  }
  return read;
}

GMimeParser* parserOf(std::string_view bytes, GMimeFormat format) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  g_mime_parser_set_format(parser, format);
  return parser;
}

// GMime reading the whole mailbox, until it ends or gives up.
std::vector<Read> gmimeMailbox(std::string_view bytes) {
  std::vector<Read> reads;
  GMimeParser* parser = parserOf(bytes, GMIME_FORMAT_MBOX);
  while (!g_mime_parser_eos(parser)) {
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message == nullptr) {
      break;
    }
    reads.push_back(readOf(message));
    g_object_unref(message);
  }
  g_object_unref(parser);
  return reads;
}

// Each mail of the split, read by GMime alone.
std::vector<Read> splitMailbox(std::string_view bytes) {
  std::vector<Read> reads;
  mbox::EachMail(bytes, [&](std::string_view mail) {
    GMimeParser* parser = parserOf(mail, GMIME_FORMAT_MESSAGE);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    // Nothing GMime can read is nobody's mail, as an empty one is.
    reads.push_back(message != nullptr ? readOf(message) : Read{});
    if (message != nullptr) {
      g_object_unref(message);
    }
    g_object_unref(parser);
  });
  return reads;
}

TEST(MailboxAgainstGMime, SplitsAsGMimeReads) {
  g_mime_init();
  const std::vector<std::string> lines = {
      "From sam@example.com Mon Mar  2 09:15:00 2026",
      "From ",
      "From x",
      "From : sam@example.com",
      "From: Sam <sam@example.com>",
      "From: alex@example.org",
      "from:sam@example.com",
      "Subject: hi",
      "X-Thing: y",
      "Content-Type: text/plain; charset=utf-8",
      " folded on",
      "",
      "",
      "Hello there",
      "From the start of a line",
      ">From escaped",
      "no colon here",
      "--b",
      "Key : value",
      "\tx",
      ">From x",
      " ",
      "From:",
      "abc def",
      "--b--",
  };
  std::mt19937 random(8);
  for (int round = 0; round < 5000; ++round) {
    std::string box = lines[0] + "\n";
    const bool crlf = random() % 4 == 0;
    for (std::size_t n = random() % 24; n > 0; --n) {
      box += lines[random() % lines.size()] + (crlf ? "\r\n" : "\n");
    }
    if (random() % 3 == 0) {
      box += lines[random() % lines.size()]; // a last line without its line break
    }
    const auto expected = gmimeMailbox(box);
    auto got = splitMailbox(box);
    // GMime gives up at a mail that begins with no header; the split reads on.
    ASSERT_GE(got.size(), expected.size()) << ::testing::PrintToString(box);
    got.resize(expected.size());
    ASSERT_EQ(got, expected) << ::testing::PrintToString(box);
  }
}

} // namespace
} // namespace rillo::samples
