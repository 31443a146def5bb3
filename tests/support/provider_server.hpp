#pragma once
// A local model-provider server for tests. It listens on 127.0.0.1 (a free port
// unless one is given), speaks HTTP/1.1 with keep-alive, optionally over TLS
// with a certificate from a CA made at start, records every request (method,
// target, headers as sent, body) and answers from a script: queued replies
// first, in order, then a successful reply in the wire format that the request
// path names (Chat Completions, Anthropic Messages, Gemini generateContent, or
// one of the three model listings). A draft request that asks for a stream
// ("stream": true, or Gemini's streamGenerateContent) is answered by default
// with the draft text in server-sent events of that format, a few words apiece.
//
// With control routes on (the standalone program), the server also answers:
//   POST /__script    queue replies: one JSON object or a list of them, each
//                     {status, body (a string, or JSON sent compact), headers
//                     (object), delayMs, closeMidBody, padding, chunked,
//                     stream (a list of event texts, or of {delayMs, data}),
//                     partDelayMs (before each part without its own delay),
//                     cutStream (close before the end of the stream),
//                     method (only a request with this method takes it)}
//   GET  /__requests  the recorded requests as a JSON list (with clientClosed
//                     true for one whose client hung up while it was delayed)
//   POST /__reset     forget queued replies and recorded requests
// Control requests are not recorded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace rillo::testing {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;   // path and query, exactly as sent
  HeaderFields headers; // names and values as sent, in order
  std::string body;
  int connection = 0;        // which connection it came on, counted from 1 in order of acceptance
  bool clientClosed = false; // the client closed the connection before the reply went out
  // Streams: how many parts went out before the end or the client's close.
  std::size_t partsSent = 0;
  // When each of them had been written, in milliseconds since the Unix epoch
  // (with fractions): the page's clock on the same computer reads the same.
  std::vector<double> partsSentAt;

  // The first header of that name (any letter case); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The target without its query.
  std::string Path() const;
};

// One piece of a streamed reply, sent after its delay.
struct StreamPart {
  std::chrono::milliseconds delay{0};
  std::string bytes;
};

// The three streaming wire formats.
enum class StreamFormat { ChatCompletions, AnthropicMessages, Gemini };

struct ScriptedReply {
  int status = 200;
  std::string body;
  HeaderFields headers; // added to the reply; "Content-Type" defaults to application/json
  std::chrono::milliseconds delay{0}; // wait before answering
  bool closeMidBody = false;          // announce the whole body, send half of it, close
  // Spaces sent after `body`, in pieces, so that a large reply is never held
  // whole in memory; counted in the declared length.
  std::size_t padding = 0;
  bool chunked = false; // chunked transfer coding: no length is declared
  // When not empty, the body: these parts in chunked coding as text/event-stream,
  // each flushed after its delay (a client closing meanwhile is recorded).
  std::vector<StreamPart> stream{};
  bool cutStream = false; // close after the parts without ending the body
  // When set, only a request with this method takes the reply; others (the
  // window's periodic provider check, say) get the default one meanwhile.
  std::string method{};
};

// A reply of `status` with `body`, and a redirect to `location`.
inline ScriptedReply Reply(int status, std::string body) {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline ScriptedReply Redirect(int status, const std::string& location) {
  ScriptedReply r;
  r.status = status;
  r.headers = {{"Location", location}};
  return r;
}

class ProviderServer {
public:
  enum class Transport { Plain, TLS };
  struct Options {
    Transport transport = Transport::Plain;
    bool controlRoutes = false;
    std::uint16_t port = 0; // 0: a free port
  };

  // Starts listening; throws std::runtime_error when it cannot.
  explicit ProviderServer(Options options);
  ProviderServer() : ProviderServer(Options{}) {}
  ~ProviderServer();
  ProviderServer(const ProviderServer&) = delete;
  ProviderServer& operator=(const ProviderServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string Origin() const;
  // The PEM file of the CA that signed the server's certificate (TLS only);
  // removed when the server stops.
  const std::string& CAFile() const { return caFile_; }

  // The next request (not yet answered) gets the first queued reply.
  void Queue(ScriptedReply reply);
  std::vector<RecordedRequest> Requests() const;
  void Reset();

  // The successful reply that a request gets when nothing is queued.
  static ScriptedReply DefaultReply(const RecordedRequest& request);
  // The draft text of default replies: "Test draft from <model>."
  static std::string DraftText(std::string_view model);
  // A whole successful stream of `pieces` of draft text in `format`, one event
  // per piece, after the format's opening events and before its closing ones.
  static std::vector<StreamPart> StreamOf(StreamFormat format,
                                          const std::vector<std::string>& pieces,
                                          std::chrono::milliseconds delay = {});
  // A recorded stream (events separated by blank lines) cut into one part per
  // event, each after `delay`.
  static std::vector<StreamPart> PartsOf(std::string_view recorded,
                                         std::chrono::milliseconds delay = {});

private:
  struct Connection;
  class Stream;

  void acceptLoop();
  void serve(Connection* connection);
  bool answer(Stream& stream, int fd, const RecordedRequest& request);
  // Waits out a reply's delay; false when the server stops or the client closes.
  bool waitBeforeReply(int fd, std::chrono::milliseconds delay, std::size_t recorded);
  bool answerControl(Stream& stream, const RecordedRequest& request);
  bool writeStreamed(Stream& stream, const ScriptedReply& reply);
  bool writeEvents(Stream& stream, int fd, const ScriptedReply& reply, std::size_t recorded);
  void markClosed(std::size_t recorded);
  ScriptedReply nextReply(const RecordedRequest& request, std::size_t& recorded);
  void stop();

  Options options_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};
  void* tls_ = nullptr; // SSL_CTX
  std::string caDir_;
  std::string caFile_;

  mutable std::mutex mu_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::deque<ScriptedReply> queue_;
  std::vector<RecordedRequest> requests_;
  std::set<int> openFds_;
  int accepted_ = 0;

  std::thread acceptThread_;
  std::list<std::unique_ptr<Connection>> connections_; // accept thread only
};

// Points every provider's base URL (TESSALY_RILLO_<ID>_BASE_URL) at the server,
// with each provider's own path (/v1, /compatible-mode/v1, or none), for the
// object's lifetime; the previous values come back afterwards.
class ScopedProviderBaseURLs {
public:
  explicit ScopedProviderBaseURLs(const ProviderServer& server);
  // Sets the variables to `origin` instead of a server's origin.
  explicit ScopedProviderBaseURLs(const std::string& origin);
  ~ScopedProviderBaseURLs();
  ScopedProviderBaseURLs(const ScopedProviderBaseURLs&) = delete;
  ScopedProviderBaseURLs& operator=(const ScopedProviderBaseURLs&) = delete;

  // The path that the provider's requests begin with ("/v1" for openai).
  static std::string ProviderPath(std::string_view providerID);

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace rillo::testing
