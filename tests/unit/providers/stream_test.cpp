/*
 * Checks how streamed replies are read, from single server-sent events up to whole adapter calls.
 * Recorded streams are split into parts and replayed by the local server, which can delay parts,
 * cut the connection or leave events out. Each adapter hands text to a callback as it arrives and
 * at the end returns the text with the way it ended, or an error if the stream broke before any
 * text. The tests compare the joined pieces with the returned text, since a caller may show one
 * and store the other. Replies must be queued, and time limits set, before the call.
 */
#include "provider_test_support.hpp"
#include "providers/httpclient/client.hpp"
#include "providers/httpclient/humanize.hpp"
#include "providers/sse.hpp"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace rillo::providers {
namespace {

using models::AdapterGenerateRequest;
using rillo::testing::StreamPart;
using testing::AdapterTest;

// A missing file reads as empty text, which the check below reports by name.
std::string readFixture(const std::string& name) {
  // Binary mode keeps the line ends exactly as recorded; the event parser has to cope with them.
  std::ifstream in(RILLO_SOURCE_DIR "/tests/fixtures/streams/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  EXPECT_FALSE(out.str().empty()) << name;
  return out.str();
}

// The full text of each "-ok" recording; kFirstTwo is the beginning of it that has arrived where
// the streams below break off.
const std::string kWhole = "Hi Sam,\n\nThanks for the notes — I'll send the deck by Friday.";
const std::string kFirstTwo = "Hi Sam,\n\nThanks for";

// What a cause is, as the rows name it: what happened for our own failures,
// the provider's words for its own.
std::string causeOf(const Error& error) {
  // Fixed labels keep the tables free of the transport's own wording, which can differ between
  // systems.
  if (error.Is(ErrorKind::TooLong)) {
    return "too long";
  }
  if (error.Is(ErrorKind::Unfinished)) {
    return "unfinished";
  }
  if (httpclient::NoReply(error)) {
    return "no reply";
  }
  return error.message();
}

// Keeps both views of one stream, because they reach the caller by different ways and must agree.
struct Collected {
  Result<StreamedText> result;
  std::string pieces; // what onText was given, joined
};

Collected streamFrom(const Adapter& adapter, const AdapterGenerateRequest& request) {
  std::string pieces;
  auto result = adapter.GenerateStream(request, [&](std::string_view piece) { pieces += piece; });
  // The pieces are moved out only after GenerateStream has returned, when the callback has done
  // its work.
  return {std::move(result), std::move(pieces)};
}

// Network reads can break anywhere, so feeding a recording in one go and byte by byte must give
// the same events in the same order. The second way puts a break inside every line, every
// multi-byte character and every blank line between events.
TEST(EventReader, PiecesOfAnySizeGiveTheSameEvents) {
  for (const char* name : {"openai-ok.sse", "anthropic-error.sse", "google-ok.sse"}) {
    const std::string recorded = readFixture(name);
    std::vector<ServerSentEvent> whole;
    std::vector<ServerSentEvent> bytewise;
    EventReader a;
    a.Feed(recorded, [&](const ServerSentEvent& e) {
      whole.push_back(e);
      return true;
    });
    EventReader b;
    for (char c : recorded) {
      // The view points at a loop variable that changes on the next pass, so the reader has to
      // keep its own copy of an unfinished line.
      b.Feed(std::string_view(&c, 1), [&](const ServerSentEvent& e) {
        bytewise.push_back(e);
        return true;
      });
    }
    // Must stop the test on a mismatch, because the loop below indexes both lists by the size of
    // the first.
    ASSERT_EQ(whole.size(), bytewise.size()) << name;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(whole[i].type, bytewise[i].type) << name;
      EXPECT_EQ(whole[i].data, bytewise[i].data) << name;
      EXPECT_FALSE(whole[i].data.empty()) << name;
      // A carriage return belongs to the line end and would spoil the JSON in the data if it were
      // kept.
      EXPECT_EQ(whole[i].data.find('\r'), std::string::npos) << name;
    }
  }
}

// Sends the same request twice per provider, first plain and then streamed, and compares what the
// server recorded. Bodies are compared byte for byte, so the order of keys counts too. Google has
// no flag in the body: it asks for a stream through the target.
TEST_F(AdapterTest, StreamedRequestIsTodaysWithTheStreamFlag) {
  struct Row {
    const char* provider;
    std::string target;
    std::string body;
  };
  const Row rows[] = {
      {"openai", "/v1/chat/completions",
       R"({"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],"model":"m","stream":true})"},
      {"deepseek", "/chat/completions",
       R"({"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],"model":"m","stream":true})"},
      {"anthropic", "/v1/messages",
       R"({"max_tokens":4096,"messages":[{"content":"u","role":"user"}],"model":"m","stream":true,"system":"s"})"},
      {"google", "/v1beta/models/m:streamGenerateContent?alt=sse",
       R"({"contents":[{"parts":[{"text":"u"}],"role":"user"}],"systemInstruction":{"parts":[{"text":"s"}]}})"},
  };
  const AdapterGenerateRequest request{"s", "u", "k", "m", ""};
  for (const auto& row : rows) {
    // Clears the earlier requests so that indexes 0 and 1 below belong to this provider. Nothing
    // is queued, so the server answers with its default draft, which names the model.
    server_.Reset();
    const Adapter& adapter = **GetAdapter(models::ProviderID(row.provider));
    ASSERT_TRUE(adapter.Generate(request)) << row.provider;
    auto streamed = streamFrom(adapter, request);
    ASSERT_TRUE(streamed.result) << row.provider << ": " << streamed.result.error().message();
    EXPECT_EQ(streamed.result->end, StreamEnd::Complete) << row.provider;
    EXPECT_EQ(streamed.result->text, "Test draft from m.") << row.provider;
    EXPECT_EQ(streamed.pieces, "Test draft from m.") << row.provider;
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, row.target) << row.provider;
    EXPECT_EQ(requests[1].body, row.body) << row.provider;
    // Apart from the flag, the very bytes of today's request.
    std::string today = row.body;
    // Cuts the flag with its leading comma, which leaves valid JSON both at the end of the object
    // and, for Anthropic, in front of "system". For Google nothing is found and the two bodies
    // must be equal as they are.
    if (auto at = today.find(R"(,"stream":true)"); at != std::string::npos) {
      today.erase(at, std::string_view(R"(,"stream":true)").size());
    }
    EXPECT_EQ(requests[0].body, today) << row.provider;
    EXPECT_EQ(testing::SentHeaders(requests[0]), testing::SentHeaders(requests[1])) << row.provider;
  }
}

// The main rule: once text has arrived, a broken stream is still a result, marked CutOff and
// carrying its cause; before any text, the same break is an error. An end without the format's
// closing event counts as unfinished even if the connection closed cleanly.
TEST_F(AdapterTest, StreamsOfEachFormatAndEachFailure) {
  struct Row {
    const char* name;
    const char* provider;
    std::string fixture;
    // Parts sent: all (-1), the first n then the connection cut (n), the first n then a clean
    // end (-10 - n), or all but those carrying text (-2).
    int cutAfter;
    // Not looked at in rows that set fails, since an error carries no end.
    StreamEnd end;
    std::string text;
    std::string message; // the cause of a cut-off, or the failure
    bool fails = false;
  };
  const Row rows[] = {
      {"openai whole", "openai", "openai-ok.sse", -1, StreamEnd::Complete, kWhole, ""},
      {"openai error event", "xai", "openai-error.sse", -1, StreamEnd::CutOff, kFirstTwo,
       "The server had an error while processing your request. Sorry about that!"},
      {"openai cut", "qwen", "openai-ok.sse", 5, StreamEnd::CutOff, kFirstTwo, "no reply"},
      {"openai cut before text", "kimi", "openai-ok.sse", 2, StreamEnd::CutOff, "", "no reply",
       true},
      {"openai ends without [DONE]", "openai", "openai-error.sse", -13, StreamEnd::CutOff,
       kFirstTwo, "unfinished"},
      {"anthropic whole", "anthropic", "anthropic-ok.sse", -1, StreamEnd::Complete, kWhole, ""},
      {"anthropic error event", "anthropic", "anthropic-error.sse", -1, StreamEnd::CutOff,
       kFirstTwo, "Overloaded"},
      {"anthropic cut", "anthropic", "anthropic-ok.sse", 9, StreamEnd::CutOff, kFirstTwo,
       "no reply"},
      {"anthropic error before text", "anthropic", "anthropic-error.sse", -2, StreamEnd::CutOff, "",
       "Overloaded", true},
      {"google whole", "google", "google-ok.sse", -1, StreamEnd::Complete, kWhole, ""},
      {"google error event", "google", "google-error.sse", -1, StreamEnd::CutOff, kFirstTwo,
       "An internal error has occurred. Please retry or report in "
       "https://developers.generativeai.google/guide/troubleshooting"},
      {"google cut", "google", "google-ok.sse", 2, StreamEnd::CutOff, kFirstTwo, "no reply"},
  };
  const AdapterGenerateRequest request{"s", "u", "k", "m", ""};
  for (const auto& row : rows) {
    rillo::testing::ScriptedReply reply;
    reply.stream = rillo::testing::ProviderServer::PartsOf(readFixture(row.fixture));
    if (row.cutAfter >= 0) {
      // The first 5 parts of the OpenAI recording give kFirstTwo, while the first 2 carry no text
      // yet and so lead to a failure.
      reply.stream.resize(static_cast<std::size_t>(row.cutAfter));
      reply.cutStream = true;
    } else if (row.cutAfter <= -10) {
      // For -13 this is -10 + 13 = 3 parts. cutStream stays false, so the server ends the reply
      // properly.
      reply.stream.resize(static_cast<std::size_t>(-10 - row.cutAfter));
    } else if (row.cutAfter == -2) {
      // Only the events that carry no text, then the error.
      std::vector<StreamPart> kept;
      for (auto& part : reply.stream) {
        if (part.bytes.find("text_delta") == std::string::npos) {
          kept.push_back(std::move(part));
        }
      }
      // The parts kept were moved out of the old list, so that list must be replaced before the
      // reply is queued.
      reply.stream = std::move(kept);
    }
    server_.Queue(std::move(reply));
    auto streamed = streamFrom(**GetAdapter(models::ProviderID(row.provider)), request);
    if (row.fails) {
      ASSERT_FALSE(streamed.result) << row.name;
      EXPECT_EQ(causeOf(streamed.result.error()), row.message) << row.name;
      continue;
    }
    ASSERT_TRUE(streamed.result) << row.name << ": " << streamed.result.error().message();
    EXPECT_EQ(streamed.result->end, row.end) << row.name;
    EXPECT_EQ(streamed.result->text, row.text) << row.name;
    EXPECT_EQ(streamed.pieces, row.text) << row.name;
    if (row.end == StreamEnd::CutOff) {
      // The cause is optional and has to be checked before it is read.
      ASSERT_TRUE(streamed.result->cause) << row.name;
      EXPECT_EQ(causeOf(*streamed.result->cause), row.message) << row.name;
    }
  }
}

// Asking for a stream does not mean getting one. A failed status is read like that of a plain
// call, with the same message for all three formats, and no text reaches the callback's caller as
// a success.
TEST_F(AdapterTest, StreamFailuresBeforeAnyTextReadAsToday) {
  const AdapterGenerateRequest request{"s", "u", "k", "m", ""};
  for (const char* provider : {"openai", "anthropic", "google"}) {
    Queue(429, R"({"error":{"message":"Rate limit reached","type":"requests"}})");
    auto streamed = streamFrom(**GetAdapter(models::ProviderID(provider)), request);
    ASSERT_FALSE(streamed.result) << provider;
    EXPECT_EQ(streamed.result.error().message(), "Rate limit reached") << provider;
  }
  // A server that does not stream answers with one JSON body, read as today.
  Queue(200, R"({"choices":[{"message":{"content":" Whole reply. "}}]})");
  auto whole = streamFrom(**GetAdapter(models::ProviderID("openai")), request);
  ASSERT_TRUE(whole.result) << whole.result.error().message();
  EXPECT_EQ(whole.result->end, StreamEnd::Complete);
  EXPECT_EQ(whole.result->text, "Whole reply.");
  EXPECT_EQ(whole.pieces, "Whole reply.");
  // An empty reply is a failure here too, not a complete stream without text.
  Queue(200, R"({"choices":[]})");
  auto empty = streamFrom(**GetAdapter(models::ProviderID("openai")), request);
  ASSERT_FALSE(empty.result);
  EXPECT_EQ(empty.result.error().message(), "OpenAI returned an empty response");
}

// Stopping is the user's choice and not a failure: the result is a success marked Stopped. The
// text is what had arrived, "One " with its trailing space, so it is not trimmed.
TEST_F(AdapterTest, StopEndsTheExchangeAndKeepsWhatArrived) {
  rillo::testing::ScriptedReply reply;
  // The 300 ms between parts give the client time to close the connection before the next word is
  // sent.
  reply.stream = rillo::testing::ProviderServer::StreamOf(
      rillo::testing::StreamFormat::AnthropicMessages, {"One ", "two ", "three ", "four"},
      std::chrono::milliseconds(300));
  server_.Queue(std::move(reply));
  std::stop_source stop;
  std::string pieces;
  auto result = (*GetAdapter(models::ProviderID("anthropic")))
                    ->GenerateStream(
                        AdapterGenerateRequest{"s", "u", "k", "m", ""},
                        [&](std::string_view piece) {
                          pieces += piece;
                          // Called from inside the callback, on the first piece. "two " must not
                          // arrive after it, or both comparisons below fail.
                          stop.request_stop();
                        },
                        stop.get_token());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->end, StreamEnd::Stopped);
  EXPECT_EQ(result->text, "One ");
  EXPECT_EQ(pieces, "One ");
  // The server sees the connection closed while it waits to send the next part.
  for (int i = 0; i < 100 && !server_.Requests().at(0).clientClosed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(server_.Requests().at(0).clientClosed);
  EXPECT_LT(server_.Requests().at(0).partsSent, 8u);
}

// A stream has two limits of its own: the longest silence and the longest total time. The first
// reads as "no reply", the second as "too long". As elsewhere, either one gives a cut-off after
// some text and an error before any.
TEST_F(AdapterTest, AStreamEndsOnSilenceOrItsCapNotOnTheDraftsTimeLimit) {
  using std::chrono::milliseconds;
  // A draft's time limit far below how long these streams last.
  httpclient::ScopedTimeLimits drafts(milliseconds(8000), milliseconds(300));
  struct Row {
    const char* name;
    milliseconds partDelay; // before each part
    milliseconds silence;   // before the part after kFirstTwo instead (0: none)
    milliseconds headDelay; // before the reply's head
    // Silence first, then the cap. Each failing row keeps one of them at 5000 ms, far out of
    // reach, so that only the other can end the stream.
    httpclient::StreamLimits limits;
    StreamEnd end;
    std::string text;
    bool fails = false;
    // Not looked at when the stream completes, so the steady row can leave the default.
    std::string cause = "no reply"; // of a cut-off or failed stream
  };
  const Row rows[] = {
      {"steady, longer than the time limit",
       milliseconds(80),
       {},
       {},
       {milliseconds(250), milliseconds(5000)},
       StreamEnd::Complete,
       kWhole},
      {"silent after some text",
       milliseconds(10),
       milliseconds(3000),
       {},
       {milliseconds(250), milliseconds(5000)},
       StreamEnd::CutOff,
       kFirstTwo},
      {"silent before the head",
       {},
       {},
       milliseconds(3000),
       {milliseconds(250), milliseconds(5000)},
       StreamEnd::CutOff,
       "",
       true},
      {"past the cap",
       milliseconds(10),
       milliseconds(1500),
       {},
       {milliseconds(5000), milliseconds(400)},
       StreamEnd::CutOff,
       kFirstTwo,
       false,
       "too long"},
      {"past the cap before any text",
       {},
       {},
       milliseconds(1500),
       {milliseconds(5000), milliseconds(400)},
       StreamEnd::CutOff,
       "",
       true,
       "too long"},
  };
  for (const auto& row : rows) {
    // Lives for one pass of the loop, so each row runs under its own limits.
    httpclient::ScopedStreamLimits limits(row.limits);
    rillo::testing::ScriptedReply reply;
    reply.delay = row.headDelay;
    reply.stream =
        rillo::testing::ProviderServer::PartsOf(readFixture("openai-ok.sse"), row.partDelay);
    if (row.silence.count() > 0) {
      // Index 5 is the sixth part; the five before it carry kFirstTwo. In the row past the cap
      // they take about 50 ms, well inside its 400 ms, and the pause of 1500 ms then crosses the
      // cap but not the 5000 ms of allowed silence.
      reply.stream.at(5).delay = row.silence;
    }
    server_.Queue(std::move(reply));
    auto streamed = streamFrom(**GetAdapter(models::ProviderID("openai")),
                               AdapterGenerateRequest{"s", "u", "k", "m", ""});
    // Done before the checks, so that the continue below cannot skip it and the next row starts
    // with a cleared server.
    server_.Reset();
    if (row.fails) {
      ASSERT_FALSE(streamed.result) << row.name;
      EXPECT_EQ(causeOf(streamed.result.error()), row.cause) << row.name;
      continue;
    }
    ASSERT_TRUE(streamed.result) << row.name << ": " << streamed.result.error().message();
    EXPECT_EQ(streamed.result->end, row.end) << row.name;
    EXPECT_EQ(streamed.result->text, row.text) << row.name;
    EXPECT_EQ(streamed.pieces, row.text) << row.name;
    if (row.end == StreamEnd::CutOff) {
      ASSERT_TRUE(streamed.result->cause) << row.name;
      EXPECT_EQ(causeOf(*streamed.result->cause), row.cause) << row.name;
    }
  }
}

} // namespace
} // namespace rillo::providers
