#include "providers/base_url.hpp"

#include "platform/env.hpp"
#include "providers/httpclient/url.hpp"
#include "unicode/unicode.hpp"

namespace rillo::providers {

namespace {

// Plain http would carry the API key readable to every hop, so it is allowed
// only to this computer.
bool acceptable(const httpclient::URLParts& parts) {
  if (parts.host.empty() || parts.hasQuery || parts.hasFragment) {
    return false;
  }
  if (parts.scheme == "https") {
    return true;
  }
  return parts.scheme == "http" && httpclient::IsLoopbackHost(parts.host);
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
