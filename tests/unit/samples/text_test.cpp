/*
 * Checks the text functions that reduce mail and pasted text to the writer's own words: cutting
 * quotes and signatures, flattening HTML, splitting a paste, telling binary data from text and
 * turning 8-bit text into UTF-8. Most run a table of inputs against exact outputs. The HTML test
 * also passes its result on to OwnWords, so the quote lines one function writes must be lines the
 * other removes.
 */
#include "samples/text.hpp"

#include <gtest/gtest.h>

namespace rillo::samples {
namespace {

// Both texts are C strings, so a case cannot hold a NUL byte; the name is printed when the case
// fails.
struct Case {
  const char* name;
  const char* in;
  const char* out;
};

TEST(OwnWords, KeepsOnlyTheWritersWords) {
  // What follows a bare "--" line decides its fate: "x Sam" alone is kept without the dashes,
  // while "Sam Rivera" with a web address below it is dropped.
  const Case cases[] = {
      {"signature", "Sure thing.\n\n-- \nSam\n+1 555 0100", "Sure thing."},
      {"signature without its space", "Sure.\n--\nSam Rivera\nwww.example.com", "Sure."},
      {"a name or a sign-off alone after the signature line is the writer's close",
       "Sure.\n--\nx Sam", "Sure.\nx Sam"},
      {"what the phone adds is not", "Sure.\n-- \nSent from my iPhone", "Sure."},
      {"top-posted reply",
       "Yes, Friday.\r\n\r\nOn Mon, 2 Mar 2026, Alex <a@x.org> wrote:\r\n> Friday?\r\n> A",
       "Yes, Friday."},
      {"attribution wrapped over two lines",
       "Yes.\n\nOn Mon, 2 Mar 2026 at 10:00, Alex Chen <alex@example.org>\nwrote:\n\n> Friday?",
       "Yes."},
      {"answers between quotes stay",
       "On Mon, Alex wrote:\n> Friday?\nYes.\n> Noon?\n>\n> Or later?\nNoon works.",
       "Yes.\nNoon works."},
      {"attribution whose quote was already cut",
       "Done!\n\nOn Tue, 3 Mar 2026, Jo wrote:", "Done!"},
      {"forwarded mail", "See below.\n\n---------- Forwarded message ---------\nFrom: B\n\nInvoice",
       "See below."},
      {"apple forward", "FYI\n\nBegin forwarded message:\n\nFrom: B", "FYI"},
      {"outlook original message", "Agreed.\n\n-----Original Message-----\nFrom: Alex\nSent: today",
       "Agreed."},
      {"outlook reply header",
       "Agreed.\n\n________________________________\nFrom: Alex\nSent: today", "Agreed."},
      {"bare header block", "Agreed.\n\nFrom: Alex Chen\nSent: Monday\nTo: Sam\n\nOld text",
       "Agreed."},
      {"blank lines squeezed, spaces trimmed", "\n\n  One.  \n\n\n\nTwo.\t\n\n", "One.\n\nTwo."},
      {"a word wrote: in the text stays", "I wrote: a plan.\nIt is short.",
       "I wrote: a plan.\nIt is short."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnWords(c.in), c.out) << c.name;
  }
}

TEST(HtmlToText, WritesWhatAReaderSees) {
  // The quoted-blocks entry is read again below as cases[4], so a case inserted before it would
  // shift that index.
  const Case cases[] = {
      {"paragraphs and breaks", "<p>Hi Jo,</p><p>Line one<br>line   two</p>",
       "Hi Jo,\n\nLine one\nline two\n"},
      {"head, style, script and comments are not text",
       "<html><head><title>T</title><style>p{}</style></head><body><script>x()</script>"
       "<!-- note -->Hello</body></html>",
       "Hello"},
      {"entities",
       "Tom &amp; Jerry &lt;3 &#39;quoted&#39; &#x1F44D; &hellip;&nbsp;end &bogus; & more",
       "Tom & Jerry <3 'quoted' 👍 … end &bogus; & more"},
      {"bullet and numbered lists",
       "<ul><li>One</li><li>Two</li></ul><ol><li>First</li><li>Second</li></ol>",
       "- One\n- Two\n1. First\n2. Second\n"},
      {"quoted blocks become quote lines",
       "<div>Sure.</div><div>On Mon, Jo wrote:</div><blockquote><p>Can "
       "you?</p><blockquote>Old</blockquote></blockquote>",
       "Sure.\nOn Mon, Jo wrote:\n\n> Can you?\n\n> > Old\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HtmlToText(c.in), c.out) << c.name;
  }
  // What the mail cleaner then keeps of a quoted HTML reply.
  EXPECT_EQ(OwnWords(HtmlToText(cases[4].in)), "Sure.");
}

TEST(SplitPasted, SplitsAtLinesOfThreeDashes) {
  // Spaces around the dashes are allowed, but "three ---" and "----" do not split. The closing
  // "---" leaves an empty last part, and the others keep their line breaks.
  std::vector<std::string_view> parts = SplitPasted("one\n---\ntwo\n  ---  \nthree ---\n----\n---");
  EXPECT_EQ(parts, (std::vector<std::string_view>{"one\n", "two\n", "three ---\n----\n", ""}));
}

TEST(LooksBinary, TellsTextFromBytes) {
  EXPECT_FALSE(LooksBinary("Plain text\twith tabs\r\nand é accents\f"));
  // The length is given because a plain literal would end at the NUL and leave just "a".
  EXPECT_TRUE(LooksBinary(std::string("a\0b", 3)));
  EXPECT_TRUE(LooksBinary("\x01\x02\x03\x04 mostly control bytes"));
}

TEST(ToUtf8, ReadsEightBitTextAsMailProgramsWriteIt) {
  // Valid UTF-8 stays as it is; otherwise \xe9 becomes é and \x80 the euro sign, while \x81
  // becomes U+0081, the bytes c2 81. Some literals are broken in two because a hex escape takes in
  // every hex digit after it: "\x80" and "5" joined would read as \x805.
  const Case cases[] = {
      {"UTF-8 kept", "caf\xc3\xa9 \xf0\x9f\x91\x8d", "café 👍"},
      {"ISO-8859-1 letters", "caf\xe9 cr\xe8me \xa1hola!", "café crème ¡hola!"},
      // Windows-1252's quotes, dash and euro sign, sent as ISO-8859-1.
      {"Windows-1252 punctuation",
       "\x93Hi\x94 \x96 it\x92s \x80"
       "5",
       "“Hi” – it’s €5"},
      {"bytes Windows-1252 leaves out",
       "a\x81"
       "b",
       "a\xc2\x81"
       "b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8(c.in), c.out) << c.name;
  }
}

} // namespace
} // namespace rillo::samples
