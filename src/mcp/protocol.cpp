#include "protocol.hpp"

#include <algorithm>

namespace rillo::mcpserver {

Server::Server(Implementation identity, Limits limits)
    : identity_(std::move(identity)), limits_(limits) {}

void Server::AddTool(Tool tool) {
  std::string name = tool.name;
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

void Server::AddToolsOnFirstUse(std::function<void(Server&)> add) {
  addTools_ = std::move(add);
}

const std::map<std::string, Tool>& Server::tools() {
  if (addTools_) {
    auto add = std::move(addTools_);
    addTools_ = nullptr;
    add(*this);
  }
  return tools_;
}

std::string Server::LogLevel() const {
  std::lock_guard lock(levelMu_);
  return level_;
}

Json Server::initializeResult(const Json& params) const {
  const std::string requested = params.at("protocolVersion").get<std::string>();
  std::string_view version = kProtocolVersions[0];
  if (std::find(std::begin(kProtocolVersions), std::end(kProtocolVersions), requested) !=
      std::end(kProtocolVersions)) {
    version = requested;
  }
  Json tools = Json::object();
  tools["listChanged"] = true;
  Json capabilities = Json::object();
  capabilities["tools"] = std::move(tools);
  capabilities["logging"] = Json::object();
  Json info = Json::object();
  info["name"] = identity_.name;
  info["version"] = identity_.version;
  Json result = Json::object();
  result["protocolVersion"] = std::string(version);
  result["capabilities"] = std::move(capabilities);
  result["serverInfo"] = std::move(info);
  return result;
}

Json Server::serverInfo() const {
  Json info = Json::object();
  info["name"] = identity_.name;
  info["version"] = identity_.version;
  return info;
}

Json Server::discoverResult() const {
  Json versions = Json::array();
  for (auto version : kModernVersions) {
    versions.push_back(std::string(version));
  }
  // No listChanged: the list never changes, so there is nothing to subscribe to.
  Json capabilities = Json::object();
  capabilities["tools"] = Json::object();
  capabilities["logging"] = Json::object();
  Json result = Json::object();
  result["supportedVersions"] = std::move(versions);
  result["capabilities"] = std::move(capabilities);
  result["ttlMs"] = kListTtlMs;
  result["cacheScope"] = "public";
  return result;
}

Json Server::toolsListResult() {
  Json tools = Json::array();
  for (const auto& [name, tool] : this->tools()) {
    Json entry = Json::object();
    entry["name"] = name;
    entry["title"] = tool.title;
    entry["description"] = tool.description;
    entry["inputSchema"] = tool.inputSchema;
    if (!tool.outputSchema.is_null()) {
      entry["outputSchema"] = tool.outputSchema;
    }
    Json annotations = Json::object();
    annotations["title"] = tool.title;
    annotations["readOnlyHint"] = tool.behaviour.readOnly;
    annotations["destructiveHint"] = tool.behaviour.destructive;
    annotations["idempotentHint"] = tool.behaviour.idempotent;
    annotations["openWorldHint"] = tool.behaviour.openWorld;
    entry["annotations"] = std::move(annotations);
    tools.push_back(std::move(entry));
  }
  Json result = Json::object();
  result["tools"] = std::move(tools);
  return result;
}

Status Server::Serve(std::istream& in, std::ostream& out) {
  const std::size_t limit = limits_.lineBytes;
  auto read = [&in, limit](std::string& line) {
    line.clear();
    std::streambuf* buffer = in.rdbuf();
    bool tooLong = false;
    for (;;) {
      const int c = buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        in.setstate(std::ios::eofbit);
        return tooLong ? Read::TooLong : line.empty() ? Read::End : Read::Line;
      }
      if (c == '\n') {
        return tooLong ? Read::TooLong : Read::Line;
      }
      if (tooLong) {
        continue; // the rest of the line is skipped unread
      }
      if (line.size() < limit) {
        line.push_back(static_cast<char>(c));
      } else {
        tooLong = true;
        line.clear();
      }
    }
  };
  return serve(
      read, [&in] { return in.bad(); },
      [&out](std::string_view line) {
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out.flush();
        return static_cast<bool>(out);
      });
}

Status Server::Serve(std::FILE* in, std::FILE* out) {
  const std::size_t limit = limits_.lineBytes;
  auto read = [in, limit](std::string& line) {
    line.clear();
    bool tooLong = false;
    int c = 0;
    while ((c = std::getc(in)) != EOF && c != '\n') {
      if (tooLong) {
        continue; // the rest of the line is skipped unread
      }
      if (line.size() < limit) {
        line.push_back(static_cast<char>(c));
      } else {
        tooLong = true;
        line.clear();
      }
    }
    if (tooLong) {
      return Read::TooLong;
    }
    return c == '\n' || !line.empty() ? Read::Line : Read::End;
  };
  return serve(
      read, [in] { return std::ferror(in) != 0; },
      [out](std::string_view line) {
        return std::fwrite(line.data(), 1, line.size(), out) == line.size() &&
               std::fflush(out) == 0;
      });
}

} // namespace rillo::mcpserver
