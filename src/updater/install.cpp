#include "install.hpp"

#include "system.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>
#include <zip.h>

namespace rillo::updater {

namespace {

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
  // A Windows path keeps its drive ("C:") in front, without a slash before it.
  const bool drive = !path.empty() && path[0] != '/' && path[0] != '\\' && !parts.empty() &&
                     parts[0].size() == 2 && parts[0][1] == ':';
  std::string out = drive ? parts[0] : "";
  for (std::size_t i = drive ? 1 : 0; i < parts.size(); ++i) {
    out += '/';
    out += parts[i];
  }
  return out.empty() ? "/" : out;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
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
// off Unix carry none (0). The type values are the zip format's, on every system.
using UnixMode = unsigned;
constexpr UnixMode kTypeMask = 0170000;
constexpr UnixMode kTypeLink = 0120000;
constexpr UnixMode kTypeFolder = 0040000;
constexpr UnixMode kTypeFile = 0100000;

UnixMode entryUnixMode(zip_t* z, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 &&
      opsys == ZIP_OPSYS_UNIX) {
    return attributes >> 16;
  }
  return 0;
}

// An entry that passed every check, and where it goes.
struct PlannedEntry {
  zip_uint64_t index = 0;
  std::string name;
  std::string target;
  bool isFolder = false;
  UnixMode mode = 0666;
  zip_uint64_t maxSize = kMaxEntrySize; // the size it declares, at most the cap
};

// Checks one entry before anything is written: it must land inside `root`, be a
// plain file or folder, and not be too large.
Failure planEntry(zip_t* z, zip_uint64_t index, const std::string& root, PlannedEntry& out) {
  const char* rawName = zip_get_name(z, index, 0);
  out.index = index;
  out.name = rawName != nullptr ? rawName : "";
  out.target = cleanPath(root + "/" + out.name);
  if (out.target.rfind(root + "/", 0) != 0 || !entryNameAllowed(out.name)) {
    return "invalid zip path: " + out.name;
  }
  out.isFolder = !out.name.empty() && (out.name.back() == '/' || out.name.back() == '\\');
  const UnixMode unixMode = entryUnixMode(z, index);
  const UnixMode type = unixMode & kTypeMask;
  // A link could point a program, or a later entry written through it, anywhere.
  if (type == kTypeLink) {
    return "zip entry " + out.name + " is a symbolic link";
  }
  if (type != 0 && type != (out.isFolder ? kTypeFolder : kTypeFile)) {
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
  // Created exclusively: names are unique, so an existing file here was not put by us.
  NewFile out;
  if (auto failed = out.create(entry.target, entry.mode)) {
    zip_fclose(file);
    return failed;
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
    if ((failed = out.write(buffer.data(), static_cast<std::size_t>(n)))) {
      break;
    }
  }
  zip_fclose(file);
  if (!failed) {
    failed = out.close();
  }
  return failed;
}

// Puts back the old programs of those renamed in, last first; says what could
// not be put back (its old file then stays under its second name).
std::string undo(std::vector<Replacement>& replacements) {
  std::string problems;
  for (auto r = replacements.rbegin(); r != replacements.rend(); ++r) {
    if (!r->renamedIn) {
      continue;
    }
    // Without a second name there was no old program: the new one goes again.
    const std::string kept = r->aside;
    if (const int err = putBack(*r); err != 0) {
      problems += "; could not put back the old " + r->program +
                  (kept.empty() ? "" : " (kept as " + kept + ")") + ": " + systemReason(err);
      r->aside.clear();
      continue;
    }
    r->aside.clear();
    r->renamedIn = false;
  }
  return problems;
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
  for (const auto& program : programFiles()) {
    replacements.push_back({program, installDir + "/" + program, "", "", false});
  }
  cleanUp(installDir);
  Failure failed = stageAll(unpacked, replacements);
  if (!failed) {
    failed = renameAllIn(replacements);
  }
  if (failed) {
    *failed += undo(replacements);
  }
  for (auto& r : replacements) {
    removeLeftovers(r);
  }
  syncFolder(installDir);
  return failed;
}

Failure unpackAndReplace(const std::string& artifact, const std::string& installDir) {
  TempFolder unpacked;
  if (auto failed = unpacked.create("tessaly-rillo-install-")) {
    return failed;
  }
  if (auto failed = unzip(artifact, unpacked.path(), programFiles())) {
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
