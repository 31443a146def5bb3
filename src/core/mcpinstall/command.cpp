#include "mcpinstall/command.hpp"

#include "mcpinstall/clients.hpp"
#include "mcpinstall/path.hpp"

#include <algorithm>
#include <ostream>

namespace rillo::mcpinstall {

namespace {

std::string_view stateWords(Registration state) {
  switch (state) {
  case Registration::NotFound:
    return "not found";
  case Registration::NotRegistered:
    return "not registered";
  case Registration::Registered:
    return "registered";
  case Registration::OtherProgram:
    return "registered with another program";
  case Registration::Unreadable:
    return "settings unreadable";
  }
  return "";
}

int listClients(const Places& places, const std::string& binary, std::ostream& out) {
  auto list = ListClients(places, binary);
  std::size_t idWidth = 0;
  std::size_t nameWidth = 0;
  for (const auto& client : list) {
    idWidth = std::max(idWidth, client.Id.size());
    nameWidth = std::max(nameWidth, client.Name.size());
  }
  for (const auto& client : list) {
    std::string line = client.Id + std::string(idWidth + 2 - client.Id.size(), ' ') + client.Name +
                       std::string(nameWidth + 2 - client.Name.size(), ' ') +
                       std::string(stateWords(client.State));
    if (client.State != Registration::NotFound) {
      line += "  " + client.ConfigPath;
    }
    if (!client.Problem.empty()) {
      line += " (" + client.Problem + ")";
    }
    out << line << '\n';
  }
  return 0;
}

} // namespace

std::optional<int> RunRegistrationCommand(const std::vector<std::string>& args, std::ostream& out,
                                          std::ostream& err) {
  if (args.empty()) {
    return std::nullopt;
  }
  const std::string& option = args.front();
  if (option != "--clients" && option != "--register" && option != "--unregister") {
    return std::nullopt;
  }
  const std::string usage = "usage: tessaly-rillo-mcp --clients | --register CLIENT | "
                            "--unregister CLIENT\nclients: " +
                            ClientIds() + "\n";
  if ((option == "--clients" && args.size() != 1) || (option != "--clients" && args.size() != 2)) {
    err << usage;
    return 2;
  }
  auto places = PlacesFromEnvironment();
  auto binary = ResolveBinaryPath();
  if (!places || !binary) {
    err << "tessaly-rillo-mcp: " << (places ? binary.error() : places.error()).message() << '\n';
    return 1;
  }
  if (option == "--clients") {
    return listClients(*places, *binary, out);
  }
  auto outcome = option == "--register" ? Register(*places, args[1], *binary)
                                        : Unregister(*places, args[1], *binary);
  if (!outcome) {
    err << "tessaly-rillo-mcp: " << outcome.error().message() << '\n';
    if (outcome.error().kind() == ErrorKind::InvalidArgument) {
      return 2;
    }
    return 1;
  }
  if (outcome->What == Change::Refused) {
    err << outcome->Sentence << '\n' << outcome->Snippet << '\n';
    return 1;
  }
  out << outcome->Sentence << '\n';
  return 0;
}

} // namespace rillo::mcpinstall
