// Files and their bytes: the format chosen by name, text read here, mail
// handed to the mail readers.

#include "errors/try.hpp"
#include "platform/fs.hpp"
#include "samples/reading.hpp"
#include "samples/text.hpp"
#include "unicode/unicode.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace rillo::samples {

Result<Samples> FromBytes(std::string_view bytes, Format format, std::string_view name,
                          const Options& options) {
  if (bytes.size() > kMaxInputBytes) {
    return Fail(reading::TooLarge(name), ErrorKind::TooLarge);
  }
  if (unicode::IsBlank(bytes)) {
    return Fail(std::string(name) + " is empty.", ErrorKind::Empty);
  }
  if (LooksBinary(bytes)) {
    return Fail(std::string(name) + " holds binary data, not text or mail.", ErrorKind::Parse);
  }
  Result<Samples> out = format == Format::Mbox  ? mail::ReadMbox(bytes, name, options)
                        : format == Format::Eml ? mail::ReadEml(bytes, name, options)
                                                : reading::FromText(bytes, name, options);
  if (out) {
    reading::SortRecentFirst(out->Messages);
  }
  return out;
}

Result<Samples> FromFile(const std::string& path, const Options& options) {
  std::string name = std::filesystem::path(path).filename().string();
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // Checked before reading, so a huge file is never loaded.
  if (!ec && size > kMaxInputBytes) {
    return Fail(reading::TooLarge(name), ErrorKind::TooLarge);
  }
  // Read in one piece into a string of the file's size, so that a mailbox of
  // many megabytes is not copied again and again as it grows; anything
  // unusual (no size, a short read, a file still growing) takes the ordinary
  // way, which words the system's error.
  std::string bytes;
  bool whole = false;
  if (!ec) {
    std::ifstream in(path, std::ios::binary);
    bytes.resize(size);
    whole = in && in.read(bytes.data(), static_cast<std::streamsize>(size)) &&
            in.peek() == std::ifstream::traits_type::eof();
  }
  if (!whole) {
    auto read = RILLO_TRY(platform::ReadFile(path));
    bytes = std::move(read);
  }
  auto format = RILLO_TRY(FormatOf(name, bytes));
  return FromBytes(bytes, format, name, options);
}

} // namespace rillo::samples
