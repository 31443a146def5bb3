// The Windows build has no GMime yet, so mail files are not read there: every
// .eml is "not a mail message" and every .mbox "not a mailbox", and the user
// pastes the text instead. Text files decode as they do on Linux.

#include "samples/mail.hpp"
#include "unicode/unicode.hpp"

#include <windows.h>

namespace rillo::samples::mail {

// Valid UTF-8 as it is, anything else read as Windows-1252, the superset of
// ISO-8859-1 that mail programs write.
std::string ToUtf8(std::string_view bytes) {
  if (unicode::IsValidUtf8(bytes) || bytes.empty()) {
    return std::string(bytes);
  }
  const int size = static_cast<int>(bytes.size());
  std::wstring wide(bytes.size(), L'\0');
  const int n = ::MultiByteToWideChar(1252, 0, bytes.data(), size, wide.data(), size);
  wide.resize(static_cast<std::size_t>(n));
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::optional<Mail> ParseOne(std::string_view) {
  return std::nullopt;
}

bool ParseMailbox(std::string_view, const std::function<void(Mail)>&) {
  return false;
}

} // namespace rillo::samples::mail
