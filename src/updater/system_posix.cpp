/*
 * Carries out the updater's file, folder and process work through POSIX calls. A program goes in
 * by stage, which fills a temporary file beside the target, then renameIn, which links the old
 * file to a second name and renames the new one over it. After that putBack can undo the swap, and
 * removeLeftovers ends it. These steps share one Replacement, whose staged and aside paths tell
 * the next step what is on disk, so their order matters.
 */
#include "errors/try.hpp"
#include "install.hpp"
#include "system.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace rillo::updater {

namespace {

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
  // Lets stage see an error that the destructor would drop. The number is forgotten even on
  // failure, so that the destructor cannot close it a second time.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

private:
  int fd_;
};

// write() may take fewer bytes than asked: if 60 of 100 go out, the next call offers the remaining
// 40 from data + 60.
Status writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  for (std::size_t done = 0; done < size;) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(SystemError("write", path, errno));
    }
    done += static_cast<std::size_t>(w);
  }
  return {};
}

Status copyBytes(int from, const std::string& fromPath, int to, const std::string& toPath) {
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Fail(SystemError("read", fromPath, errno));
    }
    // Zero bytes means end of file, so an empty source gives an empty copy and succeeds.
    if (n == 0) {
      return {};
    }
    RILLO_TRY(writeAll(to, buffer.data(), static_cast<std::size_t>(n), toPath));
  }
}

} // namespace

const std::vector<std::string>& programFiles() {
  static const std::vector<std::string> names = {"tessaly-rillo", "tessaly-rillo-mcp",
                                                 "tessaly-rillo-updater"};
  return names;
}

std::vector<std::string> commandLine(int argc, char** argv) {
  return {argv, argv + argc};
}

bool entryNameAllowed(const std::string&) {
  return true;
}

Status makeDirs(const std::string& path) {
  struct stat st {};
  // The empty path ends the recursion for relative paths: "a/b" asks for "a", which asks for "".
  // stat() follows links, so a link to a folder counts as one.
  if (path.empty() || ::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || path.empty()) {
      return {};
    }
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  const std::string parent = std::filesystem::path(path).parent_path().string();
  // The parent of "/" is "/" itself; without this test the recursion would not end there.
  if (parent != path) {
    RILLO_TRY(makeDirs(parent));
  }
  // EEXIST is fine: another process may have made the folder since stat(), and for "a/b/" the
  // recursion has just made "a/b".
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return Fail(SystemError("mkdir", path, errno));
  }
  return {};
}

NewFile::~NewFile() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
  }
}

Status NewFile::create(const std::string& path, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        static_cast<mode_t>(mode));
  if (fd < 0) {
    return Fail(SystemError("open", path, errno));
  }
  path_ = path;
  handle_ = fd;
  return {};
}

Status NewFile::write(const char* data, std::size_t size) {
  return writeAll(static_cast<int>(handle_), data, size, path_);
}

Status NewFile::close() {
  const int rc = ::close(static_cast<int>(handle_));
  // Reset before the result is checked, so that the destructor leaves a failed close alone.
  handle_ = -1;
  if (rc != 0) {
    return Fail(SystemError("close", path_, errno));
  }
  return {};
}

TempFolder::~TempFolder() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

// mkdtemp makes the folder exclusively, mode 700, so no other user can put
// anything into it.
Status TempFolder::create(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
  std::string path = base + "/" + prefix + "XXXXXX";
  // mkdtemp writes the random part over the X's in place. path_ is set only on success, since the
  // destructor removes whatever it names.
  if (::mkdtemp(path.data()) == nullptr) {
    return Fail(SystemError("mkdtemp", path, errno));
  }
  path_ = path;
  return {};
}

Status stage(const std::string& from, Replacement& r, int n) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    return Fail(SystemError("open", from, errno));
  }
  RILLO_TRY(makeDirs(std::filesystem::path(r.target).parent_path().string()));
  // Beside the target means on the same file system, which rename() needs. renameIn reuses the six
  // characters that replace the X's.
  std::string temp = r.target + ".new-XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) {
    return Fail(SystemError("open", temp, errno));
  }
  // Recorded before the copy starts, so that removeLeftovers can find a half-written file.
  r.staged = temp;
  Status done = copyBytes(in.get(), from, out.get(), temp);
  if (int forced = forcedStagingFailure(n); done && forced != 0) {
    done = Fail(SystemError("write", temp, forced));
  }
  // mkostemp creates the file with mode 600; fchmod sets the exact bits whatever the umask is.
  if (done && ::fchmod(out.get(), 0755) != 0) {
    done = Fail(SystemError("chmod", temp, errno));
  }
  if (done && ::fsync(out.get()) != 0) {
    done = Fail(SystemError("fsync", temp, errno));
  }
  if (done && out.close() != 0) {
    done = Fail(SystemError("close", temp, errno));
  }
  return done;
}

// A second link keeps the old program, then rename() swaps the directory
// entry in one step; a running program keeps its old file.
Status renameIn(Replacement& r) {
  struct stat st {};
  // A folder in the way has nothing to keep; the rename below refuses it.
  if (::lstat(r.target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    // The old name takes the random part of the staged one: ".new-aB3xYz" gives ".old-aB3xYz".
    // This needs r.staged as stage set it; an empty one would make substr throw.
    const std::string aside =
        r.target + ".old-" + r.staged.substr(r.staged.size() - std::strlen("XXXXXX"));
    if (::link(r.target.c_str(), aside.c_str()) != 0) {
      return Fail(SystemError("link", aside, errno));
    }
    r.aside = aside;
  }
  if (::rename(r.staged.c_str(), r.target.c_str()) != 0) {
    return Fail(SystemError("rename", r.target, errno));
  }
  r.staged.clear();
  r.renamedIn = true;
  return {};
}

// Relies on renameIn having succeeded and does not check renamedIn: with no aside name it deletes
// whatever stands at the target.
int putBack(Replacement& r) {
  const bool hadOld = !r.aside.empty();
  if (hadOld ? ::rename(r.aside.c_str(), r.target.c_str()) != 0 : ::unlink(r.target.c_str()) != 0) {
    return errno;
  }
  return 0;
}

// Call it only once putBack is no longer needed. It clears aside even when unlink fails, and
// putBack would then take the program for a first install and delete it.
void removeLeftovers(Replacement& r) {
  for (std::string* path : {&r.staged, &r.aside}) {
    if (!path->empty()) {
      ::unlink(path->c_str());
      path->clear();
    }
  }
}

// The second links go right after the install, so none are left to find.
void cleanUp(const std::string&) {}

// The renames are only durable once the folder itself is on disk.
void syncFolder(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) {
    ::fsync(fd.get());
  }
}

Status startProgram(const std::string& path, const std::string& workDir) {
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
  // posix_spawn returns the error number instead of setting errno, hence rc in the message below.
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    return Fail(SystemError("start", path, rc));
  }
  return {};
}

} // namespace rillo::updater
