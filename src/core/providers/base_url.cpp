#include "providers/base_url.hpp"

#include "platform/env.hpp"
#include "providers/httpclient/url.hpp"
#include "unicode/unicode.hpp"

namespace rillo::providers {

namespace {

bool acceptable(const httpclient::URLParts& parts) {
  return !parts.host.empty() && !parts.hasQuery && !parts.hasFragment &&
         httpclient::IsSecureOrLocal(parts);
}

Error refused(const std::string& variable) {
  return Error(variable + " is not usable: give an https:// address, or http:// to 127.0.0.1, " +
                   "::1 or localhost.",
               ErrorKind::InvalidArgument);
}

} // namespace

std::string BaseURLVariable(const models::ProviderID& id) {
  std::string name = "TESSALY_RILLO_";
  for (char c : id.str()) {
    name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c == '-' ? '_' : c;
  }
  return name + "_BASE_URL";
}

Result<std::string> ResolveBaseURL(const models::ProviderID& id, std::string_view fallback) {
  const std::string variable = BaseURLVariable(id);
  auto value = platform::Getenv(variable);
  std::string base = value ? std::string(unicode::Trim(*value)) : std::string();
  if (base.empty()) {
    return std::string(fallback);
  }
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  auto parts = httpclient::ParseURL(base);
  if (!parts || !acceptable(*parts)) {
    return Fail(refused(variable));
  }
  return base;
}

} // namespace rillo::providers
