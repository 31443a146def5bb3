#include "platform/fs.hpp"
#include "platform/tempdirs.hpp"
#include "platform/win32.hpp"

#include <aclapi.h>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>
#include <windows.h>

namespace rillo::platform {

using win32::Widen;

namespace {

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The current user's SID, owned by the returned buffer.
std::unique_ptr<char[]> currentUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return nullptr;
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<char[]>(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) {
    buffer.reset();
  }
  ::CloseHandle(token);
  return buffer;
}

PSID sidOf(const std::unique_ptr<char[]>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
}

} // namespace

Result<std::string> CreateTempDir(const std::string& parent, std::string_view prefix) {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::string name;
  int err = EEXIST;
  for (int attempt = 0; attempt < 1000 && err == EEXIST; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 8; ++i) {
      suffix += kLetters[random() % kLetters.size()];
    }
    name = JoinPath(parent, std::string(prefix) + suffix);
    if (::CreateDirectoryW(Widen(name).c_str(), nullptr)) {
      return name;
    }
    err = win32::LastErrno();
  }
  return Fail(SystemError("mkdir", name, err));
}

Status RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(Widen(path)), ec);
  if (ec) {
    return Fail(SystemError("remove", path, ec.value()));
  }
  return {};
}

// Windows gives each user a temporary folder of their own; what is checked
// here is that the folder is a real one (not a link) and that its owner is
// the current user. Its access list is inherited from that private parent.
Status EnsurePrivateDir(const std::string& path) {
  const std::wstring wide = Widen(path);
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      return Fail(SystemError("mkdir", path, win32::LastErrno()));
    }
    attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return Fail(SystemError("stat", path, win32::LastErrno()));
    }
  }
  auto unsafe = [&](std::string_view reason) {
    return Fail("unsafe folder " + path + ": " + std::string(reason), ErrorKind::Permission);
  };
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return unsafe("it is a symbolic link");
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return unsafe("it is not a folder");
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
    std::unique_ptr<void, LocalFreer> held(descriptor);
    auto user = currentUser();
    if (user && owner != nullptr && !::EqualSid(owner, sidOf(user))) {
      return unsafe("it belongs to another user");
    }
  }
  return {};
}

// The last part of the user's SID (the relative id), which names the user on
// this machine as a numeric user id does on Linux.
unsigned long CurrentUserID() {
  auto user = currentUser();
  if (!user) {
    return 0;
  }
  PSID sid = sidOf(user);
  UCHAR count = *::GetSidSubAuthorityCount(sid);
  return count == 0 ? 0 : static_cast<unsigned long>(*::GetSidSubAuthority(sid, count - 1));
}

} // namespace rillo::platform
