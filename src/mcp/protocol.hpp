#pragma once
// A small MCP server over one line-delimited JSON-RPC 2.0 connection: the
// initialisation handshake with version negotiation, ping, tools/list,
// tools/call, logging/setLevel and the notifications a client sends.
//
// Tool calls run on two pools of worker threads the server owns: one for tools
// that wait on a model provider, one for the rest, so that a provider that
// never answers holds up no local tool. Each pool runs a few calls at once and
// lets a bounded number wait; a call beyond that is answered at once with a
// "Server busy" error. Every other request is answered as it is read. Replies
// are written whole, one line each, under one lock, in the order calls finish.
// A cancelled call is not answered: one still waiting is dropped unrun, one
// running has its provider request stopped. At end of input local calls run to
// their end, waiting network calls are answered "Server shutting down" unrun,
// and running ones have their provider requests stopped.

#include "args.hpp"
#include "errors/error.hpp"
#include "jsonio/jsonio.hpp"
#include "result.hpp"

#include <cstddef>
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
  kServerError = -32000, // this server's own: busy, shutting down
};

struct Implementation {
  std::string name;
  std::string version;
};

// What a tool waits on, which decides the pool its calls run on.
enum class Work {
  Local,   // files and memory only: quick
  Network, // a model provider, which may take up to its time limit
};

struct Tool {
  std::string name;
  std::string description;
  Json inputSchema;
  // Checks the arguments object and answers; never throws a protocol error.
  std::function<ToolResult(const Json& arguments)> call;
  Work work = Work::Local;
};

// A tool whose arguments are the record `Args`: arguments that fail the check
// are answered with errorResult and never reach `handler`.
template <class Args>
Tool MakeTool(std::string name, std::string description,
              std::function<ToolResult(const Args&)> handler, Work work = Work::Local) {
  return Tool{std::move(name), std::move(description), InputSchema<Args>(),
              [handler = std::move(handler)](const Json& arguments) {
                auto args = DecodeArgs<Args>(arguments);
                if (!args) {
                  return errorResult(args.error().message());
                }
                return handler(*args);
              },
              work};
}

// How many calls of one kind of work run at once, and how many more may wait.
struct PoolSize {
  std::size_t running;
  std::size_t waiting;
};

struct Limits {
  PoolSize local{4, 64};
  PoolSize network{8, 32};
};

class Server {
public:
  explicit Server(Implementation identity, Limits limits = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a tool; a later tool of the same name replaces the earlier one.
  void AddTool(Tool tool);

  // Serves the connection until `in` ends, then ends the calls in flight as
  // the header says and writes their answers. Errors: a failed read ("read
  // standard input: %s") or write ("write standard output: %s").
  Status Serve(std::istream& in, std::ostream& out);

  // The level the client asked for with logging/setLevel ("info" until then).
  std::string LogLevel() const;

private:
  class Connection;

  Json initializeResult(const Json& params) const;
  Json toolsListResult() const;

  Implementation identity_;
  Limits limits_;
  std::map<std::string, Tool> tools_; // byte order of names, as tools/list gives them
  mutable std::mutex levelMu_;
  std::string level_ = "info";
};

} // namespace rillo::mcpserver
