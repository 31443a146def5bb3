/*
 * Runs an HTTP or HTTPS server on loopback that plays several AI model APIs for tests. An accept
 * thread gives each connection its own thread, which parses requests off a keep-alive stream,
 * records them, and answers with the next scripted reply or, when none fits, a built-in one in the
 * format the path calls for. Replies can be delayed, streamed, padded or cut off. The reply queue,
 * request log, open sockets and stop flag are shared under one mutex. Shutdown ends accepting
 * first, then breaks the open sockets, then joins the threads. A scoped helper points the
 * providers' base URL variables at the server.
 */
#include "provider_server.hpp"

#include "test_ca.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace rillo::testing {

namespace {

using nlohmann::json;

// 1 MiB. It is tested before each refill, so a buffer may pass it by up to one read before the
// connection is dropped.
constexpr std::size_t kMaxHead = 1 << 20;
// 64 MiB. A larger Content-Length closes the connection without reading the body or answering.
constexpr std::size_t kMaxBody = 64 << 20;

// The size test comes first because std::equal reads b for the full length of a. The casts keep
// negative char values away from std::tolower, where they are undefined.
bool equalFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A header value without the blanks after the colon; trailing blanks are kept
// so that tests see exactly what the client sent.
std::string valueAfterColon(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  return std::string(text);
}

// Returns 0 to 15, or -1 for a character that is no hex digit, which percentDecode uses as its
// validity test.
int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Turns "a%2Fb" into "a/b": '2' and 'F' give 2 * 16 + 15 = 47, the slash. A '%' without two hex
// digits after it is kept as it stands, so "50%" comes back unchanged. '+' is not turned into a
// blank.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

const char* reason(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 204:
    return "No Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 429:
    return "Too Many Requests";
  case 500:
    return "Internal Server Error";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  case 529:
    return "Overloaded";
  default:
    return "Status";
  }
}

// Sets only status and body; the content type is left out because responseHead adds the JSON one
// when no header names it.
ScriptedReply jsonReply(int status, const json& body) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

// Parses with exceptions off, so a malformed body gives a discarded value that is no object. That
// case, a missing "model" and a "model" that is no string all yield "".
std::string modelOf(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_object() && parsed.contains("model") && parsed["model"].is_string()) {
    return parsed["model"].get<std::string>();
  }
  return "";
}

} // namespace

// ---- RecordedRequest --------------------------------------------------------

std::string RecordedRequest::Header(std::string_view name) const {
  // The first match wins when a name is repeated. A missing header and an empty one both give "",
  // and HasHeader tells them apart.
  for (const auto& [key, value] : headers) {
    if (equalFoldASCII(key, name)) {
      return value;
    }
  }
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& field) { return equalFoldASCII(field.first, name); });
}

std::string RecordedRequest::Path() const {
  // Without a '?' find returns npos and substr keeps the whole target.
  return target.substr(0, target.find('?'));
}

// ---- Default replies --------------------------------------------------------

std::string ProviderServer::DraftText(std::string_view model) {
  // Depends on the model name alone, so a test can work out the expected draft by calling this
  // itself.
  return "Test draft from " + std::string(model) + ".";
}

namespace {

// Each piece keeps its trailing blank, so joining the pieces gives the text back: "Test draft from
// m." becomes "Test ", "draft ", "from " and "m.". An empty text gives no pieces.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t space = text.find(' ', at);
    std::size_t end = space == std::string::npos ? text.size() : space + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

std::string event(const json& data) {
  return "data: " + data.dump() + "\n\n";
}

// Repeats the object's "type" as the event name, so data must hold a string under that key.
std::string namedEvent(const json& data) {
  return "event: " + data["type"].get<std::string>() + "\n" + event(data);
}

// A body that is not a JSON object, or has no "stream" member, counts as a plain request.
bool asksForStream(const RecordedRequest& request) {
  json parsed = json::parse(request.body, nullptr, false);
  return parsed.is_object() && parsed.value("stream", false) == true;
}

} // namespace

// Builds the whole event sequence for one answer in the chosen wire format, with one text event
// per piece, then gives every event the same delay. In the first two formats the framing events
// are present even when pieces is empty; the Gemini format then yields no events, because its end
// mark travels on the last piece.
std::vector<StreamPart> ProviderServer::StreamOf(StreamFormat format,
                                                 const std::vector<std::string>& pieces,
                                                 std::chrono::milliseconds delay) {
  std::vector<std::string> events;
  switch (format) {
  case StreamFormat::ChatCompletions: {
    const json chunk = {{"id", "chatcmpl-1"},
                        {"object", "chat.completion.chunk"},
                        {"created", 1741569952},
                        {"model", "m"}};
    // The opening chunk carries the role and an empty text; the chunks that follow carry only
    // content.
    json first = chunk;
    first["choices"] = json::array({{{"index", 0},
                                     {"delta", {{"role", "assistant"}, {"content", ""}}},
                                     {"finish_reason", nullptr}}});
    events.push_back(event(first));
    for (const auto& piece : pieces) {
      json next = chunk;
      next["choices"] = json::array(
          {{{"index", 0}, {"delta", {{"content", piece}}}, {"finish_reason", nullptr}}});
      events.push_back(event(next));
    }
    json last = chunk;
    // The finish reason comes in a chunk of its own with an empty delta, after the last piece and
    // before the [DONE] line, which is not JSON.
    last["choices"] =
        json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}});
    events.push_back(event(last));
    events.push_back("data: [DONE]\n\n");
    break;
  }
  case StreamFormat::AnthropicMessages:
    events.push_back(namedEvent({{"type", "message_start"},
                                 {"message",
                                  {{"id", "msg_1"},
                                   {"type", "message"},
                                   {"role", "assistant"},
                                   {"content", json::array()},
                                   {"model", "m"},
                                   {"stop_reason", nullptr},
                                   {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}}));
    events.push_back(namedEvent({{"type", "content_block_start"},
                                 {"index", 0},
                                 {"content_block", {{"type", "text"}, {"text", ""}}}}));
    // A ping carries no text, so a client has to pass over it to read the answer correctly.
    events.push_back(namedEvent({{"type", "ping"}}));
    for (const auto& piece : pieces) {
      events.push_back(namedEvent({{"type", "content_block_delta"},
                                   {"index", 0},
                                   {"delta", {{"type", "text_delta"}, {"text", piece}}}}));
    }
    events.push_back(namedEvent({{"type", "content_block_stop"}, {"index", 0}}));
    events.push_back(
        namedEvent({{"type", "message_delta"},
                    {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                    {"usage", {{"output_tokens", 25}}}}));
    events.push_back(namedEvent({{"type", "message_stop"}}));
    break;
  case StreamFormat::Gemini:
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      json candidate = {
          {"content", {{"role", "model"}, {"parts", json::array({{{"text", pieces[i]}}})}}},
          {"index", 0}};
      // There is no closing event in this format, so the finish reason goes on the last piece.
      if (i + 1 == pieces.size()) {
        candidate["finishReason"] = "STOP";
      }
      // Gemini ends its events with CRLF pairs.
      events.push_back("data: " + json{{"candidates", json::array({candidate})}}.dump() +
                       "\r\n\r\n");
    }
    break;
  }
  std::vector<StreamPart> parts;
  for (auto& text : events) {
    parts.push_back({delay, std::move(text)});
  }
  return parts;
}

// Cuts a recorded stream after each blank line and leaves the separator on the part before it, so
// the joined parts equal the input byte for byte. "a\n\nb" gives "a\n\n" and "b"; a tail without a
// separator becomes the last part.
std::vector<StreamPart> ProviderServer::PartsOf(std::string_view recorded,
                                                std::chrono::milliseconds delay) {
  std::vector<StreamPart> parts;
  std::size_t at = 0;
  while (at < recorded.size()) {
    std::size_t end = recorded.size();
    for (std::string_view separator : {"\r\n\r\n", "\n\n"}) {
      if (std::size_t found = recorded.find(separator, at); found != std::string_view::npos) {
        // Takes whichever separator ends first, so a recording may mix LF and CRLF events.
        end = std::min(end, found + separator.size());
      }
    }
    parts.push_back({delay, std::string(recorded.substr(at, end - at))});
    at = end;
  }
  return parts;
}

// Picks the answer from method, path and, for two of the formats, the body's "stream" flag. The
// order of the tests matters, since some paths match more than one of them. It takes no lock,
// which lets nextReply call it while holding the mutex.
ScriptedReply ProviderServer::DefaultReply(const RecordedRequest& request) {
  const std::string path = request.Path();
  constexpr std::string_view kGooglePrefix = "/v1beta/models/";
  constexpr std::string_view kGoogleSuffix = ":generateContent";
  constexpr std::string_view kGoogleStreamSuffix = ":streamGenerateContent";
  // Has to come before the plain replies below, which match the same paths without looking at the
  // flag.
  if (request.method == "POST" && asksForStream(request) &&
      (endsWith(path, "/chat/completions") || endsWith(path, "/v1/messages"))) {
    ScriptedReply reply;
    reply.stream = StreamOf(endsWith(path, "/v1/messages") ? StreamFormat::AnthropicMessages
                                                           : StreamFormat::ChatCompletions,
                            wordsOf(DraftText(modelOf(request.body))));
    return reply;
  }
  // Here the path, not the body, asks for a stream.
  if (auto at = path.find(kGooglePrefix);
      request.method == "POST" && at != std::string::npos && endsWith(path, kGoogleStreamSuffix)) {
    std::string segment = path.substr(at + kGooglePrefix.size());
    // The prefix ends in '/' and the suffix starts with ':', so they cannot overlap and the
    // subtraction cannot go below zero. From "gemini-x:streamGenerateContent" this leaves
    // "gemini-x".
    segment.resize(segment.size() - kGoogleStreamSuffix.size());
    ScriptedReply reply;
    reply.stream = StreamOf(StreamFormat::Gemini, wordsOf(DraftText(percentDecode(segment))));
    return reply;
  }
  if (request.method == "POST" && endsWith(path, "/chat/completions")) {
    std::string model = modelOf(request.body);
    return jsonReply(
        200, {{"id", "chatcmpl-1"},
              {"object", "chat.completion"},
              {"created", 1741569952},
              {"model", model},
              {"choices",
               json::array(
                   {{{"index", 0},
                     {"message",
                      {{"role", "assistant"}, {"content", DraftText(model)}, {"refusal", nullptr}}},
                     {"finish_reason", "stop"}}})},
              {"usage", {{"prompt_tokens", 19}, {"completion_tokens", 10}, {"total_tokens", 29}}}});
  }
  if (request.method == "POST" && endsWith(path, "/v1/messages")) {
    std::string model = modelOf(request.body);
    return jsonReply(200,
                     {{"id", "msg_1"},
                      {"type", "message"},
                      {"role", "assistant"},
                      {"model", model},
                      {"content", json::array({{{"type", "text"}, {"text", DraftText(model)}}})},
                      {"stop_reason", "end_turn"},
                      {"usage", {{"input_tokens", 10}, {"output_tokens", 25}}}});
  }
  if (auto at = path.find(kGooglePrefix);
      request.method == "POST" && at != std::string::npos && endsWith(path, kGoogleSuffix)) {
    std::string segment = path.substr(at + kGooglePrefix.size());
    segment.resize(segment.size() - kGoogleSuffix.size());
    // The model name is part of the path here, so escapes in it must be undone before it goes into
    // the draft.
    std::string model = percentDecode(segment);
    return jsonReply(
        200, {{"candidates",
               json::array(
                   {{{"content",
                      {{"role", "model"}, {"parts", json::array({{{"text", DraftText(model)}}})}}},
                     {"finishReason", "STOP"},
                     {"index", 0}}})},
              {"usageMetadata",
               {{"promptTokenCount", 5}, {"candidatesTokenCount", 3}, {"totalTokenCount", 8}}}});
  }
  // The listings name two models each; Google's second one cannot draft.
  if (request.method == "GET" && endsWith(path, "/v1beta/models")) {
    return jsonReply(
        200, {{"models",
               json::array({{{"name", "models/gemini-local"},
                             {"displayName", "Gemini Local"},
                             {"supportedGenerationMethods",
                              json::array({"generateContent", "countTokens"})}},
                            {{"name", "models/embedding-local"},
                             {"displayName", "Embedding Local"},
                             {"supportedGenerationMethods", json::array({"embedContent"})}}})}});
  }
  // Stays below the "/v1beta/models" test, because that path ends in "/models" too and would get
  // the wrong listing.
  if (request.method == "GET" && endsWith(path, "/models")) {
    // Two listing formats share this path; the presence of the key header decides, whatever its
    // value.
    if (request.HasHeader("x-api-key")) {
      return jsonReply(200, {{"data", json::array({{{"type", "model"},
                                                    {"id", "claude-local-1"},
                                                    {"display_name", "Claude Local 1"},
                                                    {"created_at", "2026-01-01T00:00:00Z"}},
                                                   {{"type", "model"},
                                                    {"id", "claude-local-2"},
                                                    {"display_name", "Claude Local 2"},
                                                    {"created_at", "2026-01-02T00:00:00Z"}}})},
                             {"has_more", false},
                             {"first_id", "claude-local-1"},
                             {"last_id", "claude-local-2"}});
    }
    return jsonReply(200, {{"object", "list"},
                           {"data", json::array({{{"id", "local-small"},
                                                  {"object", "model"},
                                                  {"created", 1741569952},
                                                  {"owned_by", "local"}},
                                                 {{"id", "local-large"},
                                                  {"object", "model"},
                                                  {"created", 1741569952},
                                                  {"owned_by", "local"}}})}});
  }
  // Names the method and path, so a client that built a wrong URL shows it in its own error.
  return jsonReply(404, {{"error",
                          {{"message", "no route for " + request.method + " " + path},
                           {"type", "not_found_error"}}}});
}

// ---- Streams ----------------------------------------------------------------

class ProviderServer::Stream {
public:
  // Owns neither handle: serve frees the SSL object and closes the descriptor after its last use
  // of the stream. A null ssl means plain TCP.
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Bytes read, 0 at the end of the stream or on an error.
  std::size_t Read(char* buffer, std::size_t size) {
    if (ssl_ != nullptr) {
      int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    for (;;) {
      ssize_t n = ::recv(fd_, buffer, size, 0);
      // A signal may interrupt recv before data arrives; that is no end of stream, so the call is
      // repeated.
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  }

  // Sends until nothing is left, since send may take only part of the data. False means the
  // connection failed, perhaps after some bytes went out, so the caller must give it up.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      std::size_t sent = 0;
      if (ssl_ != nullptr) {
        int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        if (n <= 0) {
          return false;
        }
        sent = static_cast<std::size_t>(n);
      } else {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a signal.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          return false;
        }
        sent = static_cast<std::size_t>(n);
      }
      data.remove_prefix(sent);
    }
    return true;
  }

  // Reads more bytes into `buffer`; false at the end of the stream.
  bool Fill(std::string& buffer) {
    // Appends what one read returns, up to 16 KiB; callers loop until the buffer holds what they
    // need.
    char chunk[16384];
    std::size_t n = Read(chunk, sizeof chunk);
    if (n == 0) {
      return false;
    }
    buffer.append(chunk, n);
    return true;
  }

private:
  int fd_;
  SSL* ssl_;
};

// Lives behind a unique_ptr in connections_, so its address stays the same while the serving
// thread uses it. The thread sets done as its last act, which tells the accept loop that a join
// will not wait long.
struct ProviderServer::Connection {
  int fd = -1;
  int id = 0;
  std::thread thread;
  std::atomic<bool> done{false};
};

namespace {

// What serve needs to read the body and decide on keep-alive, next to the request as it will be
// recorded. The body is filled in later.
struct Head {
  RecordedRequest request;
  bool close = false;
  bool chunked = false;
  bool expectContinue = false;
  std::size_t contentLength = 0;
};

// Expects the head without its closing blank line. A request line with fewer than two blanks gives
// nullopt, on which serve drops the connection.
std::optional<Head> parseHead(std::string_view text) {
  Head head;
  std::size_t lineEnd = text.find("\r\n");
  std::string_view requestLine = text.substr(0, lineEnd);
  std::size_t sp1 = requestLine.find(' ');
  // The method ends at the first blank and the version starts after the last. In "GET /a?b=1
  // HTTP/1.1" these are positions 3 and 10, so the target is the 6 characters from 4 on.
  std::size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) {
    return std::nullopt;
  }
  head.request.method = std::string(requestLine.substr(0, sp1));
  head.request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  std::string_view version = requestLine.substr(sp2 + 1);
  // HTTP/1.0 closes after one answer by default; later versions stay open unless a Connection
  // header says close.
  head.close = version == "HTTP/1.0";
  std::size_t at = lineEnd + 2;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(at, end - at);
    at = end + 2;
    std::size_t colon = line.find(':');
    // Lines without a colon are passed over rather than failing the request.
    if (colon == std::string_view::npos) {
      continue;
    }
    std::string name(line.substr(0, colon));
    std::string value = valueAfterColon(line.substr(colon + 1));
    // Trailing blanks are dropped only in this copy, which is used to read the fields below; the
    // recorded value keeps them. For a value of blanks alone, find_last_not_of gives npos, and
    // npos + 1 wraps to 0, an empty string.
    std::string bare = value.substr(0, value.find_last_not_of(" \t") + 1);
    if (equalFoldASCII(name, "content-length")) {
      head.contentLength = std::strtoull(bare.c_str(), nullptr, 10);
    } else if (equalFoldASCII(name, "transfer-encoding")) {
      head.chunked = bare.find("chunked") != std::string::npos;
    } else if (equalFoldASCII(name, "connection")) {
      // Once set, whether by the version or an earlier header, close stays set.
      head.close = head.close || equalFoldASCII(bare, "close");
    } else if (equalFoldASCII(name, "expect")) {
      head.expectContinue = equalFoldASCII(bare, "100-continue");
    }
    head.request.headers.emplace_back(std::move(name), std::move(value));
  }
  return head;
}

// Reads a chunked body from `buffer` (refilled from the stream as needed).
template <class Fill> std::optional<std::string> readChunked(std::string& buffer, Fill&& fill) {
  std::string body;
  for (;;) {
    std::size_t lineEnd;
    while ((lineEnd = buffer.find("\r\n")) == std::string::npos) {
      if (!fill()) {
        return std::nullopt;
      }
    }
    // Sizes are hexadecimal: "1a" means 26 bytes. Parsing stops at the first other character, so
    // an extension after ';' is ignored.
    std::size_t size = std::strtoull(buffer.substr(0, lineEnd).c_str(), nullptr, 16);
    buffer.erase(0, lineEnd + 2);
    if (size == 0) {
      // Trailers end with an empty line.
      while ((lineEnd = buffer.find("\r\n")) != 0) {
        if (lineEnd == std::string::npos) {
          if (!fill()) {
            return std::nullopt;
          }
          continue;
        }
        buffer.erase(0, lineEnd + 2);
      }
      buffer.erase(0, 2);
      return body;
    }
    // Waits for the chunk and its CRLF together, so that the erase below removes both.
    while (buffer.size() < size + 2) {
      if (!fill() || body.size() + size > kMaxBody) {
        return std::nullopt;
      }
    }
    body.append(buffer, 0, size);
    buffer.erase(0, size + 2);
  }
}

// With no length, the body follows in chunked transfer coding.
std::string responseHead(int status, const HeaderFields& extra, std::optional<std::size_t> length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  // JSON is the fallback type and is added only when the reply names none, so that a scripted type
  // is not sent twice.
  bool hasType = std::any_of(extra.begin(), extra.end(), [](const auto& field) {
    return equalFoldASCII(field.first, "content-type");
  });
  if (!hasType) {
    head += "Content-Type: application/json\r\n";
  }
  for (const auto& [name, value] : extra) {
    head += name + ": " + value + "\r\n";
  }
  head += length ? "Content-Length: " + std::to_string(*length) + "\r\n\r\n"
                 : std::string("Transfer-Encoding: chunked\r\n\r\n");
  return head;
}

char hexDigit(std::size_t value) {
  // The mask keeps the lowest four bits, so the caller can pass the whole remaining size.
  return "0123456789abcdef"[value & 0xf];
}

// Builds the digits from the lowest up, putting each in front: 300 gives c, then 2, then 1, so
// "12c". The loop body runs at least once, which makes 0 come out as "0".
std::string chunkSizeLine(std::size_t size) {
  std::string digits;
  do {
    digits.insert(digits.begin(), hexDigit(size));
    size >>= 4;
  } while (size > 0);
  return digits + "\r\n";
}

json requestToJson(const RecordedRequest& request) {
  json headers = json::object();
  json raw = json::array();
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A repeated header is joined with ", " under its lower-case name, as in "a, b", while
    // rawHeaders keeps each field's spelling, order and repetition.
    headers[lower] =
        headers.contains(lower) ? headers[lower].get<std::string>() + ", " + value : value;
    raw.push_back(json::array({name, value}));
  }
  return {{"method", request.method},
          {"path", request.target},
          {"headers", headers},
          {"rawHeaders", raw},
          {"body", request.body},
          {"connection", request.connection},
          {"clientClosed", request.clientClosed},
          {"partsSent", request.partsSent},
          {"partsSentAt", request.partsSentAt}};
}

// Turns one item of a control script into a reply. Missing members take defaults; a member of the
// wrong type throws, which answerControl reports as status 400.
ScriptedReply replyFromJson(const json& item) {
  if (!item.is_object()) {
    throw std::invalid_argument("each scripted reply must be a JSON object");
  }
  ScriptedReply reply;
  reply.status = item.value("status", 200);
  if (item.contains("body")) {
    const json& body = item["body"];
    // A string is sent as it is, null means no body, and other values are sent as their JSON text,
    // so a script can give a body as an object or as raw, even broken, text.
    reply.body = body.is_string() ? body.get<std::string>() : body.is_null() ? "" : body.dump();
  }
  if (item.contains("headers")) {
    for (const auto& [name, value] : item["headers"].items()) {
      reply.headers.emplace_back(name, value.get<std::string>());
    }
  }
  reply.delay = std::chrono::milliseconds(item.value("delayMs", 0));
  reply.closeMidBody = item.value("closeMidBody", false);
  reply.padding = item.value("padding", std::size_t{0});
  reply.chunked = item.value("chunked", false);
  const auto partDelay = std::chrono::milliseconds(item.value("partDelayMs", 0));
  if (item.contains("stream")) {
    for (const auto& part : item["stream"]) {
      if (part.is_string()) {
        reply.stream.push_back({partDelay, part.get<std::string>()});
      } else {
        // An object part may set its own delay and otherwise uses the shared one; "data" is
        // required, and at() throws without it.
        reply.stream.push_back({std::chrono::milliseconds(part.value("delayMs", partDelay.count())),
                                part.at("data").get<std::string>()});
      }
    }
  }
  reply.cutStream = item.value("cutStream", false);
  reply.method = item.value("method", std::string{});
  return reply;
}

} // namespace

// ---- Server -----------------------------------------------------------------

ProviderServer::ProviderServer(Options options) : options_(options) {
  // A client that gives up early must not kill the test process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  if (options_.transport == Transport::TLS) {
    TestCertificates certs = MakeTestCertificates();
    // mkdtemp writes the final name into this array, so it must be writable and no string literal
    // pointer.
    char dirTemplate[] = "/tmp/rillo-test-ca-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) {
      throw std::runtime_error("provider server: cannot make a folder for the test CA");
    }
    caDir_ = dirTemplate;
    caFile_ = caDir_ + "/ca.pem";
    // Clients need the CA as a file; the server's own certificate and key are loaded from memory
    // and stay off the disk.
    std::ofstream(caFile_) << certs.caPem;

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* certBio = BIO_new_mem_buf(certs.serverCertPem.data(), -1);
    BIO* keyBio = BIO_new_mem_buf(certs.serverKeyPem.data(), -1);
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The context takes its own references to the certificate and key, so the local ones are
    // released right after, on success and failure alike. The free calls accept null.
    bool ok = ctx != nullptr && cert != nullptr && key != nullptr &&
              SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(certBio);
    BIO_free(keyBio);
    if (!ok) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("provider server: cannot set up TLS");
    }
    // Lets SSL_read go on after a record that carries no application data. Read treats a result of
    // 0 or less as the end of the stream.
    SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
    tls_ = ctx;
  }

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Allows a fixed port to be bound again soon after an earlier server on it closed.
  int yes = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options_.port);
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    // Saved first, because the close calls in stop may change errno. stop is called here by hand,
    // since the destructor does not run for an object whose constructor throws.
    int err = errno;
    stop();
    throw std::runtime_error(std::string("provider server: cannot listen: ") + std::strerror(err));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // Read back from the socket, because with port 0 in the options the kernel has chosen one.
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ProviderServer::~ProviderServer() {
  stop();
}

std::string ProviderServer::Origin() const {
  return std::string(options_.transport == Transport::TLS ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_);
}

void ProviderServer::Queue(ScriptedReply reply) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(reply));
}

std::vector<RecordedRequest> ProviderServer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Drops replies still waiting as well as the log. A connection still being answered may hold an
// index into the old log, so users of that index check it against the size.
void ProviderServer::Reset() {
  std::lock_guard lock(mu_);
  queue_.clear();
  requests_.clear();
}

// Records the request and picks its reply under one lock, so the log and the queue advance
// together when connections run in parallel. recorded is the request's place in the log, used
// later to note what became of the exchange.
ScriptedReply ProviderServer::nextReply(const RecordedRequest& request, std::size_t& recorded) {
  std::lock_guard lock(mu_);
  recorded = requests_.size();
  requests_.push_back(request);
  if (queue_.empty() ||
      (!queue_.front().method.empty() && queue_.front().method != request.method)) {
    return DefaultReply(request);
  }
  ScriptedReply reply = std::move(queue_.front());
  queue_.pop_front();
  return reply;
}

void ProviderServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // Tested before accepting, so a stop wins over a connection that is already waiting.
    if (fds[1].revents != 0) {
      return;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Clears out finished connections at each new one, so their threads do not pile up. No lock is
    // needed: only this thread touches the list until stop has joined it.
    connections_.remove_if([](const std::unique_ptr<Connection>& c) {
      if (c->done) {
        c->thread.join();
        return true;
      }
      return false;
    });
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    {
      std::lock_guard lock(mu_);
      // Registered before the thread starts, so stop can find the socket and serve's erase cannot
      // come before this insert.
      openFds_.insert(fd);
      connection->id = ++accepted_;
    }
    // Moving the unique_ptr into the list does not move the Connection, so this pointer stays
    // valid for the thread.
    Connection* raw = connection.get();
    connection->thread = std::thread([this, raw] { serve(raw); });
    connections_.push_back(std::move(connection));
  }
}

// Handles one connection from handshake to close. The buffer outlives each round of the loop,
// because a read may bring in the start of the next request along with the current one. A request
// that cannot be read in full ends the connection without an answer or a record.
void ProviderServer::serve(Connection* connection) {
  SSL* ssl = nullptr;
  bool ready = true;
  if (tls_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(ssl, connection->fd);
    // The handshake runs on this thread, so a slow client does not keep others from being
    // accepted.
    ready = SSL_accept(ssl) == 1;
    ERR_clear_error();
  }
  Stream stream(connection->fd, ssl);
  std::string buffer;
  while (ready) {
    std::size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > kMaxHead || !stream.Fill(buffer)) {
        ready = false;
        break;
      }
    }
    if (!ready) {
      break;
    }
    auto head = parseHead(std::string_view(buffer).substr(0, headEnd));
    // Drops the head and its four-byte blank-line mark; what is left begins with the body.
    buffer.erase(0, headEnd + 4);
    if (!head) {
      break;
    }
    head->request.connection = connection->id;
    // Must go out before the body is read, because such a client holds the body back until it sees
    // this line.
    if (head->expectContinue && !stream.Write("HTTP/1.1 100 Continue\r\n\r\n")) {
      break;
    }
    if (head->chunked) {
      auto body = readChunked(buffer, [&] { return stream.Fill(buffer); });
      if (!body) {
        break;
      }
      head->request.body = std::move(*body);
    } else {
      if (head->contentLength > kMaxBody) {
        break;
      }
      // Stops when enough bytes are there or the stream ends; the test after it tells the two
      // apart.
      while (buffer.size() < head->contentLength && stream.Fill(buffer)) {
      }
      if (buffer.size() < head->contentLength) {
        break;
      }
      head->request.body = buffer.substr(0, head->contentLength);
      buffer.erase(0, head->contentLength);
    }
    // Control requests skip answer, so they are neither recorded nor given a scripted reply. This
    // happens only when the option is on; otherwise "/__" paths are treated like others.
    bool keepOpen = options_.controlRoutes && head->request.target.rfind("/__", 0) == 0
                        ? answerControl(stream, head->request)
                        : answer(stream, connection->fd, head->request);
    if (!keepOpen || head->close) {
      break;
    }
  }
  if (ssl != nullptr) {
    SSL_free(ssl);
  }
  {
    std::lock_guard lock(mu_);
    // Erased and closed under one lock. The kernel may reuse the number as soon as it is closed,
    // and stop must not shut down a socket that belongs to something else.
    openFds_.erase(connection->fd);
    ::close(connection->fd);
  }
  // Comes after the last use of the connection's data, since the accept loop may join and delete
  // it from here on.
  connection->done = true;
}

// True when the delay has run out and the reply may be sent; false when the server is stopping or
// the client has gone, and only the second is noted in the log.
bool ProviderServer::waitBeforeReply(int fd, std::chrono::milliseconds delay,
                                     std::size_t recorded) {
  // A fixed end point, so the slices and the time between them do not add up to a longer wait.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (stopping_) {
        return false;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return true;
    }
    // A short slice, so that a stopping server is not held up.
    pollfd watch{fd, POLLRDHUP, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    // Only the peer's hang-up is asked for, not readable data, so a client that sends its next
    // request early does not end the wait.
    if (ready > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      markClosed(recorded);
      return false;
    }
  }
}

void ProviderServer::markClosed(std::size_t recorded) {
  std::lock_guard lock(mu_);
  // The log may have been cleared by Reset since the request was recorded.
  if (recorded < requests_.size()) {
    requests_[recorded].clientClosed = true;
  }
}

// Sends each part as one chunk after its delay, so a client can observe the parts arriving one by
// one. Returns true only when the closing chunk was written, which leaves the connection usable.
bool ProviderServer::writeEvents(Stream& stream, int fd, const ScriptedReply& reply,
                                 std::size_t recorded) {
  HeaderFields headers = reply.headers;
  // Only successful replies default to the event stream type; an error status gets the JSON
  // default from responseHead.
  if (reply.status >= 200 && reply.status <= 299 &&
      std::none_of(headers.begin(), headers.end(),
                   [](const auto& field) { return equalFoldASCII(field.first, "content-type"); })) {
    headers.emplace_back("Content-Type", "text/event-stream");
  }
  if (!stream.Write(responseHead(reply.status, headers, std::nullopt))) {
    return false;
  }
  for (const auto& part : reply.stream) {
    if (part.delay.count() > 0 && !waitBeforeReply(fd, part.delay, recorded)) {
      return false;
    }
    // An empty part only waits. Writing it would give a chunk of size 0, which ends the body.
    if (!part.bytes.empty() &&
        !stream.Write(chunkSizeLine(part.bytes.size()) + part.bytes + "\r\n")) {
      markClosed(recorded);
      return false;
    }
    // Wall-clock time, in milliseconds since the epoch, so that another process can compare it
    // with its own. It is taken before the lock, so waiting for the mutex does not shift it.
    const auto written = std::chrono::duration<double, std::milli>(
        std::chrono::system_clock::now().time_since_epoch());
    std::lock_guard lock(mu_);
    if (recorded < requests_.size()) {
      ++requests_[recorded].partsSent;
      requests_[recorded].partsSentAt.push_back(written.count());
    }
  }
  // A cut stream leaves out the closing chunk and returns false, so the client sees the connection
  // end inside the body.
  return !reply.cutStream && stream.Write("0\r\n\r\n");
}

// Returns whether the connection may carry another request. The kinds of reply are tested in a
// fixed order: a body cut short wins over a stream, and a stream wins over padding and chunked.
bool ProviderServer::answer(Stream& stream, int fd, const RecordedRequest& request) {
  std::size_t recorded = 0;
  ScriptedReply reply = nextReply(request, recorded);
  if (reply.delay.count() > 0 && !waitBeforeReply(fd, reply.delay, recorded)) {
    return false;
  }
  if (reply.closeMidBody) {
    std::string body = reply.body.empty() ? DefaultReply(request).body : reply.body;
    // Content-Length gives the full size while half is sent, rounded down: 10 bytes announced, 5
    // sent. Returning false then closes the connection.
    stream.Write(responseHead(reply.status, reply.headers, body.size()) +
                 body.substr(0, body.size() / 2));
    return false;
  }
  if (!reply.stream.empty()) {
    return writeEvents(stream, fd, reply, recorded);
  }
  if (reply.padding > 0 || reply.chunked) {
    return writeStreamed(stream, reply);
  }
  return stream.Write(responseHead(reply.status, reply.headers, reply.body.size()) + reply.body);
}

// Sends the body followed by blanks, which leave a JSON body valid while making it as large as the
// test wants. The blanks are produced piece by piece, so the padding never has to fit in memory at
// once.
bool ProviderServer::writeStreamed(Stream& stream, const ScriptedReply& reply) {
  const std::size_t total = reply.body.size() + reply.padding;
  const std::string spaces(64 * 1024, ' ');
  // Hides the framing from the code below: bytes go out as they are under Content-Length, or
  // wrapped as one chunk. A chunked piece must not be empty, as that would end the body.
  auto piece = [&](std::string_view bytes) {
    if (!reply.chunked) {
      return stream.Write(bytes);
    }
    return stream.Write(chunkSizeLine(bytes.size())) && stream.Write(bytes) && stream.Write("\r\n");
  };
  if (!stream.Write(responseHead(reply.status, reply.headers,
                                 reply.chunked ? std::nullopt : std::optional(total)))) {
    return false;
  }
  if (!reply.body.empty() && !piece(reply.body)) {
    return false; // the client stopped reading
  }
  // Padding of 150000 goes out as 65536, 65536 and 18928 blanks. With no padding the loop does not
  // run.
  for (std::size_t left = reply.padding; left > 0;) {
    const std::size_t size = std::min(left, spaces.size());
    if (!piece(std::string_view(spaces).substr(0, size))) {
      return false;
    }
    left -= size;
  }
  return !reply.chunked || stream.Write("0\r\n\r\n");
}

// Lets a test in another process script the server over HTTP. What goes wrong while reading a
// script becomes a 400 answer, so the connection goes on.
bool ProviderServer::answerControl(Stream& stream, const RecordedRequest& request) {
  ScriptedReply reply;
  const std::string path = request.Path();
  try {
    if (request.method == "POST" && path == "/__script") {
      json items = json::parse(request.body);
      if (!items.is_array()) {
        // A single object is accepted as a list of one.
        items = json::array({items});
      }
      // All items are converted before the first is queued, so a bad item in a list leaves the
      // queue as it was.
      std::vector<ScriptedReply> replies;
      for (const auto& item : items) {
        replies.push_back(replyFromJson(item));
      }
      for (auto& item : replies) {
        Queue(std::move(item));
      }
      // Moving the items out leaves the vector's size unchanged, so the count is still right.
      reply = jsonReply(200, {{"queued", replies.size()}});
    } else if (request.method == "GET" && path == "/__requests") {
      json list = json::array();
      for (const auto& recorded : Requests()) {
        list.push_back(requestToJson(recorded));
      }
      reply = jsonReply(200, list);
    } else if (request.method == "POST" && path == "/__reset") {
      Reset();
      reply = jsonReply(200, {{"ok", true}});
    } else {
      reply = jsonReply(404, {{"error", "no control route " + request.method + " " + path}});
    }
  } catch (const std::exception& e) {
    reply = jsonReply(400, {{"error", std::string("bad script: ") + e.what()}});
  }
  return stream.Write(responseHead(reply.status, reply.headers, reply.body.size()) + reply.body);
}

// Also runs from a constructor that failed halfway, so each step copes with what was not set up. A
// second call returns at the flag.
void ProviderServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      return;
    }
    stopping_ = true;
  }
  stopped_.notify_all();
  // The byte makes the pipe readable, which ends the accept loop's wait without limit.
  if (wakeFds_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFds_[1], &byte, 1);
  }
  if (acceptThread_.joinable()) {
    // Until this thread has ended, it could still add connections that the steps below would miss.
    acceptThread_.join();
  }
  {
    std::lock_guard lock(mu_);
    // Shutting the sockets down wakes threads blocked in a read or write. The descriptors stay
    // open here, since each thread closes its own.
    for (int fd : openFds_) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  for (auto& connection : connections_) {
    // Joined without the mutex, because the threads need it to take their sockets out of openFds_.
    connection->thread.join();
  }
  connections_.clear();
  for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  // Freed after the joins, when no connection uses the context any more; null is accepted.
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
  tls_ = nullptr;
  if (!caDir_.empty()) {
    std::error_code ec;
    // The error code overload does not throw, which matters because this runs from the destructor.
    std::filesystem::remove_all(caDir_, ec);
  }
}

// ---- Base URLs --------------------------------------------------------------

namespace {
constexpr std::string_view kProviderIDs[] = {"openai", "anthropic", "xai",      "google",
                                             "kimi",   "qwen",      "deepseek", "custom"};

// "xai" gives "TESSALY_RILLO_XAI_BASE_URL".
std::string variableFor(std::string_view id) {
  std::string name = "TESSALY_RILLO_";
  for (char c : id) {
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return name + "_BASE_URL";
}
} // namespace

// The part of the base URL after the origin. Providers not named here, such as google and
// anthropic, get "", so their base URL is the bare origin.
std::string ScopedProviderBaseURLs::ProviderPath(std::string_view providerID) {
  if (providerID == "openai" || providerID == "xai" || providerID == "kimi" ||
      providerID == "custom") {
    return "/v1";
  }
  if (providerID == "qwen") {
    return "/compatible-mode/v1";
  }
  return "";
}

ScopedProviderBaseURLs::ScopedProviderBaseURLs(const ProviderServer& server)
    : ScopedProviderBaseURLs(server.Origin()) {}

ScopedProviderBaseURLs::ScopedProviderBaseURLs(const std::string& origin) {
  for (std::string_view id : kProviderIDs) {
    std::string name = variableFor(id);
    const char* old = std::getenv(name.c_str());
    // Copied before setenv changes the variable. nullopt records that it was unset, so the
    // destructor removes it again instead of leaving it empty.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), (origin + ProviderPath(id)).c_str(), 1);
  }
}

ScopedProviderBaseURLs::~ScopedProviderBaseURLs() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

} // namespace rillo::testing
