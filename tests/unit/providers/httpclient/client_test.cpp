/*
 * Pins down the HTTP client beneath the provider adapters: what it puts on the wire, how it turns
 * statuses, timeouts and broken connections into errors, and which redirects it follows. A test
 * usually queues scripted replies on a ProviderServer, calls Get or Post, and then compares the
 * returned Result with the requests the server recorded. Replies are used up in the order queued,
 * and a request with none queued gets the server's built-in answer. Later tests cover size limits,
 * connection reuse, threads, proxies, certificate trust and the shared clients.
 */
#include "provider_server.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"

#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <thread>

namespace rillo::providers::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::ProviderServer;
using testing::RecordedRequest;
using testing::Redirect;
using testing::Reply;
using testing::ScriptedReply;

// Sets an environment variable for one test, restoring it afterwards.
class ScopedEnv {
public:
  // A value of nullopt unsets the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv or unsetenv has run.
    if (const char* old = std::getenv(name_.c_str())) {
      old_ = old;
    }
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

private:
  std::string name_;
  // nullopt records that the variable was not set, so the destructor removes it again instead of
  // leaving it behind as an empty string.
  std::optional<std::string> old_;
};

// The headers a request carried, without the two that depend on the port and body.
std::map<std::string, std::string> headersOf(const RecordedRequest& request) {
  std::map<std::string, std::string> out;
  // Names are compared exactly as received, so a header sent in the wrong case shows up as a
  // difference. A name sent twice would keep its last value only.
  for (const auto& [name, value] : request.headers) {
    if (name != "Host" && name != "Content-Length") {
      out[name] = value;
    }
  }
  return out;
}

// gtest builds a new fixture for each test, so request logs, queued replies and the client's open
// connections do not carry over from one test to the next.
class ClientTest : public ::testing::Test {
protected:
  ProviderServer server_;
  // Two seconds bound a whole request. Tests that need a timeout sooner, or more time, make a
  // client of their own.
  Client client_{2s};
  std::string url(const std::string& path) const { return server_.Origin() + path; }
};

TEST_F(ClientTest, GetSendsCanonicalHeadersAndReturnsTheBody) {
  server_.Queue(Reply(200, R"({"data":[]})"));
  auto body = client_.Get(url("/v1/models"), {{"x-api-key", "k-1"}, {"anthropic-version", "v"}});
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, R"({"data":[]})");
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].body, "");
  // No user agent of our own, no content type on a GET.
  EXPECT_EQ(headersOf(requests[0]),
            (std::map<std::string, std::string>{
                {"Accept", "*/*"}, {"Anthropic-Version", "v"}, {"X-Api-Key", "k-1"}}));
}

TEST_F(ClientTest, PostWritesSortedCompactJSONWithContentTypeFirst) {
  jsonio::Json payload = jsonio::Json::object();
  payload["zeta"] = "<b> & \"q\"";
  payload["alpha"] = jsonio::Json::array({jsonio::Json{{"y", 1}, {"x", true}}});
  payload["Beta"] = nullptr;
  auto body = client_.Post(url("/chat/completions"), {{"authorization", "Bearer k"}}, payload);
  ASSERT_TRUE(body) << body.error().message();
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body,
            R"({"Beta":null,"alpha":[{"x":true,"y":1}],"zeta":"\u003cb\u003e \u0026 \"q\""})");
  EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(requests[0].body.size()));
  EXPECT_EQ(headersOf(requests[0]),
            (std::map<std::string, std::string>{{"Accept", "*/*"},
                                                {"Authorization", "Bearer k"},
                                                {"Content-Type", "application/json"}}));
  // The header map above is sorted and cannot show order, so the recorded list is checked by
  // position: two headers come before Content-Type, and Authorization follows it.
  EXPECT_EQ(requests[0].headers[2].first, "Content-Type") << "set before the caller's headers";
}

// The caller's lower-case name must be recognised as the same header, so that its value takes the
// place of application/json.
TEST_F(ClientTest, AGivenContentTypeReplacesTheDefault) {
  ASSERT_TRUE(client_.Post(url("/chat/completions"), {{"content-type", "text/plain"}}, {}));
  EXPECT_EQ(server_.Requests()[0].Header("Content-Type"), "text/plain");
}

TEST_F(ClientTest, StatusOutcomes) {
  const std::string head =
      "<!DOCTYPE html><html><head><title>Service Unavailable</title></head><body>";
  const std::string tail = "</body></html>";
  // The filler takes up whatever the head and tail leave of 2000 characters, giving a long page
  // that must come back whole as the error message, without the line breaks around it.
  const std::string html = head + std::string(2000 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(html.size(), 2000u);
  struct Row {
    const char* name;
    ScriptedReply reply;
    // A row with getBody set and no error succeeds for both methods. postError overrides error for
    // Post alone: the empty 204 is a valid "" for Get but a failure for Post, which has to bring
    // back a draft.
    std::optional<std::string> getBody; // success body, or
    std::string error;                  // the error of Get and Post
    std::string postError;              // when Post differs
  } rows[] = {
      {"empty 2xx", Reply(204, ""), "", "", "the provider returned an empty response"},
      {"empty 429", Reply(429, ""), std::nullopt, "request failed with status 429", ""},
      {"empty 404", Reply(404, "  "), std::nullopt, "request failed with status 404", ""},
      {"html 503", Reply(503, "\n" + html + "\n"), std::nullopt, html, ""},
      {"error object", Reply(401, R"({"error":{"message":"bad key","code":"k"}})"), std::nullopt,
       "bad key", ""},
      {"2xx invalid JSON", Reply(200, "{oops"), "{oops", "", ""},
      {"redirect without Location", Reply(302, ""), std::nullopt, "request failed with status 302",
       ""},
  };
  for (const auto& row : rows) {
    for (bool post : {false, true}) {
      // Each call uses up one reply, so the reply is queued again for the Get and for the Post.
      server_.Queue(row.reply);
      auto body =
          post ? client_.Post(url("/x"), {}, jsonio::Json::object()) : client_.Get(url("/x"), {});
      std::string expectedError = post && !row.postError.empty() ? row.postError : row.error;
      if (row.getBody && expectedError.empty()) {
        ASSERT_TRUE(body) << row.name << ": " << body.error().message();
        EXPECT_EQ(*body, *row.getBody) << row.name;
      } else {
        ASSERT_FALSE(body) << row.name << (post ? " POST" : " GET");
        EXPECT_EQ(body.error().message(), expectedError) << row.name;
        // NoReply has to stay false whenever a response arrived, even one with a failing status or
        // an empty body.
        EXPECT_FALSE(NoReply(body.error())) << row.name;
      }
    }
  }
}

// Follows an error from the wire to the sentence shown. The two 503 pages differ in their title:
// the one that names 503 Service Unavailable reads as a temporary fault, the other as a provider
// that cannot be reached right now.
TEST_F(ClientTest, FailuresAsTheUserReadsThem) {
  const std::string page = "<html><title>Unavailable</title>" + std::string(1950, ' ') + "</html>";
  const std::string page503 =
      "<html><title>503 Service Unavailable</title>" + std::string(1950, ' ') + "</html>";
  struct Row {
    ScriptedReply reply;
    std::string sentence;
  } rows[] = {
      {Reply(429, ""), "OpenAI API rate limit reached. Wait a moment and try again."},
      {Reply(404, ""), "OpenAI API: request failed with status 404"},
      {Reply(500, ""), "OpenAI API is temporarily unavailable. Try again in a few minutes."},
      {Reply(503, page), "Cannot reach OpenAI API right now."},
      {Reply(503, page503), "OpenAI API is temporarily unavailable. Try again in a few minutes."},
      {Reply(200, ""), "OpenAI API: the provider returned an empty response"},
  };
  for (const auto& row : rows) {
    server_.Queue(row.reply);
    auto body = client_.Post(url("/v1/chat/completions"), {}, jsonio::Json::object());
    ASSERT_FALSE(body);
    EXPECT_EQ(HumanizeProviderError(body.error(), "OpenAI"), row.sentence)
        << body.error().message().substr(0, 80);
  }
}

// Covers failures in which no complete response arrived. The kind must tell a timeout from a
// broken connection and from a host that was never reached, because callers see no status to go
// by.
TEST_F(ClientTest, NoResponseKeepsTheTransportsKind) {
  ScriptedReply slow = Reply(200, "{}");
  slow.delay = 3s;
  ScriptedReply cut = Reply(200, R"({"choices":[{"message":{"content":"a long enough reply"}}]})");
  // The connection closes partway through the body, so a 200 status alone is not enough: the
  // truncated text must be dropped and the call must count as having no reply.
  cut.closeMidBody = true;
  // The 500 would arrive after 3 s, but the limit is 300 ms, so the error is a timeout and not a
  // server fault.
  ScriptedReply slowError = Reply(500, "{}");
  slowError.delay = 3s;
  Client quick(300ms);
  const std::pair<ScriptedReply, ErrorKind> replies[] = {
      {slow, ErrorKind::TimedOut}, {cut, ErrorKind::Network}, {slowError, ErrorKind::TimedOut}};
  for (const auto& [scripted, kind] : replies) {
    server_.Queue(scripted);
    auto body = quick.Post(url("/v1/chat/completions"), {}, jsonio::Json::object());
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), kind) << body.error().message();
    EXPECT_TRUE(NoReply(body.error()));
  }
  server_.Reset();

  std::string closedOrigin;
  {
    // A server that has come and gone provides a port where nothing listens, without guessing at a
    // free number.
    ProviderServer gone;
    closedOrigin = gone.Origin();
  }
  // The .invalid domain is reserved and never resolves, so it fails at name lookup, while the
  // closed port fails at connecting. Both are Unreachable. An ftp address fails for its scheme and
  // gets the general Network kind.
  const std::pair<std::string, ErrorKind> targets[] = {
      {closedOrigin + "/v1/models", ErrorKind::Unreachable},
      {"http://name.invalid/v1/models", ErrorKind::Unreachable},
      {"ftp://127.0.0.1/", ErrorKind::Network}};
  for (const auto& [target, kind] : targets) {
    auto body = quick.Get(target, {{"Authorization", "Bearer k"}});
    ASSERT_FALSE(body) << target;
    EXPECT_EQ(body.error().kind(), kind) << target << ": " << body.error().message();
  }
}

TEST_F(ClientTest, TheLimitCoversTheWholeExchange) {
  // Each redirect hop is quick, but together they outlast the limit.
  Client quick(500ms);
  // Four hops of 200 ms add up to 800 ms against a limit of 500 ms, so time runs out during the
  // third. A limit that started afresh at each hop would let them all through.
  for (int i = 0; i < 4; ++i) {
    ScriptedReply hop = Redirect(307, "/hop" + std::to_string(i));
    hop.delay = 200ms;
    server_.Queue(hop);
  }
  auto body = quick.Get(url("/start"), {});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), ErrorKind::TimedOut);
}

TEST_F(ClientTest, AStopEndsARequestInFlightAndSendsNoMore) {
  // The reply would come, well within the limit, were the request not stopped.
  ScriptedReply slow = Reply(200, R"({"ok":true})");
  slow.delay = 5s;
  server_.Queue(slow);
  Client patient(60s);
  std::stop_source stop;
  // Waits until the server has recorded the request before stopping, so the stop meets a request
  // in flight and not one still to be sent. Post returns long before the 5 s reply is due.
  std::thread stopper([&] {
    while (server_.Requests().empty()) {
      std::this_thread::sleep_for(10ms);
    }
    stop.request_stop();
  });
  Result<std::string> stopped =
      patient.Post(url("/v1/chat/completions"), {}, jsonio::Json::object(), stop.get_token());
  // The token is already stopped here, so this call must fail without contacting the server. The
  // count of 1 further down confirms it.
  Result<std::string> unsent = patient.Get(url("/v1/models"), {}, stop.get_token());
  // The thread uses stop and the fixture by reference, so it has to finish before this test
  // returns.
  stopper.join();
  for (const auto& body : {stopped, unsent}) {
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), ErrorKind::Canceled);
  }
  EXPECT_EQ(server_.Requests().size(), 1u);
  // Another token is not stopped.
  EXPECT_TRUE(patient.Get(url("/v1/models"), {}));
}

TEST_F(ClientTest, UnparsableURLIsTheLibrarysOwnError) {
  auto body = client_.Get("not a url", {});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind(), ErrorKind::InvalidArgument);
  // rfind with position 0 tests for a prefix. What follows the quoted URL is the library's own
  // wording, which this test leaves open.
  EXPECT_EQ(body.error().message().rfind("invalid URL \"not a url\": ", 0), 0u)
      << body.error().message();
}

// A line break inside a key would otherwise start a new header, as "k\r\nX-Evil: 1" shows. The
// last key holds a control character that is no line break and is refused as well. The message
// names the header but does not repeat the key.
TEST_F(ClientTest, HeaderValuesWithLineBreaksAreRefusedUnsent) {
  for (const char* key : {"k\r\nX-Evil: 1", "k\n", "k\x01"}) {
    auto body = client_.Get(url("/v1/models"), {{"Authorization", std::string("Bearer ") + key}});
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(),
              "the value of header Authorization holds a line break or another control character");
  }
  EXPECT_TRUE(server_.Requests().empty());
}

// After 301, 302 or 303 a POST goes on as a GET and loses its body together with its Content-Type.
// After 307 or 308 the method and body are repeated unchanged.
TEST_F(ClientTest, RedirectsAsABrowserFollowsThem) {
  struct Row {
    int status;
    const char* method; // of the second request
    bool keepsBody;
  } rows[] = {{301, "GET", false},
              {302, "GET", false},
              {303, "GET", false},
              {307, "POST", true},
              {308, "POST", true}};
  for (const auto& row : rows) {
    server_.Reset();
    server_.Queue(Redirect(row.status, "/moved"));
    server_.Queue(Reply(200, R"({"ok":1})"));
    auto body = client_.Post(url("/v1/messages"), {{"x-api-key", "k"}}, {{"a", 1}});
    ASSERT_TRUE(body) << row.status << ": " << body.error().message();
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/moved");
    EXPECT_EQ(requests[1].method, row.method) << row.status;
    EXPECT_EQ(requests[1].body, row.keepsBody ? R"({"a":1})" : "") << row.status;
    EXPECT_EQ(requests[1].HasHeader("Content-Type"), row.keepsBody) << row.status;
    EXPECT_EQ(requests[1].Header("X-Api-Key"), "k") << "same origin keeps the key";
  }
}

// Follows a chain of three requests: the first origin, the same server as localhost, then a second
// server. Authorization is dropped at the first change of origin and must not come back on the
// last hop.
TEST_F(ClientTest, TheKeyStaysWithTheFirstOrigin) {
  ProviderServer other;
  // The same server under another name is another origin.
  const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/there";
  server_.Queue(Redirect(307, elsewhere));
  server_.Queue(Redirect(302, other.Origin() + "/further"));
  other.Queue(Reply(200, "{}"));
  auto body = client_.Get(url("/v1/models"), {{"Authorization", "Bearer secret-k"}});
  ASSERT_TRUE(body) << body.error().message();
  auto here = server_.Requests();
  ASSERT_EQ(here.size(), 2u);
  EXPECT_EQ(here[0].Header("Authorization"), "Bearer secret-k");
  EXPECT_EQ(here[1].target, "/there");
  EXPECT_FALSE(here[1].HasHeader("Authorization"));
  auto there = other.Requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_EQ(there[0].method, "GET");
  EXPECT_FALSE(there[0].HasHeader("Authorization"));
}

// Two rules meet here. No request may go on to a plain http address that is not loopback, or to a
// scheme other than http and https. A POST must also stay with its origin, even where a 303 would
// turn it into a GET, while a GET may move to another loopback port.
TEST_F(ClientTest, RedirectsGoOnlyWhereTheRequestMay) {
  ProviderServer other;
  const std::string port = std::to_string(server_.port());
  const std::string offOrigin =
      "the provider redirected the request to another address; it was not sent there";
  const std::string insecure =
      "the provider redirected the request to an address that is not https://; it was not "
      "sent there";
  // 0.0.0.0 stands for a computer elsewhere: it is not loopback, yet Linux
  // connects it to this one, so a client that followed would reach the server.
  const std::string remote = "http://0.0.0.0:" + port + "/v1/chat/completions";
  struct Row {
    const char* what;
    bool post;
    int status;
    std::string location;
    std::string error; // empty: followed
  } rows[] = {
      {"POST, another port", true, 307, other.Origin() + "/v1/chat/completions", offOrigin},
      {"POST, another host name", true, 308, "http://localhost:" + port + "/x", offOrigin},
      {"POST, another scheme", true, 307, "https://127.0.0.1:" + port + "/x", offOrigin},
      {"POST turned into GET, another port", true, 303, other.Origin() + "/x", offOrigin},
      {"POST, plain http elsewhere", true, 307, remote, insecure},
      {"GET, plain http elsewhere", false, 302, remote, insecure},
      {"GET, not http", false, 302, "ftp://127.0.0.1/file", insecure},
      {"GET, another loopback port", false, 302, other.Origin() + "/v1/models", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server_.Reset();
    other.Reset();
    server_.Queue(Redirect(row.status, row.location));
    auto body = row.post ? client_.Post(url("/v1/chat/completions"),
                                        {{"Authorization", "Bearer k"}}, {{"input", "my text"}})
                         : client_.Get(url("/v1/models"), {{"Authorization", "Bearer k"}});
    // Counts the requests that came after the first on either server. The first one always goes to
    // server_, hence the 1 taken off.
    const std::size_t followed = server_.Requests().size() + other.Requests().size() - 1;
    if (row.error.empty()) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(followed, 1u);
      continue;
    }
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), row.error);
    // The redirect itself was a response, so a refusal to follow it must not look like a provider
    // that gave no reply.
    EXPECT_FALSE(NoReply(body.error()));
    EXPECT_EQ(followed, 0u);
  }
}

// Ten redirects and the final answer make 11 requests. With eleven redirects the count is also 11:
// the last redirect is received but no longer followed, and the call fails.
TEST_F(ClientTest, AtMostTenRedirects) {
  for (int i = 0; i < 10; ++i) {
    server_.Queue(Redirect(302, "/r" + std::to_string(i)));
  }
  server_.Queue(Reply(200, "{}"));
  auto tenth = client_.Get(url("/start"), {});
  ASSERT_TRUE(tenth) << tenth.error().message();
  EXPECT_EQ(server_.Requests().size(), 11u);

  server_.Reset();
  for (int i = 0; i < 11; ++i) {
    server_.Queue(Redirect(302, "/r" + std::to_string(i)));
  }
  auto eleventh = client_.Get(url("/start"), {});
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error().kind(), ErrorKind::Network);
  EXPECT_EQ(eleventh.error().message(), "maximum (10) redirects followed");
  EXPECT_EQ(server_.Requests().size(), 11u);
}

// The cap is inclusive: a body of exactly kMaxReplyBytes is returned whole, and one byte more is
// refused. It holds for Get and Post, for error statuses, and whether or not the length is
// declared in advance.
TEST_F(ClientTest, RepliesAreReadUpTo8MiB) {
  // Valid JSON padded with spaces: only the size is wrong.
  const std::string json = R"({"data":[]})";
  // 8 MiB through TLS can take longer than the fixture's 2 s on a busy machine.
  Client client{30s};
  struct Row {
    const char* what;
    bool post;
    int status;
    bool chunked;     // no declared length: the cap is met while reading
    std::size_t size; // of the whole body
  } rows[] = {
      {"a draft of unknown length", true, 200, true, kMaxReplyBytes + 1},
      {"an error body of declared length", true, 500, false, kMaxReplyBytes + 1},
      {"a model listing of unknown length", false, 200, true, kMaxReplyBytes + 1},
      {"a model listing of exactly 8 MiB", false, 200, false, kMaxReplyBytes},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedReply big = Reply(row.status, json);
    // The padding makes up the rest of the body. The JSON is 11 characters long, so a body of
    // 8388609 bytes, one over 8 MiB, needs 8388598 of padding.
    big.padding = row.size - json.size();
    big.chunked = row.chunked;
    server_.Queue(big);
    auto body = row.post ? client.Post(url("/v1/chat/completions"), {}, jsonio::Json::object())
                         : client.Get(url("/v1/models"), {});
    if (row.size <= kMaxReplyBytes) {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(body->size(), row.size);
      continue;
    }
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message(), "the provider's reply is larger than 8 MiB");
    EXPECT_EQ(body.error().kind(), ErrorKind::TooLarge);
    EXPECT_EQ(HumanizeProviderError(body.error(), "OpenAI"),
              "OpenAI API: the provider's reply is larger than 8 MiB");
  }
}

// The server notes which connection brought each request, and equal values mean that the client
// kept its connection open between calls.
TEST_F(ClientTest, ConnectionsAreReused) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client_.Get(url("/v1/models"), {}));
  }
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_EQ(requests[2].connection, requests[0].connection);
}

// One client serves 8 threads making 5 calls each. The built-in answer names the model from the
// request, so a thread that received another's reply would not find its own number and the total
// would fall short of 40.
TEST_F(ClientTest, SafeForConcurrentUse) {
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are running. The rest
    // is shared by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        jsonio::Json payload = {{"model", "m-" + std::to_string(t)}};
        auto body = client_.Post(url("/v1/chat/completions"), {}, payload);
        if (body &&
            body->find("Test draft from m-" + std::to_string(t) + ".") != std::string::npos) {
          ++ok;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(ok, kThreads * kEach);
}

TEST_F(ClientTest, ProxiesComeFromTheEnvironment) {
  ProviderServer proxy;
  ScopedEnv httpProxy("http_proxy", proxy.Origin());
  // no_proxy is set here as well, so that a value inherited from the machine cannot exempt the
  // provider's host from the proxy.
  ScopedEnv noProxy("no_proxy", "");
  ASSERT_TRUE(client_.Get("http://provider.example/v1/models", {}));
  auto proxied = proxy.Requests();
  ASSERT_EQ(proxied.size(), 1u);
  // A full URL as the request target is how plain http is asked of a proxy; a direct request
  // carries the path alone.
  EXPECT_EQ(proxied[0].target, "http://provider.example/v1/models");

  // This computer is reached directly, whatever the proxy settings say.
  ASSERT_TRUE(client_.Get(url("/v1/models"), {}));
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests().size(), 1u);

  // Listing the host makes the client go to it directly. The .example domain is reserved and leads
  // to no provider, so the call fails as Unreachable and the proxy's count stays at 1. The guards
  // are undone in reverse order, which brings no_proxy back through its earlier value to the
  // original.
  ScopedEnv skip("no_proxy", "provider.example");
  auto direct = client_.Get("http://provider.example/v1/models", {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind(), ErrorKind::Unreachable);
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST(ClientTLS, TrustsTheCAsNamedByTheEnvironment) {
  ProviderServer server(ProviderServer::Options{ProviderServer::Transport::TLS});
  // The client is made before the variables change and is used throughout, so they have to be
  // looked up when a request is made and not when the client is built.
  Client client(5s);
  const std::string target = server.Origin() + "/v1/models";
  {
    // Both variables are removed, leaving no setting that names the test server's CA, so its
    // certificate must be rejected.
    ScopedEnv systemOnly("CURL_CA_BUNDLE", std::nullopt);
    ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
    auto untrusted = client.Get(target, {});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind(), ErrorKind::Network);
  }
  // CURL_CA_BUNDLE wins over SSL_CERT_FILE, as with the curl tool.
  for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    // Cleared first in both rounds, because a CURL_CA_BUNDLE inherited from the machine would win
    // over SSL_CERT_FILE and spoil the second. In the first round the next guard sets it again.
    ScopedEnv bundle("CURL_CA_BUNDLE", std::nullopt);
    ScopedEnv trust(variable, server.CAFile());
    auto body = client.Get(target, {{"Authorization", "Bearer k"}});
    ASSERT_TRUE(body) << variable << ": " << body.error().message();
    EXPECT_NE(body->find("\"object\":\"list\""), std::string::npos);
  }
  // Two rounds give two requests. The untrusted attempt ended in the TLS handshake, before its
  // request was sent, and so it is not counted.
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Bearer k");
}

// The first limit given to ScopedTimeLimits applies to the shared Get client and the second to the
// Post client. Both return to 8 s and 120 s when the guard's scope ends, so tests that shorten
// them do not affect later ones.
TEST(SharedClients, LimitsAndShortening) {
  EXPECT_EQ(SharedGetClient().timeLimit(), 8s);
  EXPECT_EQ(SharedPostClient().timeLimit(), 120s);
  {
    ScopedTimeLimits shorter(100ms, 200ms);
    EXPECT_EQ(SharedGetClient().timeLimit(), 100ms);
    EXPECT_EQ(SharedPostClient().timeLimit(), 200ms);
  }
  EXPECT_EQ(SharedGetClient().timeLimit(), 8s);
  EXPECT_EQ(SharedPostClient().timeLimit(), 120s);
}

// The first letter and each letter after a hyphen become capitals and the others small. An
// underscore starts no new word, and a name with a space, which HTTP does not allow, is returned
// unchanged.
TEST(CanonicalHeaderName, AsHTTPWritesThem) {
  EXPECT_EQ(CanonicalHeaderName("x-goog-api-key"), "X-Goog-Api-Key");
  EXPECT_EQ(CanonicalHeaderName("CONTENT-TYPE"), "Content-Type");
  EXPECT_EQ(CanonicalHeaderName("anthropic-version"), "Anthropic-Version");
  EXPECT_EQ(CanonicalHeaderName("x_y"), "X_y");
  EXPECT_EQ(CanonicalHeaderName("bad name"), "bad name");
}

} // namespace
} // namespace rillo::providers::httpclient
