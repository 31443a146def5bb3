/*
 * Checks three layers of mailbox reading: how the bytes are cut into mails, how a mail's From
 * headers are searched for an address, and how the full reader counts what it finds. The first two
 * run on short literals, the split through a helper that collects its callback's views. The last
 * builds a large mailbox of broken mails for FromBytes, and is skipped where the build reads no
 * mail.
 */
#include "samples/mbox.hpp"
#include "samples/samples.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rillo::samples {
namespace {

// Each view is copied into its own string, so the result compares directly with a list of expected
// mails.
std::vector<std::string> mailsOf(std::string_view bytes) {
  std::vector<std::string> mails;
  mbox::EachMail(bytes, [&](std::string_view mail) { mails.emplace_back(mail); });
  return mails;
}

TEST(Mailbox, SplitsAtFromLinesAsGMimeDoes) {
  struct Case {
    const char* why;
    std::string bytes;
    std::vector<std::string> mails;
  };
  // The From line itself belongs to no mail, and line ends are kept as they came. So "Subject:
  // s\nFrom a\n\nHi\n" splits into "Subject: s\n" and "\nHi\n", the second starting with its blank
  // line and having no header.
  const Case cases[] = {
      {"bare From lines, the last with nothing after it", "From \nFrom \nFrom \n", {"", ""}},
      {"a From line in the body",
       "From a\nFrom: a\n\nHi\nFrom there\nX: y\n\nBye\n",
       {"From: a\n\nHi\n", "X: y\n\nBye\n"}},
      {"a header spelled with a space before its colon stays a header",
       "From a\nSubject: s\nFrom : a\n\nHi\n",
       {"Subject: s\nFrom : a\n\nHi\n"}},
      {"a From line among the headers",
       "From a\nSubject: s\nFrom a\n\nHi\n",
       {"Subject: s\n", "\nHi\n"}},
      {"a line that is no header after others is passed over",
       "From a\nFrom: a\nno colon\nSubject: s\n\nbody\n",
       {"From: a\nno colon\nSubject: s\n\nbody\n"}},
      {"a mail that begins with no header goes to the next From line",
       "From a\nzzz\nFrom: a\n\nFrom b\nFrom: b\n\nHi\n",
       {"zzz\nFrom: a\n\n", "From: b\n\nHi\n"}},
      {"CRLF line ends",
       "From a\r\nFrom: a\r\n\r\nHi\r\nFrom b\r\nFrom: b\r\n\r\nYo",
       {"From: a\r\n\r\nHi\r\n", "From: b\r\n\r\nYo"}},
      {">From is text", "From a\nFrom: a\n\n>From here\n", {"From: a\n\n>From here\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mailsOf(c.bytes), c.mails) << c.why;
  }
}

TEST(Mailbox, LooksForTheAddressInTheFromHeaders) {
  EXPECT_TRUE(mbox::MayBeFrom("From: Sam <SAM@Example.com>\n\nHi\n", "sam@example.com"));
  EXPECT_TRUE(mbox::MayBeFrom("X: 1\nfrom :\n  sam@example.com\n\n", "sam@example.com"));
  // An encoded From header passes although the address is not visible in it: a true result means
  // only that the mail has to be read.
  EXPECT_TRUE(mbox::MayBeFrom("From: =?utf-8?q?x?=\n\n", "sam@example.com"));
  EXPECT_FALSE(
      mbox::MayBeFrom("From: alex@example.org\nTo: sam@example.com\n\n", "sam@example.com"));
  EXPECT_FALSE(mbox::MayBeFrom("Subject: hi\n\nFrom: sam@example.com\n", "sam@example.com"));
  EXPECT_FALSE(mbox::MayBeFrom("", "sam@example.com"));
}

// Mailboxes of tiny and broken mails are read on: each mail counts once,
// and a mail with no header before its text no longer ends the reading.
TEST(Mailbox, ManyTinyAndBrokenMailsAreReadOn) {
  if (!ReadsMail()) {
    GTEST_SKIP() << "this build reads no mail";
  }
  const std::string own = "From: Sam <sam@example.com>\nDate: Mon, 02 Mar 2026 09:15:00 "
                          "+0000\n\nHello there, this is mine.\n";
  std::string box;
  for (int i = 0; i < 200000; ++i) {
    box += "From \n";
  }
  box += "From x\nnot a header\n";
  box += "From sam@example.com Mon Mar  2 09:15:00 2026\n" + own;
  for (int i = 0; i < 20000; ++i) {
    box += "From x\nFrom: alex@example.org\n\nNot mine\n";
  }
  box += "From \n"; // nothing after it: no mail
  auto read = FromBytes(box, Format::Mbox, "Sent.mbox", Options{"sam@example.com", Kind::Mail});
  ASSERT_TRUE(read) << read.error().message();
  // ASSERT, because the next line indexes the first message.
  ASSERT_EQ(read->Messages.size(), 1u);
  EXPECT_EQ(read->Messages[0].Text, "Hello there, this is mine.");
  // 200000 empty mails, one holding only "not a header" and 20000 from alex make 220001.
  EXPECT_EQ(read->OtherSenders, 200000 + 1 + 20000);
}

} // namespace
} // namespace rillo::samples
