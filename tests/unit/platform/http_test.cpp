#include "platform/http.hpp"
#include "provider_server.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace rillo::platform::http {
namespace {

using namespace std::chrono_literals;
using testing::ProviderServer;
using testing::Redirect;
using testing::Reply;
using testing::ScriptedReply;

// What an exchange handed to its sink and its progress.
struct Seen {
  std::optional<Head> head;
  std::string body;
  std::vector<Stage> stages;
};

Request collecting(Seen& seen, std::string url) {
  Request request;
  request.url = std::move(url);
  request.limits.whole = 5s;
  request.sink.head = [&seen](const Head& head) {
    seen.head = head;
    return true;
  };
  request.sink.piece = [&seen](std::string_view bytes) {
    seen.body.append(bytes);
    return true;
  };
  request.progress = [&seen](Stage stage) { seen.stages.push_back(stage); };
  return request;
}

TEST(HttpExchange, FailuresHaveKinds) {
  ProviderServer server;
  std::string closed;
  {
    ProviderServer gone;
    closed = gone.Origin() + "/x";
  }
  ScriptedReply slow = Reply(200, "{}");
  slow.delay = 3s;
  ScriptedReply cut = Reply(200, std::string(200, 'x'));
  cut.closeMidBody = true;
  ScriptedReply silent;
  silent.stream = {{0ms, "data: 1\n\n"}, {3s, "data: 2\n\n"}};
  ScriptedReply big = Reply(200, "");
  big.padding = 2000;
  big.chunked = true;
  struct Row {
    const char* what;
    std::optional<ScriptedReply> reply; // queued on the server first
    std::string url;                    // empty: the server's
    Limits limits;
    ErrorKind kind;
    std::string message; // empty: any
  } rows[] = {
      {"connection refused", std::nullopt, closed, {}, ErrorKind::Unreachable, ""},
      {"no such name", std::nullopt, "http://name.invalid/x", {}, ErrorKind::Unreachable, ""},
      {"whole time", slow, "", {300ms}, ErrorKind::TimedOut, ""},
      {"whole time, of a reply that may run long",
       slow,
       "",
       {300ms, 0ms, 0, ErrorKind::TooLong},
       ErrorKind::TooLong,
       "operation timed out after 300 milliseconds"},
      {"silence",
       silent,
       "",
       {5s, 300ms},
       ErrorKind::TimedOut,
       "nothing arrived for 300 milliseconds"},
      {"cut mid-body", cut, "", {}, ErrorKind::Network, ""},
      {"another scheme",
       std::nullopt,
       "ftp://127.0.0.1/",
       {},
       ErrorKind::Network,
       "protocol \"ftp\" not supported"},
      {"too large",
       big,
       "",
       {5s, 0ms, 1000},
       ErrorKind::TooLarge,
       "the server's reply is larger than 1000 bytes"},
      {"a NUL",
       std::nullopt,
       std::string("http://127.0.0.1/x\0y", 20),
       {},
       ErrorKind::InvalidArgument,
       "invalid URL: it holds a NUL character"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server.Reset();
    if (row.reply) {
      server.Queue(*row.reply);
    }
    Seen seen;
    Request request = collecting(seen, row.url.empty() ? server.Origin() + "/x" : row.url);
    request.limits = row.limits;
    auto sent = Exchange(request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind(), row.kind) << sent.error().message();
    if (!row.message.empty()) {
      EXPECT_EQ(sent.error().message(), row.message);
    }
  }
}

TEST(HttpExchange, AnyStatusIsAReplyHandedOverPieceByPiece) {
  ProviderServer server;
  server.Queue(Reply(404, R"({"error":"no such model"})"));
  Seen seen;
  Request request = collecting(seen, server.Origin() + "/v1/x");
  request.method = Method::Post;
  request.body = "{}";
  request.contentType = "application/json";
  ASSERT_TRUE(Exchange(request));
  ASSERT_TRUE(seen.head);
  EXPECT_EQ(seen.head->status, 404);
  EXPECT_EQ(seen.body, R"({"error":"no such model"})");
  // A failed reply's pieces are no part of an answer being followed.
  EXPECT_EQ(seen.stages, (std::vector<Stage>{Stage::RequestSent, Stage::AnswerReceived}));

  ScriptedReply stream;
  stream.stream = {{0ms, "data: one\n\n"}, {50ms, "data: two\n\n"}};
  server.Queue(stream);
  Seen streamed;
  Request again = collecting(streamed, server.Origin() + "/v1/x");
  again.method = Method::Post;
  ASSERT_TRUE(Exchange(again));
  EXPECT_EQ(streamed.body, "data: one\n\ndata: two\n\n");
  ASSERT_GE(streamed.stages.size(), 4u);
  EXPECT_EQ(streamed.stages.front(), Stage::RequestSent);
  EXPECT_EQ(streamed.stages[1], Stage::PartReceived);
  EXPECT_EQ(streamed.stages.back(), Stage::AnswerReceived);
}

TEST(HttpExchange, ASinkThatHasEnoughEndsItAsASuccess) {
  ProviderServer server;
  ScriptedReply stream;
  stream.stream = {{0ms, "data: one\n\n"}, {3s, "data: two\n\n"}};
  server.Queue(stream);
  Seen seen;
  Request request = collecting(seen, server.Origin() + "/x");
  request.sink.piece = [&seen](std::string_view bytes) {
    seen.body.append(bytes);
    return false;
  };
  ASSERT_TRUE(Exchange(request));
  EXPECT_EQ(seen.body, "data: one\n\n");
  EXPECT_EQ(seen.stages.back(), Stage::AnswerReceived);
}

TEST(HttpExchange, AStopEndsItAtOnceAndAStoppedRequestIsNotSent) {
  ProviderServer server;
  ScriptedReply slow = Reply(200, "{}");
  slow.delay = 5s;
  server.Queue(slow);
  std::stop_source stop;
  std::thread stopper([&] {
    while (server.Requests().empty()) {
      std::this_thread::sleep_for(10ms);
    }
    stop.request_stop();
  });
  Seen seen;
  Request request = collecting(seen, server.Origin() + "/x");
  request.limits.whole = 60s;
  request.stop = stop.get_token();
  auto sent = Exchange(request);
  stopper.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind(), ErrorKind::Canceled);
  EXPECT_EQ(sent.error().message(), "canceled");
  EXPECT_FALSE(seen.head);

  auto unsent = Exchange(request);
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().kind(), ErrorKind::Canceled);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(HttpExchange, OnlyTheFinalReplyReachesTheSink) {
  ProviderServer server;
  ScriptedReply moved = Redirect(302, "/there");
  moved.body = "moved";
  server.Queue(moved);
  server.Queue(Reply(200, "here"));
  Seen seen;
  ASSERT_TRUE(Exchange(collecting(seen, server.Origin() + "/x")));
  EXPECT_EQ(seen.head->status, 200);
  EXPECT_EQ(seen.body, "here");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].target, "/there");
}

TEST(HttpExchange, HttpsOnlyTakesTheHeadersAlongAndRefusesPlainHttp) {
  ProviderServer server(ProviderServer::Options{ProviderServer::Transport::TLS});
  ::setenv("CURL_CA_BUNDLE", server.CAFile().c_str(), 1);
  // The same server under another name is another origin.
  const std::string elsewhere = "https://localhost:" + std::to_string(server.port()) + "/latest";
  server.Queue(Redirect(302, elsewhere));
  server.Queue(Reply(200, "{}"));
  Seen seen;
  Request request = collecting(seen, server.Origin() + "/x");
  request.redirects = Redirects::HttpsOnly;
  request.headers = {{"accept", "application/json"}};
  request.userAgent = "tessaly-rillo/test";
  auto sent = Exchange(request);
  ASSERT_TRUE(sent) << sent.error().message();
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Header("Accept"), "application/json");
  EXPECT_EQ(requests[1].Header("User-Agent"), "tessaly-rillo/test");
  EXPECT_EQ(seen.body, "{}");

  ProviderServer plain;
  server.Reset();
  server.Queue(Redirect(302, plain.Origin() + "/latest"));
  auto refused = Exchange(request);
  ::unsetenv("CURL_CA_BUNDLE");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Network);
  EXPECT_EQ(refused.error().message(), "protocol \"http\" not supported");
  EXPECT_TRUE(plain.Requests().empty());
}

} // namespace
} // namespace rillo::platform::http
