#include "jsonrpc.hpp"
#include "platform/http.hpp"
#include "protocol.hpp"
#include "unicode/unicode.hpp"
#include "workers/pool.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <stop_token>
#include <tl/expected.hpp>

namespace rillo::mcpserver {

namespace {

// A tools/call request that passed its checks, ready to run.
struct ToolCall {
  const Tool* tool;
  Json arguments;
};

} // namespace

class Server::Connection {
public:
  Connection(Server& server, WriteLine write)
      : server_(server), write_(std::move(write)),
        local_(server.limits_.local.running, server.limits_.local.waiting),
        network_(server.limits_.network.running, server.limits_.network.waiting) {}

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

  // A line longer than the server reads: nothing of it is used.
  void HandleTooLong(std::size_t limit) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string size = limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB"
                                               : std::to_string(limit) + " bytes";
    send(replyMessage(nullptr,
                      rpcError(kInvalidRequest, "Invalid Request: the line is longer than " + size +
                                                    " and was not read")));
  }

  // Ends the calls in flight (see the header); the first write failure, if any.
  Status Finish() {
    // The client has gone: nobody waits for a draft any more.
    network_.DropWaiting();
    {
      std::lock_guard lock(mu_);
      for (auto& [key, stop] : calls_) {
        stop->request_stop();
      }
    }
    local_.Finish();
    network_.Finish();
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
      // The client has stopped waiting: a call still queued is dropped, one
      // running is stopped where it waits on a provider and its answer dropped.
      if (const Json* id = member(params, "requestId"); id != nullptr && isId(*id)) {
        const std::string key = idKey(*id);
        std::lock_guard lock(mu_);
        auto call = calls_.find(key);
        if (call == calls_.end()) {
          return;
        }
        if (local_.Remove(key) || network_.Remove(key)) {
          calls_.erase(call);
          return;
        }
        call->second->request_stop();
        cancelled_.insert(key);
      }
    }
    // notifications/initialized and any other notification need no answer.
  }

  void startRequest(const Json& id, const std::string& method, const Json& params) {
    auto context = readContext(method, params);
    if (!context) {
      send(replyMessage(id, tl::unexpected(context.error())));
      return;
    }
    if (method == "tools/call") {
      startCall(id, params, *context);
      return;
    }
    if (context->modern) {
      send(replyMessage(id, completed(dispatchModern(method))));
      return;
    }
    if (method == "initialize") {
      send(replyMessage(id, initialize(params)));
      return;
    }
    send(replyMessage(id, dispatch(method, params)));
  }

  // A modern answer: marked complete and signed with the server's name.
  Reply completed(Reply reply) const {
    if (reply) {
      (*reply)["resultType"] = "complete";
      Json meta = Json::object();
      meta[kServerInfoKey] = server_.serverInfo();
      (*reply)["_meta"] = std::move(meta);
    }
    return reply;
  }

  Reply dispatchModern(const std::string& method) const {
    try {
      if (method == "server/discover") {
        return server_.discoverResult();
      }
      if (method == "tools/list") {
        Json result = server_.toolsListResult();
        result["ttlMs"] = kListTtlMs;
        result["cacheScope"] = "public";
        return result;
      }
      // initialize, ping and logging/setLevel belong to the handshake era.
      return rpcError(kMethodNotFound, "Method not found: " + method);
    } catch (const std::exception& e) {
      return rpcError(kInternalError, std::string("Internal error: ") + e.what());
    }
  }

  void startCall(const Json& id, const Json& params, const Context& context) {
    auto checked = checkCall(params);
    if (!checked) {
      send(replyMessage(id, tl::unexpected(checked.error())));
      return;
    }
    const std::string key = idKey(id);
    auto stop = std::make_shared<std::stop_source>();
    workers::Pool& pool = checked->tool->work == Work::Network ? network_ : local_;
    {
      std::lock_guard lock(mu_);
      calls_.emplace(key, stop);
    }
    const int serverError = context.modern ? kModernServerError : kServerError;
    const bool queued = pool.Submit(workers::Job{
        key,
        [this, id, call = std::move(*checked), stop, context] {
          int parts = 0;
          CallContext running{stop->get_token(), {}};
          if (!context.progressToken.is_null() || context.level) {
            running.progress = [this, &context, &stop, &parts](platform::http::Stage stage) {
              progress(context, stage, *stop, parts);
            };
          }
          finish(id, runTool(call, running), context);
        },
        [this, id, context, serverError] {
          finish(id, rpcError(serverError, "Server shutting down: the call was not run"), context);
        }});
    if (!queued) {
      finish(id,
             rpcError(serverError, "Server busy: too many calls in progress; try again "
                                   "when some have been answered"),
             context);
    }
  }

  // Tells the client how far a call's provider exchange has come: progress for
  // a token, a log message for a modern request that set a level. Nothing is
  // said for a call that was cancelled.
  void progress(const Context& context, platform::http::Stage stage, const std::stop_source& stop,
                int& parts) {
    using ExchangeStage = platform::http::Stage;
    std::lock_guard lock(mu_);
    if (stop.stop_requested()) {
      return;
    }
    // Each piece of a streamed draft moves the progress on, ever more slowly,
    // between "request sent" (1) and "answer received" (2); only a token hears of it.
    if (stage == ExchangeStage::PartReceived) {
      if (!context.progressToken.is_null()) {
        ++parts;
        Json params = Json::object();
        params["progressToken"] = context.progressToken;
        params["progress"] = 2.0 - 1.0 / (parts + 1);
        params["total"] = 2;
        params["message"] = "draft arriving";
        writeLocked(notification("notifications/progress", std::move(params)));
      }
      return;
    }
    const bool sent = stage == ExchangeStage::RequestSent;
    const char* text = sent ? "request sent" : "answer received";
    if (!context.progressToken.is_null()) {
      Json params = Json::object();
      params["progressToken"] = context.progressToken;
      params["progress"] = sent ? 1 : 2;
      params["total"] = 2;
      params["message"] = text;
      writeLocked(notification("notifications/progress", std::move(params)));
    }
    if (context.modern && context.level && *context.level <= kInfoLevel) {
      Json params = Json::object();
      params["level"] = "info";
      params["logger"] = server_.identity_.name;
      params["data"] = text;
      writeLocked(notification("notifications/message", std::move(params)));
    }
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
      if (method == "logging/setLevel") {
        return setLevel(params);
      }
      return rpcError(kMethodNotFound, "Method not found: " + method);
    } catch (const std::exception& e) {
      return rpcError(kInternalError, std::string("Internal error: ") + e.what());
    }
  }

  tl::expected<ToolCall, RpcError> checkCall(const Json& params) const {
    const Json* name = member(params, "name");
    if (name == nullptr || !name->is_string()) {
      return rpcError(kInvalidParams, "Invalid params: \"name\" must be a string");
    }
    const Json* arguments = member(params, "arguments");
    if (arguments != nullptr && !arguments->is_object()) {
      return rpcError(kInvalidParams, "Invalid params: \"arguments\" must be an object");
    }
    const auto& tools = server_.tools();
    auto tool = tools.find(name->get<std::string>());
    if (tool == tools.end()) {
      return rpcError(kInvalidParams, "Unknown tool: " + name->get<std::string>());
    }
    return ToolCall{&tool->second, arguments != nullptr ? *arguments : Json::object()};
  }

  static Reply runTool(const ToolCall& call, const CallContext& running) {
    ToolResult result;
    try {
      result = call.tool->call(call.arguments, running);
    } catch (const std::exception& e) {
      result = errorResult(std::string("Internal error: ") + e.what());
    }
    Json item = Json::object();
    item["type"] = "text";
    item["text"] = std::move(result.text);
    Json answer = Json::object();
    answer["content"] = Json::array({std::move(item)});
    if (result.structured && !result.isError) {
      answer["structuredContent"] = std::move(*result.structured);
    }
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

  void finish(const Json& id, const Reply& reply, const Context& context) {
    const Json message = replyMessage(id, context.modern ? completed(reply) : reply);
    std::lock_guard lock(mu_);
    const std::string key = idKey(id);
    if (auto call = calls_.find(key); call != calls_.end()) {
      calls_.erase(call);
    }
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
    if (!write_(line)) {
      writeStatus_ = Fail(SystemError("write", "standard output", errno != 0 ? errno : EIO));
    }
  }

  Server& server_;
  WriteLine write_;
  std::mutex mu_; // guards the output and the members below
  Status writeStatus_;
  // Calls accepted and not yet answered, by id, with the flag that stops them.
  std::multimap<std::string, std::shared_ptr<std::stop_source>> calls_;
  std::set<std::string> cancelled_;
  // Last: their threads are joined before the rest goes.
  workers::Pool local_;
  workers::Pool network_;
};

Status Server::serve(const ReadLine& read, const std::function<bool()>& readFailed,
                     const WriteLine& write) {
  Connection connection(*this, write);
  std::string line;
  errno = 0;
  for (Read got; (got = read(line)) != Read::End;) {
    if (got == Read::TooLong) {
      connection.HandleTooLong(limits_.lineBytes);
    } else {
      connection.HandleLine(line);
    }
    errno = 0;
  }
  const bool failed = readFailed();
  const int readErrno = errno;
  auto written = connection.Finish();
  if (failed) {
    return Fail(SystemError("read", "standard input", readErrno != 0 ? readErrno : EIO));
  }
  return written;
}

} // namespace rillo::mcpserver
