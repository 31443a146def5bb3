#include "generateerrors/generateerrors.hpp"

#include "providers/httpclient/humanize.hpp"

namespace rillo::generateerrors {

bool AlreadyHuman(const Error& error) {
  return error.kind() == ErrorKind::AlreadyHuman;
}

Error FormatGenerateError(const Error& error, std::string_view providerName) {
  if (const Error* missingKey = error.Find(ErrorKind::NotConfigured)) {
    return Error(missingKey->message() + " Open Settings → AI model to add your key");
  }
  if (AlreadyHuman(error)) {
    return error;
  }
  Error worded(providers::httpclient::HumanizeProviderError(error, providerName));
  // The page counts Retry down from the wait the server asked for.
  worded.SetReply(error.httpStatus(), error.retryAfter());
  return worded;
}

} // namespace rillo::generateerrors
