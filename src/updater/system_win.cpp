#include "errors/try.hpp"
#include "install.hpp"
#include "system.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

namespace rillo::updater {

namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

std::string narrow(const wchar_t* wide) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) {
    return {};
  }
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back(); // the terminating zero
  return utf8;
}

// The errno value closest to a GetLastError() code, so that errors read as
// they do on Linux.
int errnoOf(DWORD code) {
  switch (code) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_PATHNAME:
    return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_LOCK_VIOLATION:
    return EACCES;
  case ERROR_FILE_EXISTS:
  case ERROR_ALREADY_EXISTS:
    return EEXIST;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return ENOSPC;
  case ERROR_DIRECTORY:
    return ENOTDIR;
  case ERROR_INVALID_NAME:
    return EINVAL;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:
    return ENOMEM;
  case ERROR_BAD_EXE_FORMAT:
    return ENOEXEC;
  default:
    return EIO;
  }
}

int lastErrno() {
  return errnoOf(::GetLastError());
}

class Handle {
public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  bool close() {
    const bool ok = !valid() || ::CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

private:
  HANDLE h_;
};

bool isFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::string& path) {
  return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// MOVEFILE_WRITE_THROUGH: the call returns once the move is on disk, which is
// what syncing the folder does elsewhere.
bool move(const std::string& from, const std::string& to, bool replace) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  return ::MoveFileExW(widen(from).c_str(), widen(to).c_str(), flags) != 0;
}

Status writeAll(HANDLE h, const char* data, std::size_t size, const std::string& path) {
  for (std::size_t done = 0; done < size;) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h, data + done, chunk, &written, nullptr)) {
      return Fail(SystemError("write", path, lastErrno()));
    }
    done += written;
  }
  return {};
}

// The old program of `target` kept aside by the updater with process id `pid`.
std::string asideName(const std::string& target, DWORD pid) {
  return target + ".old-" + std::to_string(pid);
}

} // namespace

const std::vector<std::string>& programFiles() {
  // The desktop program is not built for Windows yet.
  static const std::vector<std::string> names = {"tessaly-rillo-mcp.exe",
                                                 "tessaly-rillo-updater.exe"};
  return names;
}

// The narrow argv holds the ANSI code page's idea of the arguments; the wide
// command line holds them all.
std::vector<std::string> commandLine(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) {
    args.push_back(narrow(wide[i]));
  }
  ::LocalFree(wide);
  return args;
}

bool entryNameAllowed(const std::string& name) {
  return name.find_first_of(":*?\"<>|") == std::string::npos;
}

Status makeDirs(const std::string& path) {
  if (path.empty() || isFolder(path)) {
    return {};
  }
  if (exists(path)) {
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) {
    RILLO_TRY(makeDirs(path.substr(0, slash)));
  }
  if (!::CreateDirectoryW(widen(path).c_str(), nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(SystemError("mkdir", path, lastErrno()));
  }
  return {};
}

NewFile::~NewFile() {
  if (handle_ != -1) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
}

// CREATE_NEW fails on anything already there, a link included.
Status NewFile::create(const std::string& path, unsigned) {
  HANDLE h = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Fail(SystemError("open", path, lastErrno()));
  }
  path_ = path;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

Status NewFile::write(const char* data, std::size_t size) {
  return writeAll(reinterpret_cast<HANDLE>(handle_), data, size, path_);
}

Status NewFile::close() {
  const bool ok = ::CloseHandle(reinterpret_cast<HANDLE>(handle_)) != 0;
  handle_ = -1;
  if (!ok) {
    return Fail(SystemError("close", path_, lastErrno()));
  }
  return {};
}

TempFolder::~TempFolder() {
  if (!path_.empty()) {
    std::error_code ec;
    // A narrow path would be read in the ANSI code page: give it the wide one.
    std::filesystem::remove_all(std::filesystem::path(widen(path_)), ec);
  }
}

// The user's own %TEMP%, which other users cannot see into; CreateDirectoryW
// fails on a name that exists, so the folder is ours alone.
Status TempFolder::create(const std::string& prefix) {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) {
    return Fail(SystemError("mkdtemp", prefix, lastErrno()));
  }
  std::string folder = narrow(base);
  for (char& c : folder) {
    c = c == '\\' ? '/' : c;
  }
  if (!folder.empty() && folder.back() == '/') {
    folder.pop_back();
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = folder + "/" + prefix + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount64() % 1000000 + attempt);
    if (::CreateDirectoryW(widen(path).c_str(), nullptr)) {
      path_ = path;
      return {};
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail(SystemError("mkdtemp", path, lastErrno()));
    }
  }
  return Fail(SystemError("mkdtemp", folder + "/" + prefix, EEXIST));
}

Status stage(const std::string& from, Replacement& r, int n) {
  Handle in(::CreateFileW(widen(from).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in.valid()) {
    return Fail(SystemError("open", from, lastErrno()));
  }
  const auto slash = r.target.find_last_of("/\\");
  RILLO_TRY(makeDirs(slash == std::string::npos ? "" : r.target.substr(0, slash)));
  const std::string temp = r.target + ".new-" + std::to_string(::GetCurrentProcessId());
  Handle out(::CreateFileW(widen(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.valid()) {
    return Fail(SystemError("open", temp, lastErrno()));
  }
  r.staged = temp;
  std::vector<char> buffer(64 * 1024);
  Status done;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      done = Fail(SystemError("read", from, lastErrno()));
      break;
    }
    if (got == 0) {
      break;
    }
    if (done = writeAll(out.get(), buffer.data(), got, temp); !done) {
      break;
    }
  }
  if (int forced = forcedStagingFailure(n); done && forced != 0) {
    done = Fail(SystemError("write", temp, forced));
  }
  if (done && !::FlushFileBuffers(out.get())) {
    done = Fail(SystemError("fsync", temp, lastErrno()));
  }
  if (!out.close() && done) {
    done = Fail(SystemError("close", temp, lastErrno()));
  }
  return done;
}

// A running program cannot be overwritten or deleted on Windows, but it can
// be renamed: the old file goes aside, then the new one is moved into its place.
Status renameIn(Replacement& r) {
  if (isFolder(r.target)) {
    return Fail(SystemError("rename", r.target, EISDIR));
  }
  if (exists(r.target)) {
    const std::string aside = asideName(r.target, ::GetCurrentProcessId());
    if (!move(r.target, aside, true)) {
      return Fail(SystemError("rename", aside, lastErrno()));
    }
    r.aside = aside;
  }
  if (!move(r.staged, r.target, true)) {
    const int err = lastErrno();
    // Unlike a second link, the aside name took the program away: bring it back.
    if (!r.aside.empty() && move(r.aside, r.target, false)) {
      r.aside.clear();
    }
    return Fail(SystemError("rename", r.target, err));
  }
  r.staged.clear();
  r.renamedIn = true;
  return {};
}

int putBack(Replacement& r) {
  const bool hadOld = !r.aside.empty();
  if (hadOld ? !move(r.aside, r.target, true) : !::DeleteFileW(widen(r.target).c_str())) {
    return lastErrno();
  }
  return 0;
}

// An old program that still runs (the updater itself, an agent server) cannot
// be deleted now; it stays under its aside name until cleanUp.
void removeLeftovers(Replacement& r) {
  for (std::string* path : {&r.staged, &r.aside}) {
    if (!path->empty()) {
      ::DeleteFileW(widen(*path).c_str());
      path->clear();
    }
  }
}

void cleanUp(const std::string& installDir) {
  for (const auto& program : programFiles()) {
    for (const char* kind : {".old-*", ".new-*"}) {
      WIN32_FIND_DATAW found{};
      const std::string pattern = installDir + "/" + program + kind;
      HANDLE search = ::FindFirstFileW(widen(pattern).c_str(), &found);
      if (search == INVALID_HANDLE_VALUE) {
        continue;
      }
      do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          ::DeleteFileW(widen(installDir + "/" + narrow(found.cFileName)).c_str());
        }
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
  }
}

// MoveFileExW wrote every rename through already.
void syncFolder(const std::string&) {}

Status startProgram(const std::string& path, const std::string& workDir) {
  std::wstring line = L"\"" + widen(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Detached, without a console of ours, so that it outlives the updater.
  if (!::CreateProcessW(widen(path).c_str(), line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                        widen(workDir).c_str(), &startup, &info)) {
    return Fail(SystemError("start", path, lastErrno()));
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

} // namespace rillo::updater
