#include "install.hpp"

#include "errors/try.hpp"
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
Status planEntry(zip_t* z, zip_uint64_t index, const std::string& root, PlannedEntry& out) {
  const char* rawName = zip_get_name(z, index, 0);
  out.index = index;
  out.name = rawName != nullptr ? rawName : "";
  out.target = cleanPath(root + "/" + out.name);
  if (out.target.rfind(root + "/", 0) != 0 || !entryNameAllowed(out.name)) {
    return Fail("invalid zip path: " + out.name);
  }
  out.isFolder = !out.name.empty() && (out.name.back() == '/' || out.name.back() == '\\');
  const UnixMode unixMode = entryUnixMode(z, index);
  const UnixMode type = unixMode & kTypeMask;
  // A link could point a program, or a later entry written through it, anywhere.
  if (type == kTypeLink) {
    return Fail("zip entry " + out.name + " is a symbolic link");
  }
  if (type != 0 && type != (out.isFolder ? kTypeFolder : kTypeFile)) {
    return Fail("zip entry " + out.name + " is not a regular file");
  }
  if ((unixMode & 0777) != 0) {
    out.mode = unixMode & 0777;
  }
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, index, 0, &st) != 0) {
    return Fail("read " + out.name + ": " + lowerFirst(zip_strerror(z)));
  }
  if ((st.valid & ZIP_STAT_SIZE) != 0) {
    if (st.size > kMaxEntrySize) {
      return Fail("zip entry " + out.name + " is larger than " + kMaxEntrySizeText);
    }
    out.maxSize = st.size;
  }
  return {};
}

// Checks every entry, in the archive's order, and that each of `requiredFiles`
// is a file at the archive's top level.
Status planEntries(zip_t* z, const std::string& root, const std::vector<std::string>& requiredFiles,
                   std::vector<PlannedEntry>& plan) {
  const zip_int64_t count = zip_get_num_entries(z, 0);
  std::set<std::string> targets;
  for (zip_int64_t i = 0; i < count; ++i) {
    PlannedEntry entry;
    RILLO_TRY(planEntry(z, static_cast<zip_uint64_t>(i), root, entry));
    // A second entry for one path would silently overwrite the first.
    if (!targets.insert(entry.target).second) {
      return Fail("zip entry " + entry.name + " names the same file as an earlier entry");
    }
    plan.push_back(std::move(entry));
  }
  for (const auto& name : requiredFiles) {
    const std::string target = root + "/" + name;
    if (std::none_of(plan.begin(), plan.end(),
                     [&](const PlannedEntry& e) { return !e.isFolder && e.target == target; })) {
      return Fail("archive has no " + name + " at its top level");
    }
  }
  return {};
}

Status extractFile(zip_t* z, const PlannedEntry& entry) {
  RILLO_TRY(makeDirs(parentOf(entry.target)));
  zip_file_t* file = zip_fopen_index(z, entry.index, 0);
  if (file == nullptr) {
    return Fail("open " + entry.name + ": " + lowerFirst(zip_strerror(z)));
  }
  // Created exclusively: names are unique, so an existing file here was not put by us.
  NewFile out;
  if (auto created = out.create(entry.target, entry.mode); !created) {
    zip_fclose(file);
    return created;
  }
  std::vector<char> buffer(64 * 1024);
  zip_uint64_t total = 0;
  Status done;
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0) {
      done = Fail("read " + entry.name + ": " + lowerFirst(zip_file_strerror(file)));
      break;
    }
    if (n == 0) {
      break;
    }
    // libzip does not hold the data to the declared size; stop as soon as it
    // goes past it, before a lying entry fills the disk.
    total += static_cast<zip_uint64_t>(n);
    if (total > entry.maxSize) {
      done = Fail("zip entry " + entry.name +
                  (total > kMaxEntrySize ? " is larger than " + kMaxEntrySizeText
                                         : " holds more data than its header declares"));
      break;
    }
    if (done = out.write(buffer.data(), static_cast<std::size_t>(n)); !done) {
      break;
    }
  }
  zip_fclose(file);
  if (done) {
    done = out.close();
  }
  return done;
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

Status stageAll(const std::string& unpacked, std::vector<Replacement>& replacements) {
  int n = 0;
  for (auto& r : replacements) {
    if (auto staged = stage(unpacked + "/" + r.program, r, ++n); !staged) {
      return Fail(Error::Prefix("copy " + r.program + ": ", staged.error()));
    }
  }
  return {};
}

Status renameAllIn(std::vector<Replacement>& replacements) {
  for (auto& r : replacements) {
    if (auto renamed = renameIn(r); !renamed) {
      return Fail(Error::Prefix("copy " + r.program + ": ", renamed.error()));
    }
  }
  return {};
}

// Stages every program, then renames them in; on any failure the folder is
// left as it was found.
Status replacePrograms(const std::string& unpacked, const std::string& installDir) {
  std::vector<Replacement> replacements;
  for (const auto& program : programFiles()) {
    replacements.push_back({program, installDir + "/" + program, "", "", false});
  }
  cleanUp(installDir);
  Status done = stageAll(unpacked, replacements);
  if (done) {
    done = renameAllIn(replacements);
  }
  if (!done) {
    done = Fail(Error::Wrap(done.error().message() + undo(replacements), done.error()));
  }
  for (auto& r : replacements) {
    removeLeftovers(r);
  }
  syncFolder(installDir);
  return done;
}

Status unpackAndReplace(const std::string& artifact, const std::string& installDir) {
  TempFolder unpacked;
  RILLO_TRY(unpacked.create("tessaly-rillo-install-"));
  RILLO_TRY(unzip(artifact, unpacked.path(), programFiles()));
  return replacePrograms(unpacked.path(), installDir);
}

} // namespace

Status unzip(const std::string& archive, const std::string& target,
             const std::vector<std::string>& requiredFiles) {
  int code = 0;
  Archive z(zip_open(archive.c_str(), ZIP_RDONLY, &code));
  if (z.get() == nullptr) {
    return Fail(zipOpenError(archive, code));
  }
  std::vector<PlannedEntry> plan;
  // Every entry is checked before the first byte is written.
  RILLO_TRY(planEntries(z.get(), cleanPath(target), requiredFiles, plan));
  for (const auto& entry : plan) {
    RILLO_TRY(entry.isFolder ? makeDirs(entry.target) : extractFile(z.get(), entry));
  }
  return {};
}

Status install(const std::string& artifact, const std::string& installDir,
               const std::string& relaunch) {
  Status installed;
  try {
    installed = unpackAndReplace(artifact, installDir);
  } catch (const std::exception& e) {
    installed = Fail(e.what());
  }
  // Whatever happened, the user gets a desktop program back: the new one, or
  // the old one that is still (or again) in place.
  Status started = startProgram(relaunch, installDir);
  if (!installed && !started) {
    return Fail(installed.error().message() +
                "; the desktop program could not be started again: " + started.error().message());
  }
  return installed ? started : installed;
}

} // namespace rillo::updater
