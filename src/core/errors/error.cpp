/*
 * Builds errors as a linked chain of causes and answers queries by walking it from the outermost
 * error inward. Wrapping puts a new link in front, and each lookup stops at the first link that
 * matches or carries a value, so outer details hide inner ones. Failed system calls get their text
 * and kind from errno.
 */
#include "errors/error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace rillo {

Error Error::Wrap(std::string message, Error cause, ErrorKind kind) {
  Error e(std::move(message), kind);
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::Prefix(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += cause.message();
  // The new outer error is Generic, so kind() no longer shows the cause's kind; Is() and Find()
  // still reach it.
  return Wrap(std::move(text), std::move(cause));
}

bool Error::Is(ErrorKind kind) const {
  return Find(kind) != nullptr;
}

const Error* Error::Find(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == kind) {
      return e;
    }
  }
  return nullptr;
}

Error& Error::SetReply(int status, std::optional<std::int64_t> retryAfterSeconds) {
  httpStatus_ = status;
  retryAfter_ = retryAfterSeconds;
  return *this;
}

int Error::httpStatus() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Zero marks "no status set", so a wrapper without one lets its cause's status through.
    if (e->httpStatus_ != 0) {
      return e->httpStatus_;
    }
  }
  return 0;
}

std::optional<std::int64_t> Error::retryAfter() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->retryAfter_) {
      return e->retryAfter_;
    }
  }
  return std::nullopt;
}

Error& Error::SetProviderMessage(std::string message) {
  providerMessage_ = std::move(message);
  return *this;
}

std::string_view Error::providerMessage() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    // Tests presence, not content: an empty message that was set still ends the search.
    if (e->providerMessage_) {
      return *e->providerMessage_;
    }
  }
  return {};
}

namespace {
ErrorKind kindOfErrno(int errnum) {
  switch (errnum) {
  case ENOENT:
    return ErrorKind::NotExist;
  case EEXIST:
    return ErrorKind::Exist;
  case EACCES:
  case EPERM:
  case EROFS:
    return ErrorKind::Permission;
  default:
    return ErrorKind::Generic;
  }
}
} // namespace

Error SystemError(std::string_view op, std::string_view path, int errnum) {
  std::string reason = std::strerror(errnum);
  // System messages read in lower case inside our sentences.
  if (!reason.empty()) {
    // tolower is undefined for negative values, hence the unsigned char cast.
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  return Error(std::move(text), kindOfErrno(errnum));
}

} // namespace rillo
