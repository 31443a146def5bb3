#include "install.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

extern char** environ;

namespace rillo::updater {

namespace {

// The installed programs, in the order they are replaced. The updater comes
// last so that a failure earlier leaves a working updater in place.
constexpr std::array<const char*, 3> kPrograms = {"tessaly-rillo", "tessaly-rillo-mcp",
                                                  "tessaly-rillo-updater"};

std::string systemReason(int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

std::string systemError(const std::string& op, const std::string& path, int errnum) {
  return op + " " + path + ": " + systemReason(errnum);
}

class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

private:
  int fd_;
};

// Resolves "." and ".." lexically and joins with single slashes. Backslashes
// count as separators too, since archives made on Windows may use them.
std::string cleanPath(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      part += c;
    }
  }
  flush();
  std::string out;
  for (const auto& p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

// Creates the folder and its missing parents, mode 755.
Failure makeDirs(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) || path.empty() ? Failure{} : systemError("mkdir", path, ENOTDIR);
  }
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent != path) {
    if (auto failed = makeDirs(parent)) {
      return failed;
    }
  }
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return systemError("mkdir", path, errno);
  }
  return std::nullopt;
}

std::string parentOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

Failure copyBytes(int from, const std::string& fromPath, int to, const std::string& toPath) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError("read", fromPath, errno);
    }
    if (n == 0) {
      return std::nullopt;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) {
          continue;
        }
        return systemError("write", toPath, errno);
      }
      done += w;
    }
  }
}

class Archive {
public:
  explicit Archive(zip_t* z) : z_(z) {}
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive() {
    if (z_ != nullptr) {
      zip_discard(z_);
    }
  }
  zip_t* get() const { return z_; }

private:
  zip_t* z_;
};

// "Not a zip archive" reads "not a zip archive" inside our sentences; an
// acronym such as "CRC error" stays as it is.
std::string lowerFirst(std::string text) {
  if (text.size() > 1 && !std::isupper(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string zipOpenError(const std::string& path, int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = "open " + path + ": " + lowerFirst(zip_error_strerror(&error));
  zip_error_fini(&error);
  return text;
}

// The permission bits stored with an entry; archives made off Unix carry none.
mode_t entryMode(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0777) != 0) {
    return static_cast<mode_t>((attributes >> 16) & 0777);
  }
  return 0666;
}

Failure extractFile(zip_t* z, zip_uint64_t index, const std::string& target) {
  if (auto failed = makeDirs(parentOf(target))) {
    return failed;
  }
  zip_file_t* entry = zip_fopen_index(z, index, 0);
  if (entry == nullptr) {
    return "open " + std::string(zip_get_name(z, index, 0)) + ": " + lowerFirst(zip_strerror(z));
  }
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                entryMode(z, index)));
  if (out.get() < 0) {
    int err = errno;
    zip_fclose(entry);
    return systemError("open", target, err);
  }
  std::vector<char> buffer(64 * 1024);
  Failure failed;
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) {
      failed = "read " + std::string(zip_get_name(z, index, 0)) + ": " +
               lowerFirst(zip_file_strerror(entry));
      break;
    }
    if (n == 0) {
      break;
    }
    if (::write(out.get(), buffer.data(), static_cast<std::size_t>(n)) != n) {
      failed = systemError("write", target, errno);
      break;
    }
  }
  zip_fclose(entry);
  if (!failed && out.close() != 0) {
    failed = systemError("close", target, errno);
  }
  return failed;
}

Failure startProgram(const std::string& path, const std::string& workDir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The relaunched program gets no output streams of ours and starts in the
  // install folder.
  for (int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session, so that closing the terminal the old program came from
  // does not end the new one.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string arg0 = path;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return systemError("start", path, rc);
  }
  return std::nullopt;
}

class TempFolder {
public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  // mkdtemp makes the folder exclusively, mode 700, so no other user can put
  // anything into it.
  Failure create(const std::string& pattern) {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
    std::string path = base + "/" + pattern;
    if (::mkdtemp(path.data()) == nullptr) {
      return systemError("mkdtemp", path, errno);
    }
    path_ = path;
    return std::nullopt;
  }
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

} // namespace

Failure unzip(const std::string& archive, const std::string& target) {
  int code = 0;
  Archive z(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (z.get() == nullptr) {
    return zipOpenError(archive, code);
  }
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  const std::string root = cleanPath(target);
  std::vector<std::string> targets;
  // Every name is checked before the first byte is written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), 0);
    std::string entryName = name != nullptr ? name : "";
    std::string path = cleanPath(root + "/" + entryName);
    if (path.rfind(root + "/", 0) != 0) {
      return "invalid zip path: " + entryName;
    }
    targets.push_back(path);
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = zip_get_name(z.get(), index, 0);
    const bool isDir = !name.empty() && (name.back() == '/' || name.back() == '\\');
    Failure failed = isDir ? makeDirs(targets[index]) : extractFile(z.get(), index, targets[index]);
    if (failed) {
      return failed;
    }
  }
  return std::nullopt;
}

Failure copyFile(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    return systemError("open", from, errno);
  }
  const std::string dir = parentOf(to);
  if (auto failed = makeDirs(dir)) {
    return failed;
  }
  std::string temp = to + ".new-XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) {
    return systemError("open", temp, errno);
  }
  Failure failed = copyBytes(in.get(), from, out.get(), temp);
  if (!failed && ::fchmod(out.get(), 0755) != 0) {
    failed = systemError("chmod", temp, errno);
  }
  if (!failed && out.close() != 0) {
    failed = systemError("close", temp, errno);
  }
  // rename() swaps the directory entry in one step; a running program keeps
  // its old file.
  if (!failed && ::rename(temp.c_str(), to.c_str()) != 0) {
    failed = systemError("rename", to, errno);
  }
  if (failed) {
    ::unlink(temp.c_str());
  }
  return failed;
}

Failure install(const std::string& artifact, const std::string& installDir,
                const std::string& relaunch) {
  TempFolder unpacked;
  if (auto failed = unpacked.create("tessaly-rillo-install-XXXXXX")) {
    return failed;
  }
  if (auto failed = unzip(artifact, unpacked.path())) {
    return failed;
  }
  for (const char* program : kPrograms) {
    const std::string source = unpacked.path() + "/" + program;
    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) {
      continue;
    }
    if (auto failed = copyFile(source, installDir + "/" + program)) {
      return "copy " + std::string(program) + ": " + *failed;
    }
  }
  return startProgram(relaunch, installDir);
}

} // namespace rillo::updater
