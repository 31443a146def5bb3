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

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  using namespace rillo;
  if (argc > 1) {
    try {
      if (auto status =
              mcpinstall::RunRegistrationCommand({argv + 1, argv + argc}, std::cout, std::cerr)) {
        return *status;
      }
    } catch (const std::exception& e) {
      std::cerr << "tessaly-rillo-mcp: " << e.what() << std::endl;
      return 1;
    }
  }
  platform::IgnoreBrokenPipe();
  platform::UseBinaryStandardStreams();
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  try {
    const std::string dir = appdir::Dir();
    auto configStore = config::NewStore(dir);
    auto fingerprints = personality::NewStore(dir);
    auto backend = mcpserver::NewBackend(configStore, fingerprints,
                                         generate::NewService(configStore, fingerprints));
    if (auto served = mcpserver::Run(backend, std::cin, std::cout); !served) {
      std::cerr << "mcp server: " << served.error().message() << std::endl;
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mcp server: " << e.what() << std::endl;
    return 1;
  }
}
