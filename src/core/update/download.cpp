#include "update/download.hpp"

#include "platform/crypto.hpp"
#include "platform/filewriter.hpp"
#include "platform/fs.hpp"
#include "unicode/unicode.hpp"
#include "update/build_settings.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace rillo::update {

namespace {

Error tooLarge(std::string_view than) {
  return Error("the archive is larger than " + std::string(than), ErrorKind::TooLarge);
}

Error overTheLimit() {
  static_assert(kDownloadMaxBytes == std::int64_t{1} << 30, "the sentence names the limit");
  return tooLarge("1 GiB");
}

// The state of one download while the body streams in.
struct Transfer {
  std::string partPath;
  std::int64_t size = 0;
  const PercentCallback* onPercent = nullptr;
  // The most bytes read: the manifest's size when it gives one.
  std::int64_t limit = kDownloadMaxBytes;
  Error (*overLimit)() = overTheLimit;

  long status = 0;
  bool begun = false;
  std::optional<platform::FileWriter> part;
  std::optional<Error> fileError;
  std::optional<Error> sizeError;
  platform::Sha256 sha;
  std::int64_t count = 0;

  bool begin(long code, std::int64_t declared) {
    begun = true;
    status = code;
    if (status != 200) {
      return false; // the body of a failed answer is not read
    }
    if (declared > limit) {
      sizeError = overLimit();
      return false;
    }
    auto file = platform::FileWriter::Create(partPath, 0666);
    if (!file) {
      fileError = file.error();
      return false;
    }
    part.emplace(std::move(*file));
    if (size < 1) {
      size = declared > 0 ? declared : 0;
    }
    return true;
  }

  bool chunk(std::string_view bytes) {
    if (static_cast<std::int64_t>(bytes.size()) > limit - count) {
      sizeError = overLimit();
      return false;
    }
    if (auto written = part->Write(bytes); !written) {
      fileError = written.error();
      return false;
    }
    sha.Update(bytes);
    count += static_cast<std::int64_t>(bytes.size());
    if (*onPercent && size > 0) {
      const auto percent = std::min<std::int64_t>(100, count * 100 / size);
      (*onPercent)(static_cast<int>(percent), "Downloading update…");
    }
    return true;
  }

  // Closes and deletes the part file after a failure.
  Error discard(Error error) {
    if (part) {
      (void)part->Close();
    }
    (void)platform::Remove(partPath);
    return error;
  }
};

std::string lowerTrimmed(std::string_view text) {
  std::string out(unicode::Trim(text));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

} // namespace

Status DownloadAsset(std::stop_token stop, const Manifest& manifest, const std::string& target,
                     const PercentCallback& onPercent) {
  auto asset = manifest.Assets.find(std::string(kPlatformKey));
  if (asset == manifest.Assets.end()) {
    return Fail(MissingAssetError());
  }
  return DownloadURL(stop, asset->second.URL, asset->second.SHA256, asset->second.Size, target,
                     onPercent);
}

Status DownloadURL(std::stop_token stop, const std::string& url, std::string_view sha256,
                   std::int64_t size, const std::string& target, const PercentCallback& onPercent,
                   std::chrono::milliseconds timeLimit) {
  if (!IsHTTPS(url)) {
    return Fail("download URL must use HTTPS", ErrorKind::InvalidArgument);
  }
  if (size > kDownloadMaxBytes) {
    return Fail(Error::Prefix("download: ", overTheLimit()));
  }
  if (auto made = platform::MakeDirs(platform::DirName(target), 0700); !made) {
    return made;
  }
  Transfer t;
  t.partPath = target + ".part";
  t.size = size;
  t.onPercent = &onPercent;
  if (size > 0) {
    t.limit = size;
    t.overLimit = [] { return tooLarge("the manifest says"); };
  }
  auto request = ReleaseGet(url, timeLimit, stop);
  request.sink.head = [&t](const platform::http::Head& head) {
    return t.begin(head.status, head.length);
  };
  request.sink.piece = [&t](std::string_view bytes) { return t.chunk(bytes); };
  auto sent = platform::http::Exchange(request);
  if (!sent) {
    if (!t.begun) {
      return Fail(Error::Prefix("download: ", sent.error()));
    }
    return Fail(t.discard(sent.error())); // the body broke off
  }
  if (t.sizeError) {
    return Fail(t.discard(Error::Prefix("download: ", *t.sizeError)));
  }
  if (t.status != 200) {
    return Fail("download HTTP " + std::to_string(t.status));
  }
  if (t.fileError) {
    return Fail(t.discard(*t.fileError));
  }
  if (auto closed = t.part->Close(); !closed) {
    return Fail(t.discard(closed.error()));
  }
  const std::string got = platform::ToHex(t.sha.Finish());
  const std::string want = lowerTrimmed(sha256);
  if (got != want) {
    return Fail(t.discard(Error("checksum mismatch: got " + got + " want " + want)));
  }
  if (auto renamed = platform::Rename(t.partPath, target); !renamed) {
    return Fail(t.discard(renamed.error()));
  }
  if (onPercent) {
    onPercent(100, "Download complete");
  }
  return {};
}

} // namespace rillo::update
