#pragma once
// The JSON-RPC 2.0 messages of the agent server: replies with their errors,
// notifications, request ids, and what a request's "_meta" asks of it.

#include "jsonio/jsonio.hpp"
#include "protocol.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace rillo::mcpserver {

using jsonio::Json;

inline constexpr std::string_view kLogLevels[] = {"debug", "info",     "notice", "warning",
                                                  "error", "critical", "alert",  "emergency"};
inline constexpr std::size_t kInfoLevel = 1;

struct RpcError {
  int code;
  std::string message;
  Json data; // null when there is none
};
using Reply = tl::expected<Json, RpcError>;

tl::unexpected<RpcError> rpcError(int code, std::string message, Json data = nullptr);

inline constexpr const char* kVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr const char* kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr const char* kLogLevelKey = "io.modelcontextprotocol/logLevel";
inline constexpr const char* kServerInfoKey = "io.modelcontextprotocol/serverInfo";

// The answer to request `id`: its result or its error.
Json replyMessage(const Json& id, const Reply& reply);

// MCP ids are strings or numbers; null and structured values are not ids.
bool isId(const Json& id);

// The key under which a request id is remembered ("1" and 1 differ).
std::string idKey(const Json& id);

// The member `key` of an object; none for a non-object or a missing member.
const Json* member(const Json& object, const char* key);

// What a request's "_meta" asks of the server.
struct Context {
  bool modern = false;
  Json progressToken;               // null when no progress was asked for
  std::optional<std::size_t> level; // modern only: index in kLogLevels
};

// The era and the wishes of a request, or why its "_meta" is refused. Only a
// request that names a protocol version in "_meta" (or asks server/discover,
// which exists only there) is held to the modern rules.
tl::expected<Context, RpcError> readContext(const std::string& method, const Json& params);

// A message that expects no answer.
Json notification(const char* method, Json params);

} // namespace rillo::mcpserver
