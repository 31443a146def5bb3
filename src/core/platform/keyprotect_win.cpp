// No keyring on Windows: the master key lives in its file under
// %LOCALAPPDATA%, protected for the current user with DPAPI, so that a copied
// config.json, or the key file copied to another account, opens nothing.

#include "platform/crypto.hpp"
#include "platform/keyprotect_system.hpp"
#include "platform/win32.hpp"

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

namespace rillo::platform::keysystem {

namespace {

std::optional<std::string> dpapi(bool protect, std::string_view in) {
  DATA_BLOB input{static_cast<DWORD>(in.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{};
  BOOL done = protect ? ::CryptProtectData(&input, L"Tessaly Rillo API key protection", nullptr,
                                           nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
                      : ::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                             CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!done) {
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(output.pbData), output.cbData);
  ::SecureZeroMemory(output.pbData, output.cbData);
  ::LocalFree(output.pbData);
  return out;
}

} // namespace

bool KeyringAllowed() {
  return false;
}

std::optional<std::string> KeyringLoad() {
  return std::nullopt;
}

bool KeyringStore(std::string_view) {
  return false;
}

Result<std::string> KeyFileText(std::string_view key) {
  auto blob = dpapi(true, key);
  if (!blob) {
    return Fail("api key protection: Windows data protection refused the key");
  }
  return ToHex(*blob) + "\n";
}

std::optional<std::string> KeyFromFileText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  auto blob = FromHex(text);
  if (!blob) {
    return std::nullopt;
  }
  return dpapi(false, *blob);
}

Status PlaceKeyFile(const std::string& temp, const std::string& path) {
  if (!::MoveFileExW(win32::Widen(temp).c_str(), win32::Widen(path).c_str(),
                     MOVEFILE_WRITE_THROUGH) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) {
    return Fail(SystemError("link", path, win32::LastErrno()));
  }
  return {};
}

} // namespace rillo::platform::keysystem
