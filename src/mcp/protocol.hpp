#pragma once
// A small MCP server over one line-delimited JSON-RPC 2.0 connection: the
// initialisation handshake with version negotiation, ping, tools/list,
// tools/call, logging/setLevel and the notifications a client sends. Every
// request other than initialize runs on a thread of its own; replies are
// written whole, one line each, under one lock, in the order calls finish.

#include "args.hpp"
#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"
#include "result.hpp"

#include <atomic>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <string_view>

namespace rillo::mcpserver {

// The protocol versions this server speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};

// JSON-RPC error codes.
enum ErrorCode : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
};

struct Implementation {
  std::string name;
  std::string version;
};

struct Tool {
  std::string name;
  std::string description;
  Json inputSchema;
  // Checks the arguments object and answers; never throws a protocol error.
  std::function<ToolResult(const Json& arguments)> call;
};

// A tool whose arguments are the record `Args`: arguments that fail the check
// are answered with errorResult and never reach `handler`.
template <class Args>
Tool MakeTool(std::string name, std::string description,
              std::function<ToolResult(const Args&)> handler) {
  return Tool{std::move(name), std::move(description), InputSchema<Args>(),
              [handler = std::move(handler)](const Json& arguments) {
                auto args = DecodeArgs<Args>(arguments);
                if (!args) {
                  return errorResult(args.error().message());
                }
                return handler(*args);
              }};
}

class Server {
public:
  explicit Server(Implementation identity);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a tool; a later tool of the same name replaces the earlier one.
  void AddTool(Tool tool);

  // Serves the connection until `in` ends, then waits for the calls in flight,
  // whose answers are written first. Errors: a failed read ("read standard
  // input: %s") or write ("write standard output: %s").
  Status Serve(std::istream& in, std::ostream& out);

  // The level the client asked for with logging/setLevel ("info" until then).
  std::string LogLevel() const;

private:
  class Connection;

  Json initializeResult(const Json& params) const;
  Json toolsListResult() const;

  Implementation identity_;
  std::map<std::string, Tool> tools_; // byte order of names, as tools/list gives them
  mutable std::mutex levelMu_;
  std::string level_ = "info";
};

} // namespace rillo::mcpserver
