// provider-test-server: the local model-provider server as a program, for the
// page and end-to-end tests. Prints "CA <file>" (with --tls) and then
// "PORT <n>" once it listens on 127.0.0.1; runs until SIGINT or SIGTERM.
//
//   provider-test-server [--port N] [--tls]

#include "provider_server.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  rillo::testing::ProviderServer::Options options;
  options.controlRoutes = true;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--tls") {
      options.transport = rillo::testing::ProviderServer::Transport::TLS;
    } else if (arg == "--port" && i + 1 < argc) {
      char* end = nullptr;
      long port = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "provider-test-server: bad port %s\n", argv[i]);
        return 2;
      }
      options.port = static_cast<std::uint16_t>(port);
    } else {
      std::fprintf(stderr, "usage: provider-test-server [--port N] [--tls]\n");
      return 2;
    }
  }
  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  try {
    rillo::testing::ProviderServer server(options);
    if (!server.CAFile().empty()) {
      std::printf("CA %s\n", server.CAFile().c_str());
    }
    std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "provider-test-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
