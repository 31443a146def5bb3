#include "platform/paths.hpp"
#include "platform/win32.hpp"

#include <cwchar>
#include <shlobj.h>
#include <windows.h>

namespace rillo::platform {

using win32::ForwardSlashes;
using win32::Narrow;
using win32::Widen;

namespace {

bool absolute(std::wstring_view path) {
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         path.starts_with(L"\\\\");
}

// %NAME% when set to an absolute path (tests and roaming profiles move it),
// else the known folder the shell reports.
std::optional<std::string> userFolder(const wchar_t* name, REFKNOWNFOLDERID known) {
  if (const wchar_t* value = ::_wgetenv(name); value != nullptr && absolute(value)) {
    return ForwardSlashes(Narrow(value));
  }
  PWSTR path = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(::SHGetKnownFolderPath(known, KF_FLAG_DEFAULT, nullptr, &path))) {
    out = ForwardSlashes(Narrow(path));
  }
  ::CoTaskMemFree(path);
  return out;
}

} // namespace

std::optional<std::string> UserConfigDir() {
  return userFolder(L"APPDATA", FOLDERID_RoamingAppData);
}

std::optional<std::string> UserDataDir() {
  return userFolder(L"LOCALAPPDATA", FOLDERID_LocalAppData);
}

std::string TempDir() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) {
    return "C:/Windows/Temp";
  }
  std::string path = ForwardSlashes(Narrow(std::wstring_view(buffer, n)));
  if (path.size() > 3 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return {};
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return ForwardSlashes(Narrow(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::string> ResolveSymlinks(const std::string& path) {
  HANDLE file =
      ::CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail(SystemError("realpath", path, win32::LastErrno()));
  }
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED);
  }
  int err = win32::LastErrno();
  ::CloseHandle(file);
  if (n == 0 || n >= buffer.size()) {
    return Fail(SystemError("realpath", path, err));
  }
  buffer.resize(n);
  // "\\?\C:\..." names the same file as "C:\..."; callers compare paths.
  std::wstring_view view = buffer;
  if (view.starts_with(L"\\\\?\\UNC\\")) {
    return ForwardSlashes("\\\\" + Narrow(view.substr(8)));
  }
  if (view.starts_with(L"\\\\?\\")) {
    view.remove_prefix(4);
  }
  return ForwardSlashes(Narrow(view));
}

Result<std::string> CurrentDir() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buffer(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buffer.data());
  if (n == 0 || n >= buffer.size()) {
    return Fail(SystemError("getcwd", ".", win32::LastErrno()));
  }
  buffer.resize(n);
  return ForwardSlashes(Narrow(buffer));
}

} // namespace rillo::platform
