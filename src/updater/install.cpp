#include "install.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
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

Failure writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  for (std::size_t done = 0; done < size;) {
    ssize_t w = ::write(fd, data + done, size - done);
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return systemError("write", path, errno);
    }
    done += static_cast<std::size_t>(w);
  }
  return std::nullopt;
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
    if (auto failed = writeAll(to, buffer.data(), static_cast<std::size_t>(n), toPath)) {
      return failed;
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

// The programs are well under 100 MB; anything larger is not one of ours, and
// unpacking it could fill the temporary folder.
constexpr zip_uint64_t kMaxEntrySize = zip_uint64_t{256} << 20;
const std::string kMaxEntrySizeText = "256 MiB";

// The Unix file type and permission bits stored with an entry; archives made
// off Unix carry none (0).
mode_t entryUnixMode(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX) {
    return static_cast<mode_t>(attributes >> 16);
  }
  return 0;
}

// An entry that passed every check, and where it goes.
struct PlannedEntry {
  zip_uint64_t index = 0;
  std::string name;
  std::string target;
  bool isFolder = false;
  mode_t mode = 0666;
  zip_uint64_t maxSize = kMaxEntrySize; // the size it declares, at most the cap
};

// Checks one entry before anything is written: it must land inside `root`, be a
// plain file or folder, and not be too large.
Failure planEntry(zip_t* z, zip_uint64_t index, const std::string& root, PlannedEntry& out) {
  const char* rawName = zip_get_name(z, index, 0);
  out.index = index;
  out.name = rawName != nullptr ? rawName : "";
  out.target = cleanPath(root + "/" + out.name);
  if (out.target.rfind(root + "/", 0) != 0) {
    return "invalid zip path: " + out.name;
  }
  out.isFolder = !out.name.empty() && (out.name.back() == '/' || out.name.back() == '\\');
  const mode_t unixMode = entryUnixMode(z, index);
  const mode_t type = unixMode & S_IFMT;
  // A link could point a program, or a later entry written through it, anywhere.
  if (type == S_IFLNK) {
    return "zip entry " + out.name + " is a symbolic link";
  }
  if (type != 0 && type != (out.isFolder ? S_IFDIR : S_IFREG)) {
    return "zip entry " + out.name + " is not a regular file";
  }
  if ((unixMode & 0777) != 0) {
    out.mode = unixMode & 0777;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) {
    return "read " + out.name + ": " + lowerFirst(zip_strerror(z));
  }
  if ((st.valid & ZIP_STAT_SIZE) != 0) {
    if (st.size > kMaxEntrySize) {
      return "zip entry " + out.name + " is larger than " + kMaxEntrySizeText;
    }
    out.maxSize = st.size;
  }
  return std::nullopt;
}

// Checks every entry, in the archive's order, and that each of `requiredFiles`
// is a file at the archive's top level.
Failure planEntries(zip_t* z, const std::string& root,
                    const std::vector<std::string>& requiredFiles,
                    std::vector<PlannedEntry>& plan) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  std::set<std::string> targets;
  for (zip_int64_t i = 0; i < count; ++i) {
    PlannedEntry entry;
    if (auto failed = planEntry(z, static_cast<zip_uint64_t>(i), root, entry)) {
      return failed;
    }
    // A second entry for one path would silently overwrite the first.
    if (!targets.insert(entry.target).second) {
      return "zip entry " + entry.name + " names the same file as an earlier entry";
    }
    plan.push_back(std::move(entry));
  }
  for (const auto& name : requiredFiles) {
    const std::string target = root + "/" + name;
    if (std::none_of(plan.begin(), plan.end(),
                     [&](const PlannedEntry& e) { return !e.isFolder && e.target == target; })) {
      return "archive has no " + name + " at its top level";
    }
  }
  return std::nullopt;
}

Failure extractFile(zip_t* z, const PlannedEntry& entry) {
  if (auto failed = makeDirs(parentOf(entry.target))) {
    return failed;
  }
  zip_file_t* file = zip_fopen_index(z, entry.index, 0);
  if (file == nullptr) {
    return "open " + entry.name + ": " + lowerFirst(zip_strerror(z));
  }
  // O_EXCL: names are unique, so an existing file here was not put by us.
  Fd out(::open(entry.target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                entry.mode));
  if (out.get() < 0) {
    int err = errno;
    zip_fclose(file);
    return systemError("open", entry.target, err);
  }
  std::vector<char> buffer(64 * 1024);
  zip_uint64_t total = 0;
  Failure failed;
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      failed = "read " + entry.name + ": " + lowerFirst(zip_file_strerror(file));
      break;
    }
    if (n == 0) {
      break;
    }
    // libzip does not hold the data to the declared size; stop as soon as it
    // goes past it, before a lying entry fills the disk.
    total += static_cast<zip_uint64_t>(n);
    if (total > entry.maxSize) {
      failed = "zip entry " + entry.name +
               (total > kMaxEntrySize ? " is larger than " + kMaxEntrySizeText
                                      : " holds more data than its header declares");
      break;
    }
    if ((failed = writeAll(out.get(), buffer.data(), static_cast<std::size_t>(n), entry.target))) {
      break;
    }
  }
  zip_fclose(file);
  if (!failed && out.close() != 0) {
    failed = systemError("close", entry.target, errno);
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

// One program on its way in: the new file staged beside the installed one,
// and a second link to the old one kept until all three are in.
struct Replacement {
  std::string program;
  std::string target;
  std::string staged; // set while the staged file exists
  std::string aside;  // set while the second link to the old program exists
  bool renamedIn = false;
};

// Writes the new program beside its target, mode 755, and flushes it to disk,
// so that what is renamed in later is complete.
Failure stage(const std::string& from, Replacement& r, int n) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    return systemError("open", from, errno);
  }
  if (auto failed = makeDirs(parentOf(r.target))) {
    return failed;
  }
  std::string temp = r.target + ".new-XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (out.get() < 0) {
    return systemError("open", temp, errno);
  }
  r.staged = temp;
  Failure failed = copyBytes(in.get(), from, out.get(), temp);
  if (int forced = forcedStagingFailure(n); !failed && forced != 0) {
    failed = systemError("write", temp, forced);
  }
  if (!failed && ::fchmod(out.get(), 0755) != 0) {
    failed = systemError("chmod", temp, errno);
  }
  if (!failed && ::fsync(out.get()) != 0) {
    failed = systemError("fsync", temp, errno);
  }
  if (!failed && out.close() != 0) {
    failed = systemError("close", temp, errno);
  }
  return failed;
}

// Keeps the old program under a second name, then renames the staged one over
// it: rename() swaps the directory entry in one step, and a running program
// keeps its old file.
Failure renameIn(Replacement& r) {
  struct stat st {};
  // A folder in the way has nothing to keep; the rename below refuses it.
  if (::lstat(r.target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    const std::string aside =
        r.target + ".old-" + r.staged.substr(r.staged.size() - std::strlen("XXXXXX"));
    if (::link(r.target.c_str(), aside.c_str()) != 0) {
      return systemError("link", aside, errno);
    }
    r.aside = aside;
  }
  if (::rename(r.staged.c_str(), r.target.c_str()) != 0) {
    return systemError("rename", r.target, errno);
  }
  r.staged.clear();
  r.renamedIn = true;
  return std::nullopt;
}

// Puts back the old programs of those renamed in, last first; says what could
// not be put back (its old file then stays under its second name).
std::string undo(std::vector<Replacement>& replacements) {
  std::string problems;
  for (auto r = replacements.rbegin(); r != replacements.rend(); ++r) {
    if (!r->renamedIn) {
      continue;
    }
    // Without a second link there was no old program: the new one goes again.
    const bool hadOld = !r->aside.empty();
    if (hadOld ? ::rename(r->aside.c_str(), r->target.c_str()) != 0
               : ::unlink(r->target.c_str()) != 0) {
      const int err = errno;
      problems += "; could not put back the old " + r->program +
                  (hadOld ? " (kept as " + r->aside + ")" : "") + ": " + systemReason(err);
      r->aside.clear();
      continue;
    }
    r->aside.clear();
    r->renamedIn = false;
  }
  return problems;
}

// Removes what is left of staged files and second links.
void removeLeftovers(std::vector<Replacement>& replacements) {
  for (auto& r : replacements) {
    for (std::string* path : {&r.staged, &r.aside}) {
      if (!path->empty()) {
        ::unlink(path->c_str());
        path->clear();
      }
    }
  }
}

// The renames are only durable once the folder itself is on disk.
void syncFolder(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) {
    ::fsync(fd.get());
  }
}

Failure stageAll(const std::string& unpacked, std::vector<Replacement>& replacements) {
  int n = 0;
  for (auto& r : replacements) {
    if (auto failed = stage(unpacked + "/" + r.program, r, ++n)) {
      return "copy " + r.program + ": " + *failed;
    }
  }
  return std::nullopt;
}

Failure renameAllIn(std::vector<Replacement>& replacements) {
  for (auto& r : replacements) {
    if (auto failed = renameIn(r)) {
      return "copy " + r.program + ": " + *failed;
    }
  }
  return std::nullopt;
}

// Stages every program, then renames them in; on any failure the folder is
// left as it was found.
Failure replacePrograms(const std::string& unpacked, const std::string& installDir) {
  std::vector<Replacement> replacements;
  for (const char* program : kPrograms) {
    replacements.push_back({program, installDir + "/" + program, "", "", false});
  }
  Failure failed = stageAll(unpacked, replacements);
  if (!failed) {
    failed = renameAllIn(replacements);
  }
  if (failed) {
    *failed += undo(replacements);
  }
  removeLeftovers(replacements);
  syncFolder(installDir);
  return failed;
}

Failure unpackAndReplace(const std::string& artifact, const std::string& installDir) {
  TempFolder unpacked;
  if (auto failed = unpacked.create("tessaly-rillo-install-XXXXXX")) {
    return failed;
  }
  if (auto failed = unzip(artifact, unpacked.path(), {kPrograms.begin(), kPrograms.end()})) {
    return failed;
  }
  return replacePrograms(unpacked.path(), installDir);
}

} // namespace

Failure unzip(const std::string& archive, const std::string& target,
              const std::vector<std::string>& requiredFiles) {
  int code = 0;
  Archive z(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (z.get() == nullptr) {
    return zipOpenError(archive, code);
  }
  std::vector<PlannedEntry> plan;
  // Every entry is checked before the first byte is written.
  if (auto failed = planEntries(z.get(), cleanPath(target), requiredFiles, plan)) {
    return failed;
  }
  for (const auto& entry : plan) {
    if (auto failed = entry.isFolder ? makeDirs(entry.target) : extractFile(z.get(), entry)) {
      return failed;
    }
  }
  return std::nullopt;
}

Failure install(const std::string& artifact, const std::string& installDir,
                const std::string& relaunch) {
  Failure failed;
  try {
    failed = unpackAndReplace(artifact, installDir);
  } catch (const std::exception& e) {
    failed = e.what();
  }
  // Whatever happened, the user gets a desktop program back: the new one, or
  // the old one that is still (or again) in place.
  Failure started = startProgram(relaunch, installDir);
  if (failed && started) {
    return *failed + "; the desktop program could not be started again: " + *started;
  }
  return failed ? failed : started;
}

} // namespace rillo::updater
