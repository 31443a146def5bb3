#include "server.hpp"

#include "version/version.hpp"

#include <optional>

namespace rillo::mcpserver {

Implementation serverImplementation() {
  return Implementation{"tessaly-rillo", std::string(version::Version)};
}

Status Run(const std::function<Backend()>& open, std::FILE* in, std::FILE* out) {
  std::optional<Backend> backend; // outlives the server, whose tools refer to it
  Server server(serverImplementation());
  server.AddToolsOnFirstUse([&](Server& self) {
    backend.emplace(open());
    registerTools(self, *backend);
  });
  return server.Serve(in, out);
}

} // namespace rillo::mcpserver
