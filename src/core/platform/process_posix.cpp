#include "platform/process.hpp"

#include <csignal>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace rillo::platform {

long long CurrentProcessID() {
  return static_cast<long long>(::getpid());
}

Status StartProcess(const std::string& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  // The child must not inherit signal settings of whatever thread starts it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    return Fail(SystemError("exec", path, rc));
  }
  return {};
}

} // namespace rillo::platform
