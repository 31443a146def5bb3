#pragma once
// Writing samples: what the user wrote, read from pasted text, text files, one
// mail (.eml) or a mailbox (.mbox) into plain UTF-8 messages holding only the
// user's own words (no quoted replies, forwarded mail or signature). Everything
// stays in memory; nothing is written anywhere. Safe on any thread.

#include "errors/error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::samples {

// What kind of message a sample is, when that is known.
enum class Kind {
  Unknown, // pasted text or a text file whose kind the caller did not say
  Mail,    // from a .eml or .mbox, or said to be mail
  Chat,    // said to be short messages (chat, DMs)
};

struct Message {
  std::string Text;                 // plain UTF-8, trimmed, never empty
  std::optional<std::int64_t> Date; // seconds since 1970 UTC, when the mail says
  samples::Kind Kind = Kind::Unknown;
  friend bool operator==(const Message&, const Message&) = default;
};

enum class Format {
  Text, // .txt, .md: one message, or several separated by a line holding only ---
  Eml,  // one mail
  Mbox, // many mails, each beginning with a "From " line
};

struct Options {
  // Mail counts only when its From address is this one (any letter case).
  // Required for a mailbox; for one .eml, checked when given.
  std::string OwnAddress;
  // What pasted text and text files hold.
  Kind TextKind = Kind::Unknown;
};

struct Samples {
  std::vector<Message> Messages; // most recent first; undated ones after, in input order
  int OtherSenders = 0;          // mails left out because someone else sent them
  int WithoutText = 0;           // the user's mails with no words of their own left
};

// The largest paste or file read: a mailbox of a few years of sent mail.
inline constexpr std::size_t kMaxInputBytes = 64u * 1024u * 1024u;

// Errors, each one sentence for the user naming the input: kind Empty for a
// blank input or one with no message of the user's own left, Parse for
// binary bytes or a file that is not the mail it claims to be, TooLarge over
// kMaxInputBytes, InvalidArgument for a mailbox without OwnAddress or an
// unknown file type or for mail in a build that cannot read it (ReadsMail), and
// the system's errors for a file that cannot be read.

// Pasted text: several messages separated by a line holding only ---.
Result<Samples> FromPaste(std::string_view text, const Options& options);

// Bytes in the given format; `name` (a file name) is what the errors call them.
Result<Samples> FromBytes(std::string_view bytes, Format format, std::string_view name,
                          const Options& options);

// The file's format from its name: .txt, .md, .markdown (Text), .eml, .mbox
// (also .mbx, and a name without extension whose bytes begin with "From ").
Result<Format> FormatOf(std::string_view fileName, std::string_view bytes);

// The file at `path`, read whole (up to kMaxInputBytes) and parsed by its type.
Result<Samples> FromFile(const std::string& path, const Options& options);

// True when this build reads mail (.eml, .mbox); without the mail library
// FromBytes and FromFile refuse mail with a sentence saying so.
bool ReadsMail();

// Several inputs as one: all messages most recent first, the counts added.
Samples Merge(std::vector<Samples> parts);

} // namespace rillo::samples
