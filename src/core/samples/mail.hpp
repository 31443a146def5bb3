#pragma once
// Mail read through GMime: the sender's addresses, the date and the body text
// of each message. Internal to the samples module.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rillo::samples::mail {

struct Mail {
  std::vector<std::string> From;    // the From header's addresses, as written
  std::optional<std::int64_t> Date; // seconds since 1970 UTC
  bool HasFrom = false;
  // The first inline text/plain part, else the first inline text/html part as
  // plain text, in UTF-8; empty when there is none or it could not be read.
  std::string Body;
};

// One mail; nullopt when GMime finds no message in the bytes.
std::optional<Mail> ParseOne(std::string_view bytes);

// Each mail of a mailbox in order; false when the bytes do not begin with a
// "From " line (no mailbox at all).
bool ParseMailbox(std::string_view bytes, const std::function<void(Mail)>& onMail);

} // namespace rillo::samples::mail

namespace rillo::samples::mail {

// Text bytes as UTF-8: valid UTF-8 as it is, anything else read as the 8-bit
// charsets mail programs use (ISO-8859-1, Windows-1252).
std::string ToUtf8(std::string_view bytes);

} // namespace rillo::samples::mail
