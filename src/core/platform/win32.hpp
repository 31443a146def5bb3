#pragma once
// Helpers shared by the Windows backends (*_win.cpp) and nothing else: UTF-8
// to UTF-16 for the wide API (a UTF-8 name given to a narrow call becomes
// mojibake), and Windows error codes as errno values, so that errors read as
// they do on Linux ("open C:/a/b: permission denied").

#include <string>
#include <string_view>

namespace rillo::platform::win32 {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// The errno value closest to a GetLastError() code.
int ErrnoOf(unsigned long code);
// ErrnoOf(GetLastError()).
int LastErrno();

// Backslashes become slashes: paths inside the program use '/' on every
// system, which the Windows API accepts as well.
std::string ForwardSlashes(std::string path);

} // namespace rillo::platform::win32
