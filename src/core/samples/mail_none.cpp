// The mail readers of a build without GMime (the Windows build): mail files
// are refused with a sentence saying what to do instead.

#include "samples/reading.hpp"

namespace rillo::samples {

namespace {

Result<Samples> unsupported(std::string_view name) {
  return Fail(std::string(name) +
                  " is a mail file, which this build of Tessaly Rillo cannot read: paste the "
                  "messages you wrote, or save them in a .txt file.",
              ErrorKind::InvalidArgument);
}

} // namespace

bool ReadsMail() {
  return false;
}

Result<Samples> mail::ReadEml(std::string_view, std::string_view name, const Options&) {
  return unsupported(name);
}

Result<Samples> mail::ReadMbox(std::string_view, std::string_view name, const Options&) {
  return unsupported(name);
}

} // namespace rillo::samples
