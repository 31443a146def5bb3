#include "jsonrpc.hpp"

#include <algorithm>
#include <iterator>

namespace rillo::mcpserver {

namespace {

Json envelope(const Json& id) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["id"] = id;
  return message;
}

std::string levelList() {
  std::string text;
  for (auto level : kLogLevels) {
    text += (text.empty() ? "" : ", ") + std::string(level);
  }
  return text;
}

} // namespace

tl::unexpected<RpcError> rpcError(int code, std::string message, Json data) {
  return tl::unexpected<RpcError>(RpcError{code, std::move(message), std::move(data)});
}

Json replyMessage(const Json& id, const Reply& reply) {
  Json message = envelope(id);
  if (reply) {
    message["result"] = *reply;
  } else {
    Json error = Json::object();
    error["code"] = reply.error().code;
    error["message"] = reply.error().message;
    if (!reply.error().data.is_null()) {
      error["data"] = reply.error().data;
    }
    message["error"] = std::move(error);
  }
  return message;
}

bool isId(const Json& id) {
  return id.is_string() || id.is_number();
}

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

tl::expected<Context, RpcError> readContext(const std::string& method, const Json& params) {
  Context context;
  const Json* meta = member(params, "_meta");
  const Json noMeta;
  const Json& given = meta != nullptr ? *meta : noMeta;
  if (const Json* token = member(given, "progressToken");
      token != nullptr && (token->is_string() || token->is_number_integer())) {
    context.progressToken = *token;
  }
  const Json* version = member(given, kVersionKey);
  if (version == nullptr && method != "server/discover") {
    return context;
  }
  context.modern = true;
  if (version == nullptr || !version->is_string()) {
    return rpcError(kInvalidParams, std::string("Invalid params: \"_meta\" must name the protocol "
                                                "version in ") +
                                        kVersionKey);
  }
  const std::string requested = version->get<std::string>();
  if (std::find(std::begin(kModernVersions), std::end(kModernVersions), requested) ==
      std::end(kModernVersions)) {
    Json supported = Json::array();
    for (auto known : kModernVersions) {
      supported.push_back(std::string(known));
    }
    Json data = Json::object();
    data["supported"] = std::move(supported);
    data["requested"] = requested;
    return rpcError(kUnsupportedProtocolVersion, "Unsupported protocol version", std::move(data));
  }
  if (const Json* capabilities = member(given, kCapabilitiesKey);
      capabilities == nullptr || !capabilities->is_object()) {
    return rpcError(kInvalidParams, std::string("Invalid params: \"_meta\" must carry the client "
                                                "capabilities as an object in ") +
                                        kCapabilitiesKey);
  }
  if (const Json* level = member(given, kLogLevelKey); level != nullptr) {
    const auto* found = level->is_string() ? std::find(std::begin(kLogLevels), std::end(kLogLevels),
                                                       level->get<std::string>())
                                           : std::end(kLogLevels);
    if (found == std::end(kLogLevels)) {
      return rpcError(kInvalidParams, std::string("Invalid params: ") + kLogLevelKey +
                                          " must be one of " + levelList());
    }
    context.level = static_cast<std::size_t>(found - std::begin(kLogLevels));
  }
  return context;
}

Json notification(const char* method, Json params) {
  Json message = Json::object();
  message["jsonrpc"] = "2.0";
  message["method"] = method;
  message["params"] = std::move(params);
  return message;
}

} // namespace rillo::mcpserver
