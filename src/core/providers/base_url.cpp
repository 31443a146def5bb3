#include "providers/base_url.hpp"

#include "platform/env.hpp"
#include "platform/url.hpp"
#include "unicode/unicode.hpp"

namespace rillo::providers {

namespace {

bool acceptable(const platform::http::URLParts& parts) {
  return !parts.host.empty() && !parts.hasQuery && !parts.hasFragment &&
         platform::http::IsSecureOrLocal(parts);
}

Error refused(const std::string& subject) {
  return Error(subject + " is not usable: give an https:// address, or http:// to 127.0.0.1, " +
                   "::1 or localhost.",
               ErrorKind::InvalidArgument);
}

bool usable(const std::string& base) {
  auto parts = platform::http::ParseURL(base);
  return parts && acceptable(*parts);
}

} // namespace

std::string BaseURLVariable(const models::ProviderID& id) {
  std::string name = "TESSALY_RILLO_";
  for (char c : id.str()) {
    name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c == '-' ? '_' : c;
  }
  return name + "_BASE_URL";
}

std::string CleanEndpoint(std::string_view text) {
  std::string base(unicode::Trim(text));
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  return base;
}

bool BaseURLVariableSet(const models::ProviderID& id) {
  auto value = platform::Getenv(BaseURLVariable(id));
  return value && !CleanEndpoint(*value).empty();
}

Status EndpointProblem(std::string_view text) {
  const std::string base = CleanEndpoint(text);
  if (base.empty() || usable(base)) {
    return {};
  }
  return Fail(refused("This endpoint"));
}

Result<std::string> ResolveBaseURL(const models::ProviderID& id, std::string_view fallback) {
  return ResolveBaseURL(id, "", fallback);
}

Result<std::string> ResolveBaseURL(const models::ProviderID& id, std::string_view configured,
                                   std::string_view fallback) {
  const std::string variable = BaseURLVariable(id);
  auto value = platform::Getenv(variable);
  std::string base = CleanEndpoint(value ? *value : std::string());
  if (!base.empty()) {
    if (!usable(base)) {
      return Fail(refused(variable));
    }
    return base;
  }
  base = CleanEndpoint(configured);
  if (base.empty()) {
    return std::string(fallback);
  }
  if (!usable(base)) {
    return Fail(refused("This endpoint"));
  }
  return base;
}

} // namespace rillo::providers
