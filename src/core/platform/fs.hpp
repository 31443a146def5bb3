#pragma once
// File operations on raw bytes. Errors carry the system's reason and kind
// (NotExist for a missing file), worded like "open /a/b: permission denied".

#include "errors/error.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace rillo::platform {

// The whole file.
Result<std::string> ReadFile(const std::string& path);

// Writes the whole file in place, creating it with `mode` when missing (an
// existing file keeps its mode).
Status WriteFile(const std::string& path, std::string_view bytes, mode_t mode);

// Which mode a file replaced by WriteFileAtomic ends with.
enum class ModeRule {
  KeepExisting, // an existing file keeps its mode; a new one gets the given mode
  Always,       // the given mode, whatever the file had
};

// Writes the file through a temporary file beside it, flushed to disk, and a
// rename, so the target holds either the old or the new bytes.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode,
                       ModeRule rule = ModeRule::KeepExisting);

// Fails with kind Permission when the path is a symbolic link: a file we
// replace must be the file itself, not a link someone put there. Nothing at
// the path is fine.
Status RefuseLink(const std::string& path);

// True when the file at the path was last changed at least `age` ago; false
// when it is newer or missing.
bool OlderThan(const std::string& path, std::chrono::seconds age);

// Creates an empty file with `mode` when nothing exists at the path; anything
// already there (file or folder) is left as it is.
Status CreateFileIfMissing(const std::string& path, mode_t mode);

// Creates the folder and missing parents with `mode` (less the umask).
Status MakeDirs(const std::string& path, mode_t mode = 0755);

// Removes a file or an empty folder; a missing one is an error of kind NotExist.
Status Remove(const std::string& path);

// Moves `from` to `to`, replacing `to` in one step.
Status Rename(const std::string& from, const std::string& to);

// True when something exists at the path; false without error when nothing does.
Result<bool> Exists(const std::string& path);

// True when the path is a folder.
bool IsDirectory(const std::string& path);

// True when this user may create and replace files in the folder.
bool CanWriteDirectory(const std::string& path);

// Names in a folder (without "." and "..").
Result<std::vector<std::string>> ListDir(const std::string& path);

// A new, empty file in `dir` named prefix + random decimal digits + suffix,
// created exclusively with mode 600. Returns the open descriptor and its path.
struct TempFile {
  int fd = -1;
  std::string path;
};
Result<TempFile> CreateTempFile(const std::string& dir, std::string_view prefix,
                                std::string_view suffix);

// Moves the file at `path` to a new, unique hidden name beside it
// ("." + its name + "." + random digits + suffix) and returns that name.
Result<std::string> MoveAside(const std::string& path, std::string_view suffix);

// Writes all bytes to a descriptor.
Status WriteAll(int fd, std::string_view bytes, const std::string& path);

// Flushes what was written to a descriptor to the disk.
Status SyncFile(int fd, const std::string& path);

// Closes a descriptor; a delayed write error shows up here.
Status CloseFile(int fd, const std::string& path);

// Sets a file's permission bits (Windows keeps only "read-only" of them, and
// per-user files are private there by their folder's access list).
Status SetMode(const std::string& path, mode_t mode);

// Joins two path parts with one separator and cleans the result ("a//b/./c" → "a/b/c").
std::string JoinPath(std::string_view base, std::string_view relative);
// The folder part of a path ("a/b/c" → "a/b"; "c" → ".").
std::string DirName(std::string_view path);
// True when the path names the same place from any working folder: "/a" on
// Linux; "C:/a", "C:\a" or "//server/share" on Windows.
bool IsAbsolutePath(std::string_view path);

// Removes a path on scope exit unless released (temporary files).
class RemoveOnExit {
public:
  explicit RemoveOnExit(std::string path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit();

private:
  std::string path_;
};

} // namespace rillo::platform
