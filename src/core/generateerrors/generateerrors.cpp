#include "generateerrors/generateerrors.hpp"

#include "providers/httpclient/humanize.hpp"

namespace rillo::generateerrors {

Error FormatGenerateError(const Error& error, std::string_view providerName) {
  if (error.worded()) {
    return error;
  }
  if (const Error* missingKey = error.Find(ErrorKind::NotConfigured)) {
    Error worded(missingKey->message() + " Open Settings → AI model to add your key",
                 ErrorKind::NotConfigured);
    return worded.MarkWorded();
  }
  return providers::httpclient::WordProviderError(error, providerName);
}

} // namespace rillo::generateerrors
