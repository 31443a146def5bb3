#include "platform/url.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <curl/curl.h>
#include <memory>
#include <optional>

namespace rillo::platform::http {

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

std::string lowerASCII(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

// Dotted decimal, exactly four parts of 0 to 255 (what inet_pton accepts; the
// short and hex forms reach us already normalised by ParseURL).
std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0;
  std::size_t i = 0;
  while (part < 4) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[i - digits] == '0')) {
      return std::nullopt;
    }
    out[part++] = static_cast<std::uint8_t>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') {
        return std::nullopt;
      }
      ++i;
    }
  }
  if (i != text.size()) {
    return std::nullopt;
  }
  return out;
}

// Eight groups of up to four hex digits, one "::" standing for a run of zero
// groups, the last two groups optionally written as dotted decimal.
std::optional<std::array<std::uint8_t, 16>> parseIPv6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1; // where "::" stands
  std::size_t i = 0;
  if (text.substr(0, 2) == "::") {
    gap = 0;
    i = 2;
  } else if (!text.empty() && text[0] == ':') {
    return std::nullopt;
  }
  while (i < text.size()) {
    if (count == 8) {
      return std::nullopt;
    }
    std::size_t end = text.find(':', i);
    std::string_view piece = text.substr(i, end == std::string_view::npos ? end : end - i);
    if (piece.find('.') != std::string_view::npos) {
      auto v4 = end == std::string_view::npos && count <= 6 ? parseIPv4(piece) : std::nullopt;
      if (!v4) {
        return std::nullopt;
      }
      groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      i = text.size();
      break;
    }
    if (piece.empty() || piece.size() > 4) {
      return std::nullopt;
    }
    unsigned value = 0;
    for (char c : piece) {
      int digit = unicode::HexDigitValue(c);
      if (digit < 0) {
        return std::nullopt;
      }
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (end == std::string_view::npos) {
      i = text.size();
      break;
    }
    i = end + 1;
    if (i < text.size() && text[i] == ':') {
      if (gap >= 0) {
        return std::nullopt;
      }
      gap = count;
      ++i;
    } else if (i == text.size()) {
      return std::nullopt; // a single trailing colon
    }
  }
  if ((gap < 0 && count != 8) || (gap >= 0 && count > 7)) {
    return std::nullopt;
  }
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    const int tail = count - gap;
    for (int k = 0; k < gap; ++k) {
      full[k] = groups[k];
    }
    for (int k = 0; k < tail; ++k) {
      full[8 - tail + k] = groups[gap + k];
    }
  }
  std::array<std::uint8_t, 16> out{};
  for (int k = 0; k < 8; ++k) {
    out[2 * k] = static_cast<std::uint8_t>(full[k] >> 8);
    out[2 * k + 1] = static_cast<std::uint8_t>(full[k] & 0xff);
  }
  return out;
}

} // namespace

Result<URLParts> ParseURL(const std::string& url) {
  // libcurl reads the text up to a NUL: "https://host/v1\0…" would pass as
  // "https://host/v1", and requests built on it would go elsewhere.
  if (url.find('\0') != std::string::npos) {
    return Fail("invalid URL: it holds a NUL character", ErrorKind::InvalidArgument);
  }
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
  parts.port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.path = part(handle.get(), CURLUPART_PATH);
  parts.hasUserinfo = hasPart(handle.get(), CURLUPART_USER);
  parts.hasQuery = hasPart(handle.get(), CURLUPART_QUERY);
  parts.hasFragment = hasPart(handle.get(), CURLUPART_FRAGMENT);
  return parts;
}

std::optional<std::string> ResolveReference(const std::string& base, const std::string& reference) {
  URLHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return std::nullopt;
  }
  std::string out = part(handle.get(), CURLUPART_URL);
  if (out.empty()) {
    return std::nullopt;
  }
  return out;
}

bool IsLoopbackHost(std::string_view host) {
  std::string name = lowerASCII(std::string(host));
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name == "localhost") {
    return true;
  }
  if (auto v4 = parseIPv4(name)) {
    return (*v4)[0] == 127;
  }
  if (auto v6 = parseIPv6(name)) {
    static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::array<std::uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (*v6 == kLoopback) {
      return true;
    }
    return std::equal(kMapped.begin(), kMapped.end(), v6->begin()) && (*v6)[12] == 127;
  }
  return false;
}

bool IsSecureOrLocal(const URLParts& parts) {
  return parts.scheme == "https" || (parts.scheme == "http" && IsLoopbackHost(parts.host));
}

} // namespace rillo::platform::http
