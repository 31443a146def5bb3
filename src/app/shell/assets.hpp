#pragma once
// How the embedded page is served: request paths to resource paths, MIME
// types, and the headers every response carries. No GTK here.

#include <optional>
#include <string>
#include <string_view>

namespace rillo::shell {

// The page's own origin: scheme and host of every page URL.
inline constexpr std::string_view kPageScheme = "rillo";
inline constexpr std::string_view kPageHost = "app";
inline constexpr std::string_view kPageOrigin = "rillo://app";
inline constexpr std::string_view kPageStart = "rillo://app/index.html";

// Only the page's own files run, style and load: no remote script, style,
// image, font or connection. Inline style attributes stay allowed because
// screens write their markup as text.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
    "frame-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The resource path below the page root for a URL path ("/" → "/index.html").
// No value for a path that names no file: empty segments, "." or "..", a
// backslash or a NUL.
std::optional<std::string> ResourcePath(std::string_view urlPath);

// The MIME type for a file name, by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string_view MimeType(std::string_view path);

// True when `uri` belongs to the page's own origin.
bool IsPageURI(std::string_view uri);

} // namespace rillo::shell
