// tessaly-rillo-mcp: the agent server. An agent application starts it with no
// arguments and talks MCP on standard input and output; diagnostics go to
// standard error only. --clients, --register CLIENT and --unregister CLIENT
// add it to agent applications instead.

#include "appdir/appdir.hpp"
#include "config/store.hpp"
#include "generate/service.hpp"
#include "mcpinstall/command.hpp"
#include "personality/store.hpp"
#include "platform/console.hpp"
#include "server.hpp"

#include <cstdio>
#include <exception>
#include <ostream>
#include <streambuf>
#include <string>

namespace {

// An output stream on a C stream, for the registration commands. The server
// itself keeps to C streams: the first iostream object sets up every locale
// facet, a good share of the start-up before the first answer.
class FileBuf : public std::streambuf {
public:
  explicit FileBuf(std::FILE* file) : file_(file) {}

protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    return static_cast<std::streamsize>(
        std::fwrite(text, 1, static_cast<std::size_t>(count), file_));
  }
  int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

private:
  std::FILE* file_;
};

int fail(const std::string& prefix, const std::string& message) {
  std::fputs((prefix + message + "\n").c_str(), stderr);
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  using namespace rillo;
  if (argc > 1) {
    try {
      FileBuf outBuf(stdout);
      FileBuf errBuf(stderr);
      std::ostream out(&outBuf);
      std::ostream err(&errBuf);
      auto status = mcpinstall::RunRegistrationCommand({argv + 1, argv + argc}, out, err);
      out.flush();
      err.flush();
      if (status) {
        return *status;
      }
    } catch (const std::exception& e) {
      return fail("tessaly-rillo-mcp: ", e.what());
    }
  }
  platform::IgnoreBrokenPipe();
  platform::UseBinaryStandardStreams();
  try {
    auto open = [] {
      const std::string dir = appdir::Dir();
      auto configStore = config::NewStore(dir);
      auto fingerprints = personality::NewStore(dir);
      return mcpserver::NewBackend(configStore, fingerprints,
                                   generate::NewService(configStore, fingerprints));
    };
    if (auto served = mcpserver::Run(open, stdin, stdout); !served) {
      return fail("mcp server: ", served.error().message());
    }
    return 0;
  } catch (const std::exception& e) {
    return fail("mcp server: ", e.what());
  }
}
