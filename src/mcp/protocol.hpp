#pragma once
// A small MCP server over one line-delimited JSON-RPC 2.0 connection, for
// clients of both protocol eras side by side:
// - legacy: the initialisation handshake with version negotiation, ping,
//   tools/list, tools/call, logging/setLevel and the notifications a client sends;
// - modern: each request carries its protocol version and client capabilities
//   in "_meta" and is served on its own: server/discover, tools/list and
//   tools/call, results marked "complete" with the server named in their
//   "_meta", log messages only for a request that asks for them.
// A request whose "_meta" names a protocol version (or a server/discover) is
// modern; any other is legacy, as before.
//
// A tools/call with a progress token hears of its provider exchange as
// notifications/progress ("request sent", "answer received").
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
#include "platform/http.hpp"
#include "result.hpp"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

namespace rillo::mcpserver {

// The handshake versions this server speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};

// The per-request versions this server speaks, newest first.
inline constexpr std::string_view kModernVersions[] = {"2026-07-28"};

// How long a client may keep server/discover and tools/list answers: the tools
// of a process never change.
inline constexpr long kListTtlMs = 3600000;

// JSON-RPC error codes.
enum ErrorCode : int {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kServerError = -32000, // this server's own for legacy clients: busy, shutting down
  // Modern clients: codes the protocol defines, and this server's own outside
  // the range JSON-RPC keeps for implementations.
  kUnsupportedProtocolVersion = -32022,
  kModernServerError = -31000, // busy, shutting down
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

// What a tool does to the world, as clients are told before they call it.
struct Behaviour {
  bool readOnly = false;    // changes nothing
  bool destructive = false; // may remove or overwrite what the user has
  bool idempotent = false;  // a second identical call changes nothing more
  bool openWorld = false;   // reaches beyond this computer
};

// What a running call gives its handler: the token that its cancellation (or
// the client's leaving) stops, and where a provider exchange says how far it
// has come (empty when the client asked to hear nothing of it).
struct CallContext {
  std::stop_token stop;
  platform::http::Progress progress;
};

struct Tool {
  std::string name;
  std::string title;
  std::string description;
  Json inputSchema;
  Behaviour behaviour;
  // Checks the arguments object and answers; never throws a protocol error.
  std::function<ToolResult(const Json& arguments, const CallContext& call)> call;
  Work work = Work::Local;
  // The schema of the structured content of successful answers; null for none.
  Json outputSchema;
};

// How a tool presents itself in tools/list.
struct ToolInfo {
  std::string name;
  std::string title;
  std::string description;
  Behaviour behaviour;
};

// A tool whose arguments are the record `Args`: arguments that fail the check
// are answered with errorResult and never reach `handler`.
template <class Args>
Tool MakeTool(ToolInfo info, std::function<ToolResult(const Args&, const CallContext&)> handler,
              Work work = Work::Local) {
  return Tool{std::move(info.name),
              std::move(info.title),
              std::move(info.description),
              InputSchema<Args>(),
              info.behaviour,
              [handler = std::move(handler)](const Json& arguments, const CallContext& call) {
                auto args = DecodeArgs<Args>(arguments);
                if (!args) {
                  return errorResult(args.error().message());
                }
                return handler(*args, call);
              },
              work,
              Json()};
}

// The same for a handler that needs nothing of the running call.
template <class Args>
Tool MakeTool(ToolInfo info, std::function<ToolResult(const Args&)> handler,
              Work work = Work::Local) {
  return MakeTool<Args>(std::move(info),
                        std::function<ToolResult(const Args&, const CallContext&)>(
                            [handler = std::move(handler)](const Args& args, const CallContext&) {
                              return handler(args);
                            }),
                        work);
}

// `tool`, announcing that its successful answers carry an `Output` record.
template <class Output> Tool WithOutput(Tool tool) {
  tool.outputSchema = OutputSchema<Output>();
  return tool;
}

// How many calls of one kind of work run at once, and how many more may wait.
struct PoolSize {
  std::size_t running;
  std::size_t waiting;
};

// The longest request line read (16 MiB): the rest of a longer line is
// skipped unread and answered with an error, and the next line is served.
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

struct Limits {
  PoolSize local{4, 64};
  PoolSize network{8, 32};
  std::size_t lineBytes = kMaxLineBytes;
};

class Server {
public:
  explicit Server(Implementation identity, Limits limits = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Registers a tool; a later tool of the same name replaces the earlier one.
  void AddTool(Tool tool);

  // Has `add` register the tools when a request first needs them (tools/list,
  // tools/call), so that the first answer does not wait for their set-up.
  void AddToolsOnFirstUse(std::function<void(Server&)> add);

  // Serves the connection until `in` ends, then ends the calls in flight as
  // the header says and writes their answers. Errors: a failed read ("read
  // standard input: %s") or write ("write standard output: %s").
  Status Serve(std::istream& in, std::ostream& out);
  // The same on C streams, which need none of the iostreams' locale set-up
  // before the first answer.
  Status Serve(std::FILE* in, std::FILE* out);

  // The level the client asked for with logging/setLevel ("info" until then).
  std::string LogLevel() const;

private:
  class Connection;
  enum class Read { Line, TooLong, End };
  // The next line into `line`, at most `limits_.lineBytes` of it: TooLong
  // when it was longer (its rest is skipped), End at the end of input.
  using ReadLine = std::function<Read(std::string& line)>;
  using WriteLine = std::function<bool(std::string_view line)>; // false on failure

  Status serve(const ReadLine& read, const std::function<bool()>& readFailed,
               const WriteLine& write);

  Json initializeResult(const Json& params) const;
  Json discoverResult() const;
  Json toolsListResult();
  Json serverInfo() const;
  // The tools, registering them first if AddToolsOnFirstUse left that to now.
  const std::map<std::string, Tool>& tools();

  Implementation identity_;
  Limits limits_;
  std::map<std::string, Tool> tools_; // byte order of names, as tools/list gives them
  std::function<void(Server&)> addTools_;
  mutable std::mutex levelMu_;
  std::string level_ = "info";
};

} // namespace rillo::mcpserver
