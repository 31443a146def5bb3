#include "samples/samples.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>

namespace rillo::samples {

// Readable failures: the text, the date and the kind.
void PrintTo(const Message& m, std::ostream* os) {
  *os << "{\"" << m.Text << "\", " << (m.Date ? std::to_string(*m.Date) : "no date") << ", kind "
      << static_cast<int>(m.Kind) << "}";
}

namespace {

const std::string kFixtures = RILLO_SOURCE_DIR "/tests/fixtures/samples/";

// Seconds since 1970 of the fixture mails' Date lines.
constexpr std::int64_t kMar2 = 1772442900;  // Mon, 02 Mar 2026 09:15:00 +0000
constexpr std::int64_t kMar4 = 1772642400;  // Wed, 04 Mar 2026 16:40:00 +0000
constexpr std::int64_t kMar5 = 1772697900;  // Thu, 05 Mar 2026 08:05:00 +0000
constexpr std::int64_t kMar6 = 1772798400;  // Fri, 06 Mar 2026 12:00:00 +0000
constexpr std::int64_t kMar7 = 1772911800;  // Sat, 07 Mar 2026 19:30:00 +0000
constexpr std::int64_t kMar8 = 1772964000;  // Sun, 08 Mar 2026 10:00:00 +0000
constexpr std::int64_t kMar10 = 1773149400; // Tue, 10 Mar 2026 14:30:00 +0100

// The user's own words in the mixed mailbox, most recent first: the other
// sender's mail, quoted replies, the signature, the HTML quote and style, the
// HTML alternative, both attachments and the forwarded invoice are gone, the
// Latin-1 bodies (quoted-printable and 8-bit) read as UTF-8, and the broken
// mail of 9 March (undecodable base64) counted as without text.
const std::vector<Message> kMailbox = {
    {"Kim, can you pay this one today?", kMar8, Kind::Mail},
    {"hey jo, see you at the café at 8? ¡hasta luego!", kMar7, Kind::Mail},
    {"Hi Alex,\n\nAttached is the signed contract 👍\n\nThanks,\nSam", kMar6, Kind::Mail},
    {"Hi Marie,\n\nThe café on the corner is great - let's meet there at noon. I'm buying the "
     "crème brûlée.\n\nCheers,\nSam",
     kMar5, Kind::Mail},
    {"Hey team,\n\nQuick notes from today's call:\n\n- Ship the beta on Friday\n- Fix the login "
     "bug & the typo\n\nThanks!\nSam",
     kMar4, Kind::Mail},
    {"Hi Alex,\n\nThanks for the draft! I've read it twice and it's solid. Can we move the demo "
     "to Thursday?\n\nBest,\nSam",
     kMar2, Kind::Mail},
};

TEST(Samples, MailboxKeepsOnlyTheUsersOwnWords) {
  if (!ReadsMail()) {
    GTEST_SKIP() << "this build reads no mail";
  }
  // The address in another letter case still matches (one mail says SAM@Example.COM).
  auto read = FromFile(kFixtures + "mixed.mbox", Options{"Sam@Example.com", Kind::Unknown});
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Messages, kMailbox);
  EXPECT_EQ(read->OtherSenders, 1);
  EXPECT_EQ(read->WithoutText, 1);
}

TEST(Samples, OneMailAndTextFilesMergeMostRecentFirst) {
  if (!ReadsMail()) {
    GTEST_SKIP() << "this build reads no mail";
  }
  auto eml = FromFile(kFixtures + "reply.eml", Options{"sam@example.com", Kind::Unknown});
  ASSERT_TRUE(eml) << eml.error().message();
  // Quoted-printable UTF-8, the attribution wrapped over two lines, the HTML
  // alternative unused.
  ASSERT_EQ(eml->Messages,
            (std::vector<Message>{{"Hi Kim,\n\nSounds good — I'll book the room. Do you need a "
                                   "projector?\n\nThanks,\nSam",
                                   kMar10, Kind::Mail}}));

  auto chat = FromFile(kFixtures + "chat.txt", Options{"", Kind::Chat});
  ASSERT_TRUE(chat) << chat.error().message();
  auto pasted = FromPaste("  \n---\nAnother one, from the clipboard.\n", Options{});
  ASSERT_TRUE(pasted) << pasted.error().message();
  auto mailbox = FromFile(kFixtures + "mixed.mbox", Options{"sam@example.com", Kind::Unknown});
  ASSERT_TRUE(mailbox) << mailbox.error().message();

  Samples all = Merge({*chat, *mailbox, *eml, *pasted});
  std::vector<Message> expected = {eml->Messages[0]};
  expected.insert(expected.end(), kMailbox.begin(), kMailbox.end());
  // Undated messages follow, in the order given.
  expected.push_back({"Hey! Running 5 min late :)", std::nullopt, Kind::Chat});
  expected.push_back({"ok sounds good, i will bring the slides", std::nullopt, Kind::Chat});
  expected.push_back({"Another one, from the clipboard.", std::nullopt, Kind::Unknown});
  EXPECT_EQ(all.Messages, expected);
  EXPECT_EQ(all.OtherSenders, 1);
  EXPECT_EQ(all.WithoutText, 1);
}

struct BadInput {
  const char* file; // written into a fresh folder; "" for a paste
  std::string bytes;
  const char* address;
  ErrorKind kind;
  const char* message;
};

TEST(Samples, BadInputGetsOneSentenceAndAKind) {
  const std::string mailFromAlex = "From alex@example.org Tue Mar  3 11:00:00 2026\n"
                                   "From: alex@example.org\n\nHello\n";
  const BadInput cases[] = {
      {"", " \n\t\n", "", ErrorKind::Empty, "Paste at least one message you wrote."},
      {"", "> only a quote\n-- \nSam\n", "", ErrorKind::Empty,
       "The pasted text holds no words of yours once quoted replies, forwarded mail and "
       "signatures are removed."},
      {"", std::string("text\0more", 9), "", ErrorKind::Parse,
       "The pasted text is not readable text."},
      {"empty.txt", "", "", ErrorKind::Empty, "empty.txt is empty."},
      {"photo.txt", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "", ErrorKind::Parse,
       "photo.txt holds binary data, not text or mail."},
      {"photo.png", "not really", "", ErrorKind::InvalidArgument,
       "photo.png is not a file of messages: choose a .txt, .md, .eml or .mbox file."},
      {"note.eml", "just a line of text\nand another\n", "", ErrorKind::Parse,
       "note.eml is not a mail message: it has no From line."},
      {"alex.eml", "From: Alex <alex@example.org>\nSubject: hi\n\nHello\n", "sam@example.com",
       ErrorKind::Empty, "alex.eml is from alex@example.org, not from sam@example.com."},
      {"Sent.mbox", "Subject: no From line first\n\nHello\n", "sam@example.com", ErrorKind::Parse,
       "Sent.mbox is not a mailbox: it does not begin with a \"From \" line."},
      {"Sent.mbox", mailFromAlex, "", ErrorKind::InvalidArgument,
       "Give your own email address, so that only the messages you sent in Sent.mbox are read."},
      {"Sent.mbox", mailFromAlex, "sam@example.com", ErrorKind::Empty,
       "Sent.mbox holds no message from sam@example.com."},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.message);
    const std::string_view file = c.file;
    if (!ReadsMail() && (file.ends_with(".eml") || file.ends_with(".mbox"))) {
      continue; // refused before they are read: MailNeedsTheMailLibrary
    }
    testing::TempDir dir;
    Options options{c.address, Kind::Unknown};
    Result<Samples> read = Samples{};
    if (std::string_view(c.file).empty()) {
      read = FromPaste(c.bytes, options);
    } else {
      testing::WriteText(dir / c.file, c.bytes);
      read = FromFile(dir / c.file, options);
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
    EXPECT_EQ(read.error().kind(), c.kind);
  }
}

// Pasted text and text files are read everywhere; mail only where the mail
// library is (not in the Windows build), else one sentence says what to do.
TEST(Samples, MailNeedsTheMailLibrary) {
  auto text = FromFile(kFixtures + "chat.txt", Options{"", Kind::Chat});
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(text->Messages.size(), 2u);
  for (const char* file : {"reply.eml", "mixed.mbox"}) {
    auto mail = FromFile(kFixtures + file, Options{"sam@example.com", Kind::Unknown});
    if (ReadsMail()) {
      EXPECT_TRUE(mail) << mail.error().message();
      continue;
    }
    ASSERT_FALSE(mail) << file;
    EXPECT_EQ(mail.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(mail.error().message(),
              std::string(file) + " is a mail file, which this build of Tessaly Rillo cannot "
                                  "read: paste the messages you wrote, or save them in a .txt "
                                  "file.");
  }
}

TEST(Samples, TooLargeIsRefusedBeforeReading) {
  testing::TempDir dir;
  // A sparse file: its size is over the limit without the disk holding it.
  testing::WriteText(dir / "Sent.mbox", "From ");
  std::filesystem::resize_file(dir / "Sent.mbox", kMaxInputBytes + 1);
  auto read = FromFile(dir / "Sent.mbox", Options{"sam@example.com", Kind::Unknown});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), ErrorKind::TooLarge);
  EXPECT_EQ(read.error().message(), "Sent.mbox is larger than 64 MB: give fewer messages, for "
                                    "example only the mail you sent this year.");

  auto missing = FromFile(dir / "gone.txt", Options{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotExist);
}

} // namespace
} // namespace rillo::samples
