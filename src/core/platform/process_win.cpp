#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/win32.hpp"

#include <windows.h>

namespace rillo::platform {

using win32::Widen;

namespace {

// One argument quoted as CommandLineToArgvW and the C runtime read it back:
// backslashes count only before a quote.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring commandLine(const std::string& path, const std::vector<std::string>& args) {
  std::wstring line;
  appendQuoted(line, Widen(path));
  for (const auto& arg : args) {
    line += L' ';
    appendQuoted(line, Widen(arg));
  }
  return line;
}

class Handle {
public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h_);
    }
    h_ = nullptr;
  }

private:
  HANDLE h_;
};

} // namespace

long long CurrentProcessID() {
  return static_cast<long long>(::GetCurrentProcessId());
}

Status StartProcess(const std::string& path, const std::vector<std::string>& args) {
  std::wstring line = commandLine(path, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(Widen(path).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
    return Fail(SystemError("exec", path, win32::LastErrno()));
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

Result<ProcessExit> RunProcess(const std::string& path, const std::vector<std::string>& args) {
  SECURITY_ATTRIBUTES inherit{static_cast<DWORD>(sizeof(SECURITY_ATTRIBUTES)), nullptr, TRUE};
  Handle readEnd;
  Handle writeEnd;
  if (!::CreatePipe(readEnd.out(), writeEnd.out(), &inherit, 0) ||
      !::SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0)) {
    return Fail(SystemError("pipe", path, win32::LastErrno()));
  }
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul.get();
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = writeEnd.get();
  std::wstring line = commandLine(path, args);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(Widen(path).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
    return Fail(SystemError("exec", path, win32::LastErrno()));
  }
  Handle process(info.hProcess);
  ::CloseHandle(info.hThread);
  // Only the child holds the write end now, so reading ends when it does.
  writeEnd.reset();
  ProcessExit exit;
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(readEnd.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) {
    exit.Output.append(buffer, n);
  }
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return Fail(SystemError("wait", path, win32::LastErrno()));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    return Fail(SystemError("wait", path, win32::LastErrno()));
  }
  exit.Status = static_cast<int>(code);
  return exit;
}

// Folders are separated by ';' on Windows, and a program's name may leave
// out its ".exe".
std::optional<std::string> FindProgram(std::string_view name, std::string_view searchPath) {
  std::vector<std::string> names{std::string(name)};
  if (!name.ends_with(".exe") && !name.ends_with(".EXE")) {
    names.push_back(std::string(name) + ".exe");
  }
  std::size_t start = 0;
  while (start <= searchPath.size()) {
    std::size_t end = searchPath.find(';', start);
    if (end == std::string_view::npos) {
      end = searchPath.size();
    }
    std::string_view dir = searchPath.substr(start, end - start);
    if (!dir.empty()) {
      for (const auto& candidateName : names) {
        std::string candidate = JoinPath(win32::ForwardSlashes(std::string(dir)), candidateName);
        DWORD attributes = ::GetFileAttributesW(Widen(candidate).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          return candidate;
        }
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string ExecutableFileName(std::string_view name) {
  return std::string(name) + ".exe";
}

} // namespace rillo::platform
