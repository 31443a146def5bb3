#pragma once
// What the updater needs from the operating system, one implementation per
// system (system_posix.cpp, system_win.cpp): files, folders, the swap of an
// installed program and starting a program. Errors read "<op> <path>: <reason>".

#include "wait.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rillo::updater {

// The installed programs' file names, in the order they are replaced. The
// updater comes last so that a failure earlier leaves a working updater in place.
const std::vector<std::string>& programFiles();

// The command line as UTF-8, program name first.
std::vector<std::string> commandLine(int argc, char** argv);

// The system's text for an errno value, in lower case ("no such file or directory").
std::string systemReason(int errnum);

// False for an archive entry name the system's files cannot take as it is
// (on Windows, a ':' would name a stream of another file).
bool entryNameAllowed(const std::string& name);

// Creates the folder and its missing parents (mode 755 where modes exist).
Status makeDirs(const std::string& path);

// A file of ours being written: created where nothing was, closed on destruction.
class NewFile {
public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();
  // Creates `path` for writing; fails when anything is there already (nor
  // follows a link). `mode` is the permission bits where the system has them.
  Status create(const std::string& path, unsigned mode);
  Status write(const char* data, std::size_t size);
  Status close();

private:
  std::string path_;
  std::intptr_t handle_ = -1;
};

// A fresh private folder in the user's temporary folder, `prefix` then a
// random part; removed with what it holds on destruction.
class TempFolder {
public:
  TempFolder() = default;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  Status create(const std::string& prefix);
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// One program on its way in: the new file staged beside the installed one,
// and the old one kept under a second name until all are in.
struct Replacement {
  std::string program;
  std::string target;
  std::string staged; // set while the staged file exists
  std::string aside;  // set while the old program is kept under a second name
  bool renamedIn = false;
};

// Writes `from` beside the target as an executable, flushed to disk, so that
// what is moved in later is complete. `n` counts the programs from 1.
Status stage(const std::string& from, Replacement& r, int n);

// Keeps the old program under a second name and moves the staged one into its
// place; a program that runs keeps running from its old file. On failure the
// old program is where it was.
Status renameIn(Replacement& r);

// Puts the old program back over the new one (or removes the new one when
// there was none); 0, or the errno that stopped it.
int putBack(Replacement& r);

// Removes what is left of staged files and old programs. An old program that
// still runs cannot be removed on every system: it stays until cleanUp.
void removeLeftovers(Replacement& r);

// Removes old programs left in `installDir` by an earlier install whose
// programs were still running then.
void cleanUp(const std::string& installDir);

// Makes the renames in `dir` durable where the system needs it.
void syncFolder(const std::string& dir);

// Starts `path` with no arguments and no output streams of ours, in `workDir`,
// detached from us.
Status startProgram(const std::string& path, const std::string& workDir);

} // namespace rillo::updater
