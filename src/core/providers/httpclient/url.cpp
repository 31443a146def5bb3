/*
 * Splits a URL into parts with libcurl's URL parser and tells from them whether a connection is
 * encrypted or stays on this computer. ParseURL lowers the scheme and the host, and
 * IsSecureOrLocal relies on that when it compares the scheme. The loopback test goes by the text
 * of the host alone and looks up no name.
 */
#include "providers/httpclient/url.hpp"

#include <arpa/inet.h>
#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <netinet/in.h>

namespace rillo::providers::httpclient {

namespace {

struct URLHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using URLHandle = std::unique_ptr<CURLU, URLHandleFree>;

// A part of the URL, or empty when it is absent.
std::string part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || value == nullptr) {
    return "";
  }
  // libcurl allocates the value, so it is copied before curl_free releases it.
  std::string out(value);
  curl_free(value);
  return out;
}

bool hasPart(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK) {
    return false;
  }
  curl_free(value);
  return true;
}

// Touches A to Z alone, so the result does not depend on the locale.
std::string lowerASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

} // namespace

Result<URLParts> ParseURL(const std::string& url) {
  URLHandle handle(curl_url());
  if (!handle) {
    return Fail("invalid URL: out of memory");
  }
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Fail("invalid URL \"" + url + "\": " + curl_url_strerror(rc),
                ErrorKind::InvalidArgument);
  }
  URLParts parts;
  parts.scheme = lowerASCII(part(handle.get(), CURLUPART_SCHEME));
  parts.host = lowerASCII(part(handle.get(), CURLUPART_HOST));
  // With this flag a URL without a port still gets its scheme's default, 443 for https.
  parts.port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.path = part(handle.get(), CURLUPART_PATH);
  parts.hasUserinfo = hasPart(handle.get(), CURLUPART_USER);
  parts.hasQuery = hasPart(handle.get(), CURLUPART_QUERY);
  parts.hasFragment = hasPart(handle.get(), CURLUPART_FRAGMENT);
  return parts;
}

bool IsLoopbackHost(std::string_view host) {
  std::string name = lowerASCII(std::string(host));
  // An IPv6 host in a URL stands in brackets, which inet_pton does not accept.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name == "localhost") {
    return true;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
      return true;
    }
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsSecureOrLocal(const URLParts& parts) {
  return parts.scheme == "https" || (parts.scheme == "http" && IsLoopbackHost(parts.host));
}

} // namespace rillo::providers::httpclient
