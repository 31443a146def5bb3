#include "protocol.hpp"

#include "unicode/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <list>
#include <memory>
#include <thread>
#include <tl/expected.hpp>

namespace rillo::mcpserver {

namespace {

constexpr std::string_view kLogLevels[] = {"debug", "info",     "notice", "warning",
                                           "error", "critical", "alert",  "emergency"};

struct RpcError {
  int code;
  std::string message;
};
using Reply = tl::expected<Json, RpcError>;

tl::unexpected<RpcError> rpcError(int code, std::string message) {
  return tl::unexpected<RpcError>(RpcError{code, std::move(message)});
}

Json envelope(const Json& id) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  return message;
}

Json replyMessage(const Json& id, const Reply& reply) {
  Json message = envelope(id);
  if (reply) {
    message["result"] = *reply;
  } else {
    Json error = Json::object();
    error["code"] = reply.error().code;
    error["message"] = reply.error().message;
    message["error"] = std::move(error);
  }
  return message;
}

// MCP ids are strings or numbers; null and structured values are not ids.
bool isId(const Json& id) {
  return id.is_string() || id.is_number();
}

// The key under which a request id is remembered ("1" and 1 differ).
std::string idKey(const Json& id) {
  return jsonio::Write(id, jsonio::Layout::Compact);
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Threads of the calls in flight. Finished threads are joined when the next one
// starts, all of them at the end.
class TaskGroup {
public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  void Start(std::function<void()> work) {
    reap();
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    auto& task = tasks_.emplace_back();
    try {
      task.thread = std::thread([&task, shared] {
        (*shared)();
        task.done = true;
      });
    } catch (const std::system_error&) {
      // No thread to be had: the call still gets its answer, only later.
      tasks_.pop_back();
      (*shared)();
    }
  }

  void Wait() {
    for (auto& task : tasks_) {
      task.thread.join();
    }
    tasks_.clear();
  }

private:
  struct Task {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done) {
        it->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::list<Task> tasks_;
};

} // namespace

class Server::Connection {
public:
  Connection(Server& server, std::ostream& out) : server_(server), out_(out) {}

  void HandleLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (unicode::IsBlank(line)) {
      return;
    }
    auto message = jsonio::Parse(line);
    if (!message) {
      // The text is not echoed: it may hold an API key.
      send(replyMessage(nullptr, rpcError(kParseError, "Parse error: the line is not valid JSON")));
      return;
    }
    handleMessage(*message);
  }

  // Waits for the calls in flight; the first write failure, if any.
  Status Finish() {
    tasks_.Wait();
    std::lock_guard lock(mu_);
    return writeStatus_;
  }

private:
  void handleMessage(const Json& message) {
    if (message.is_array()) {
      send(replyMessage(nullptr,
                        rpcError(kInvalidRequest, "Invalid Request: batches are not supported")));
      return;
    }
    const Json* version = member(message, "jsonrpc");
    if (version == nullptr || *version != "2.0") {
      invalid(message, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
      return;
    }
    const Json* method = member(message, "method");
    const Json* id = member(message, "id");
    if (method == nullptr) {
      // A client's answer to a server request: this server sends none, so there
      // is nothing to match it with.
      const bool isResponse = id != nullptr && (member(message, "result") != nullptr ||
                                                member(message, "error") != nullptr);
      if (!isResponse) {
        invalid(message, "Invalid Request: \"method\" is missing");
      }
      return;
    }
    if (!method->is_string()) {
      invalid(message, "Invalid Request: \"method\" must be a string");
      return;
    }
    const Json* params = member(message, "params");
    if (params != nullptr && !params->is_object() && !params->is_array()) {
      invalid(message, "Invalid Request: \"params\" must be an object or an array");
      return;
    }
    const Json noParams;
    const Json& given = params != nullptr ? *params : noParams;
    if (id == nullptr) {
      handleNotification(method->get<std::string>(), given);
      return;
    }
    if (!isId(*id)) {
      invalid(message, "Invalid Request: \"id\" must be a string or a number");
      return;
    }
    startRequest(*id, method->get<std::string>(), given);
  }

  void invalid(const Json& message, std::string text) {
    const Json* id = member(message, "id");
    send(replyMessage(id != nullptr && isId(*id) ? *id : Json(nullptr),
                      rpcError(kInvalidRequest, std::move(text))));
  }

  void handleNotification(const std::string& method, const Json& params) {
    if (method == "notifications/cancelled") {
      // The call runs to its end; only its answer is dropped, as the client has
      // stopped waiting for it.
      if (const Json* id = member(params, "requestId"); id != nullptr && isId(*id)) {
        std::lock_guard lock(mu_);
        if (inFlight_.count(idKey(*id)) > 0) {
          cancelled_.insert(idKey(*id));
        }
      }
    }
    // notifications/initialized and any other notification need no answer.
  }

  void startRequest(const Json& id, const std::string& method, const Json& params) {
    if (method == "initialize") {
      send(replyMessage(id, initialize(params)));
      return;
    }
    {
      std::lock_guard lock(mu_);
      inFlight_.insert(idKey(id));
    }
    tasks_.Start([this, id, method, params] { finish(id, dispatch(method, params)); });
  }

  Reply initialize(const Json& params) {
    const Json* version = member(params, "protocolVersion");
    if (version == nullptr || !version->is_string()) {
      return rpcError(kInvalidParams, "Invalid params: \"protocolVersion\" must be a string");
    }
    return server_.initializeResult(params);
  }

  Reply dispatch(const std::string& method, const Json& params) {
    try {
      if (method == "ping") {
        return Json::object();
      }
      if (method == "tools/list") {
        return server_.toolsListResult();
      }
      if (method == "tools/call") {
        return callTool(params);
      }
      if (method == "logging/setLevel") {
        return setLevel(params);
      }
      return rpcError(kMethodNotFound, "Method not found: " + method);
    } catch (const std::exception& e) {
      return rpcError(kInternalError, std::string("Internal error: ") + e.what());
    }
  }

  Reply callTool(const Json& params) {
    const Json* name = member(params, "name");
    if (name == nullptr || !name->is_string()) {
      return rpcError(kInvalidParams, "Invalid params: \"name\" must be a string");
    }
    const Json* arguments = member(params, "arguments");
    if (arguments != nullptr && !arguments->is_object()) {
      return rpcError(kInvalidParams, "Invalid params: \"arguments\" must be an object");
    }
    auto tool = server_.tools_.find(name->get<std::string>());
    if (tool == server_.tools_.end()) {
      return rpcError(kInvalidParams, "Unknown tool: " + name->get<std::string>());
    }
    ToolResult result;
    try {
      result = tool->second.call(arguments != nullptr ? *arguments : Json::object());
    } catch (const std::exception& e) {
      result = errorResult(std::string("Internal error: ") + e.what());
    }
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(result.text);
    Json answer = Json::object();
    answer["content"] = Json::array({std::move(item)});
    answer["isError"] = result.isError;
    return answer;
  }

  Reply setLevel(const Json& params) {
    const Json* level = member(params, "level");
    if (level == nullptr || !level->is_string() ||
        std::find(std::begin(kLogLevels), std::end(kLogLevels), level->get<std::string>()) ==
            std::end(kLogLevels)) {
      return rpcError(kInvalidParams,
                      "Invalid params: \"level\" must be one of debug, info, notice, warning, "
                      "error, critical, alert, emergency");
    }
    std::lock_guard lock(server_.levelMu_);
    server_.level_ = level->get<std::string>();
    return Json::object();
  }

  void finish(const Json& id, const Reply& reply) {
    const Json message = replyMessage(id, reply);
    std::lock_guard lock(mu_);
    const std::string key = idKey(id);
    inFlight_.erase(key);
    if (cancelled_.erase(key) > 0) {
      return;
    }
    writeLocked(message);
  }

  void send(const Json& message) {
    std::lock_guard lock(mu_);
    writeLocked(message);
  }

  void writeLocked(const Json& message) {
    if (!writeStatus_) {
      return;
    }
    std::string line = jsonio::Write(message, jsonio::Layout::Compact);
    line += '\n';
    errno = 0;
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    if (!out_) {
      writeStatus_ = Fail(SystemError("write", "standard output", errno != 0 ? errno : EIO));
    }
  }

  Server& server_;
  std::ostream& out_;
  std::mutex mu_; // guards the output and the sets below
  Status writeStatus_;
  std::multiset<std::string> inFlight_;
  std::set<std::string> cancelled_;
  TaskGroup tasks_; // last: its threads are joined before the rest goes
};

Server::Server(Implementation identity) : identity_(std::move(identity)) {}

void Server::AddTool(Tool tool) {
  std::string name = tool.name;
  tools_.insert_or_assign(std::move(name), std::move(tool));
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

Json Server::toolsListResult() const {
  Json tools = Json::array();
  for (const auto& [name, tool] : tools_) {
    Json entry = Json::object();
    entry["name"] = name;
    entry["description"] = tool.description;
    entry["inputSchema"] = tool.inputSchema;
    tools.push_back(std::move(entry));
  }
  Json result = Json::object();
  result["tools"] = std::move(tools);
  return result;
}

Status Server::Serve(std::istream& in, std::ostream& out) {
  Connection connection(*this, out);
  std::string line;
  errno = 0;
  while (std::getline(in, line)) {
    connection.HandleLine(line);
    errno = 0;
  }
  const bool readFailed = in.bad();
  const int readErrno = errno;
  auto written = connection.Finish();
  if (readFailed) {
    return Fail(SystemError("read", "standard input", readErrno != 0 ? readErrno : EIO));
  }
  return written;
}

} // namespace rillo::mcpserver
