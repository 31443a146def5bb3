#include "server.hpp"

#include "version/version.hpp"

namespace rillo::mcpserver {

Implementation serverImplementation() {
  return Implementation{"tessaly-rillo", std::string(version::Version)};
}

Status Run(Backend& backend, std::istream& in, std::ostream& out) {
  Server server(serverImplementation());
  registerTools(server, backend);
  return server.Serve(in, out);
}

} // namespace rillo::mcpserver
