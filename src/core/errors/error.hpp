#pragma once
// One error type for the whole core: the message exactly as the user reads it,
// a kind that callers branch on, and an optional cause so that a wrapped error
// is still recognised ("history: record: " + cause keeps the cause's kind).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace rillo {

enum class ErrorKind {
  Generic,
  NotExist,        // a file or folder that is not there
  Exist,           // a file or folder that is already there
  Permission,      // the system refused access
  Parse,           // text that is not valid JSON, or JSON of the wrong shape
  NotConfigured,   // a provider without an API key
  Network,         // a transport failure (no response at all)
  InvalidArgument, // bad input from the caller
  Canceled,
  Busy,         // another program holds a lock the operation needs
  TooLarge,     // a reply or download over its size limit; reading stopped there
  AlreadyHuman, // the message is already a sentence for the user; show it as it is
  Empty,        // input holding nothing to use: a blank paste, no message of the user's
  Unreachable,  // nothing answered at the address: the connection was refused or the name not found
  TimedOut,     // the other side did not answer within the time limit
  Http,         // the server answered with a failure: a status outside 200–299, or an error event
  TooLong,      // a streamed reply still arriving when its whole time ran out
  Unfinished,   // a streamed reply that ended before its closing mark
};

class Error {
public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Generic)
      : message_(std::move(message)), kind_(kind) {}

  // A new error whose text is `message` and whose cause is `cause`, as "%w" does.
  static Error Wrap(std::string message, Error cause, ErrorKind kind = ErrorKind::Generic);
  // "prefix" + cause's message, keeping the cause.
  static Error Prefix(std::string_view prefix, Error cause);

  const std::string& message() const { return message_; }
  const char* what() const { return message_.c_str(); }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error in its cause chain has `kind`.
  bool Is(ErrorKind kind) const;
  // The first error of the chain that has `kind`, or null.
  const Error* Find(ErrorKind kind) const;

  // For a failed HTTP exchange: the reply's status, and the seconds the server
  // asked to wait before trying again (Retry-After) when it said so.
  Error& SetReply(int status, std::optional<std::int64_t> retryAfterSeconds = std::nullopt);
  // The status of the first error of the chain that carries one; 0 when none does.
  int httpStatus() const;
  // The wait of the first error of the chain that carries one.
  std::optional<std::int64_t> retryAfter() const;

  // For a failure the server answered with: its own words (a reply's message
  // or body, an error event's message), as opposed to ours.
  Error& SetProviderMessage(std::string message);
  // The words of the first error of the chain that carries them; empty when none does.
  std::string_view providerMessage() const;

private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Generic;
  int httpStatus_ = 0;
  std::optional<std::int64_t> retryAfter_;
  std::optional<std::string> providerMessage_;
  std::shared_ptr<const Error> cause_;
};

template <class T> using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> Fail(std::string message, ErrorKind kind = ErrorKind::Generic) {
  return tl::unexpected<Error>(Error(std::move(message), kind));
}
inline tl::unexpected<Error> Fail(Error error) {
  return tl::unexpected<Error>(std::move(error));
}

// An error for a failed system call on a path, worded like "open /a/b: permission denied".
Error SystemError(std::string_view op, std::string_view path, int errnum);

} // namespace rillo
