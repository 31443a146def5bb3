/*
 * Drives a Server through Serve with a whole scripted input, one JSON-RPC message per line, and
 * checks the lines it writes. Tools are registered before Serve, which returns once the input has
 * ended and the calls are settled, so the output is read only after that. Tool calls run side by
 * side and may be answered in any order; tests with several calls therefore match answers by id,
 * and use promises where one call must wait for another. What the tools capture has to live until
 * Serve returns.
 */
#include "protocol.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace rillo::mcpserver {
namespace {

using namespace std::chrono_literals;

// Parses each output line by itself. Json::parse throws on a blank or broken line, so a stray
// write fails the test.
std::vector<Json> answers(const std::string& output) {
  std::vector<Json> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    out.push_back(Json::parse(line));
  }
  return out;
}

// Makes a tools/call line without arguments, ending in a newline so that calls can be joined with
// +. The tool name goes in unescaped and must be plain text.
std::string request(int id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":")" + tool + "\"}}\n";
}

// Two tools that meet: "wait" finishes only once "release" has run, which is
// possible only when calls run side by side.
class MeetingTools {
public:
  // Both tools capture `this`, so the object must outlive the Serve call that runs them.
  explicit MeetingTools(Server& server) {
    server.AddTool(MakeTool<NoArgs>({"wait", "wait", "waits", {}}, [this](const NoArgs&) {
      // The time limit turns a server that runs calls one by one into a failed check instead of a
      // test that hangs.
      auto ready = released_.wait_for(10s) == std::future_status::ready;
      return ready ? textResult("released") : errorResult("never released");
    }));
    server.AddTool(MakeTool<NoArgs>({"release", "release", "releases", {}}, [this](const NoArgs&) {
      // A promise can be set only once; a second "release" on the same object would throw.
      release_.set_value();
      return textResult("done");
    }));
  }

private:
  std::promise<void> release_;
  // Must stay below release_, because members are initialized in the order they are declared and
  // this one takes its future from it.
  std::shared_future<void> released_ = release_.get_future().share();
};

TEST(Protocol, CallsRunSideBySide) {
  Server server({"test", "1"});
  MeetingTools tools(server);
  // "wait" comes first on purpose: with a single worker it would block "release" until its time
  // ran out and then answer with an error.
  std::istringstream in(request(1, "wait") + request(2, "release"));
  std::ostringstream out;
  ASSERT_TRUE(server.Serve(in, out));
  std::map<int, std::string> texts;
  for (const auto& answer : answers(out.str())) {
    EXPECT_EQ(answer["result"]["isError"], false);
    texts[answer["id"].get<int>()] = answer["result"]["content"][0]["text"];
  }
  EXPECT_EQ(texts, (std::map<int, std::string>{{1, "released"}, {2, "done"}}));
}

TEST(Protocol, ACancelledCallRunsToItsEndWithoutAnAnswer) {
  Server server({"test", "1"});
  MeetingTools tools(server);
  // The cancel line is read before "release", so call 1 cannot have finished normally by then.
  std::istringstream in(
      request(1, "wait") +
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})"
      "\n" +
      request(2, "release"));
  std::ostringstream out;
  ASSERT_TRUE(server.Serve(in, out));
  auto got = answers(out.str());
  // Only call 2 is answered. The cancelled call stays silent, and the cancel message is a
  // notification, which gets no answer either.
  ASSERT_EQ(got.size(), 1u) << out.str();
  EXPECT_EQ(got[0]["id"], 2);
}

// One network call runs and one more may wait: a third is refused at once;
// cancelling the waiting one frees its place for a fourth. "hold" ends once
// "release", a local tool that queues apart from it, has run. Input ends at
// once, so a hold still waiting then is answered unrun.
TEST(Protocol, CallsBeyondThePoolAreRefusedAndWaitingOnesCancelled) {
  // Both kinds of work get the same small limits, one running and one waiting, so the third "hold"
  // already goes over.
  Server server({"test", "1"}, Limits{{1, 1}, {1, 1}});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.AddTool(MakeTool<NoArgs>(
      {"hold", "hold", "waits", {}},
      [&](const NoArgs&) {
        return released.wait_for(10s) == std::future_status::ready ? textResult("held")
                                                                   : errorResult("never released");
      },
      Work::Network));
  // No kind of work is given, which makes this a local tool. As a network tool it would compete
  // with the holds for the single place it is meant to free.
  server.AddTool(MakeTool<NoArgs>({"release", "release", "releases", {}}, [&](const NoArgs&) {
    release.set_value();
    return textResult("done");
  }));
  // Step by step: 1 takes the worker, 2 waits, 3 is refused, the cancel drops 2, 4 takes the free
  // place, and 5 lets the holds end.
  std::istringstream in(
      request(1, "hold") + request(2, "hold") + request(3, "hold") +
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})"
      "\n" +
      request(4, "hold") + request(5, "release"));
  std::ostringstream out;
  ASSERT_TRUE(server.Serve(in, out));
  std::map<int, Json> byId;
  for (const auto& answer : answers(out.str())) {
    byId[answer["id"].get<int>()] = answer;
  }
  // Five calls give four answers, since the cancelled call 2 gets none.
  ASSERT_EQ(byId.size(), 4u) << out.str();
  EXPECT_EQ(byId.count(2), 0u);
  EXPECT_EQ(byId[3]["error"],
            Json({{"code", kServerError},
                  {"message", "Server busy: too many calls in progress; try again when some "
                              "have been answered"}}));
  // Two outcomes are accepted because it depends on timing whether a worker has picked up the call
  // when the input ends.
  for (int id : {1, 4}) {
    const Json& answer = byId[id];
    EXPECT_TRUE(answer.contains("result")
                    ? answer["result"]["content"][0]["text"] == "held"
                    : answer["error"]["message"] == "Server shutting down: the call was not run")
        << answer.dump();
  }
  EXPECT_EQ(byId[5]["result"]["content"][0]["text"], "done");
}

// The handshake and server/discover are answered before the tools are set up;
// the first request that needs them sets them up, once.
TEST(Protocol, ToolsAreSetUpWhenARequestFirstNeedsThem) {
  Server server({"test", "1"});
  int setUps = 0;
  std::vector<std::size_t> setUpAfter; // answers written when the set-up ran
  std::ostringstream out;
  server.AddToolsOnFirstUse([&](Server& self) {
    ++setUps;
    // Counts the answers already written at the moment the set-up runs, which shows whether the
    // handshake had to wait for it.
    setUpAfter.push_back(answers(out.str()).size());
    self.AddTool(MakeTool<NoArgs>({"echo", "echo", "d", {}},
                                  [](const NoArgs&) { return textResult("echoed"); }));
  });
  std::istringstream in(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"server/discover","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})"
      "\n" +
      request(3, "echo") + R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})" + "\n");
  ASSERT_TRUE(server.Serve(in, out));
  EXPECT_EQ(setUps, 1);
  // A single element of 2 means one set-up, run after the answers to initialize and
  // server/discover and before "echo".
  EXPECT_EQ(setUpAfter, std::vector<std::size_t>{2});
  std::map<int, Json> byId;
  for (const auto& answer : answers(out.str())) {
    byId[answer["id"].get<int>()] = answer;
  }
  ASSERT_EQ(byId.size(), 4u) << out.str();
  EXPECT_EQ(byId[3]["result"]["content"][0]["text"], "echoed");
  EXPECT_EQ(byId[4]["result"]["tools"].size(), 1u);
}

// The program serves C streams, the tests mostly iostreams: both read lines the
// same way, up to a last line without its newline and a NUL inside a line.
// (Only requests answered as they are read, so the order is fixed.)
TEST(Protocol, CStreamsAreServedAsIostreamsAre) {
  // Holds a CRLF line end, a blank line that gets no answer, a NUL inside a line and a last line
  // without a newline. Cut at the NUL, the second request would be a valid ping; read whole, it is
  // broken JSON. The NUL is added as a char because a string literal would end there.
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                        "\r\n\n"
                                        R"({"jsonrpc":"2.0","id":2,"method":"ping"})") +
                            '\0' + "}\n" + R"({"jsonrpc":"2.0","id":3,"method":"ping"})" + "\n" +
                            R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})";
  auto withTool = [](Server& server) {
    server.AddTool(MakeTool<NoArgs>({"echo", "echo", "d", {}},
                                    [](const NoArgs&) { return textResult("echoed"); }));
  };
  Server streams({"test", "1"});
  withTool(streams);
  std::istringstream in(input);
  std::ostringstream out;
  ASSERT_TRUE(streams.Serve(in, out));

  Server files({"test", "1"});
  withTool(files);
  std::FILE* inFile = std::tmpfile();
  std::FILE* outFile = std::tmpfile();
  ASSERT_NE(inFile, nullptr);
  ASSERT_NE(outFile, nullptr);
  std::fwrite(input.data(), 1, input.size(), inFile);
  // C requires a repositioning call between writing and reading the same stream; this one also
  // goes back to the start.
  std::rewind(inFile);
  ASSERT_TRUE(files.Serve(inFile, outFile));
  std::rewind(outFile);
  std::string written;
  // `c` is an int so that EOF differs from every byte value.
  for (int c = 0; (c = std::getc(outFile)) != EOF;) {
    written.push_back(static_cast<char>(c));
  }
  std::fclose(inFile);
  std::fclose(outFile);

  EXPECT_EQ(answers(written).size(), 4u) << written;
  // Comparing the raw text also catches differences in spacing, line ends and order.
  EXPECT_EQ(written, out.str());
}

// A line longer than the server reads is answered with an error and skipped,
// and the next line is served; both kinds of stream read the same.
TEST(Protocol, ALineTooLongIsRefusedAndTheNextOneServed) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Five lines: 5000 spaces, a ping, a request of over 3000 bytes, a ping, and 2000 bytes with no
  // newline. The three long ones exceed the limit of 1024 in the middle and at the end of the
  // input.
  const std::string input = std::string(5000, ' ') + "\n" + ping + "\n" +
                            "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"" + std::string(3000, 'x') +
                            "\"}\n" + ping + "\n" +
                            std::string(2000, 'y'); // a last line without its newline
  // Only the last number, the longest line in bytes, matters here; the limits on calls are not
  // reached.
  const Limits small{{4, 64}, {8, 32}, 1024};
  Server streams({"test", "1"}, small);
  std::istringstream in(input);
  std::ostringstream out;
  ASSERT_TRUE(streams.Serve(in, out));

  Server files({"test", "1"}, small);
  std::FILE* inFile = std::tmpfile();
  std::FILE* outFile = std::tmpfile();
  ASSERT_NE(inFile, nullptr);
  ASSERT_NE(outFile, nullptr);
  std::fwrite(input.data(), 1, input.size(), inFile);
  std::rewind(inFile);
  ASSERT_TRUE(files.Serve(inFile, outFile));
  std::rewind(outFile);
  std::string written;
  for (int c = 0; (c = std::getc(outFile)) != EOF;) {
    written.push_back(static_cast<char>(c));
  }
  std::fclose(inFile);
  std::fclose(outFile);
  EXPECT_EQ(written, out.str());

  // The id is null even for the long request that carried id 2, since the line was dropped without
  // being parsed.
  const Json tooLong = {{"jsonrpc", "2.0"},
                        {"id", nullptr},
                        {"error",
                         {{"code", kInvalidRequest},
                          {"message", "Invalid Request: the line is longer than 1024 bytes and "
                                      "was not read"}}}};
  auto got = answers(out.str());
  ASSERT_EQ(got.size(), 5u) << out.str();
  EXPECT_EQ(got[0], tooLong); // blank, but too long to know it
  EXPECT_EQ(got[1]["id"], 1);
  EXPECT_EQ(got[2], tooLong);
  EXPECT_EQ(got[3]["id"], 1);
  EXPECT_EQ(got[4], tooLong);
}

TEST(Protocol, ToolsListIsInByteOrderOfNames) {
  Server server({"test", "1"});
  // Added out of order, so the sorted result cannot come from the order of registration.
  for (const char* name : {"b_tool", "a_tool", "B_tool", "a"}) {
    server.AddTool(
        MakeTool<NoArgs>({name, name, "d", {}}, [](const NoArgs&) { return textResult(""); }));
  }
  std::istringstream in(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                        "\n");
  std::ostringstream out;
  ASSERT_TRUE(server.Serve(in, out));
  auto got = answers(out.str());
  std::vector<std::string> names;
  for (const auto& tool : got.at(0)["result"]["tools"]) {
    names.push_back(tool["name"]);
  }
  // Capitals sort before small letters in byte order ('B' is 0x42, 'a' is 0x61), and "a" comes
  // before "a_tool" as its prefix.
  EXPECT_EQ(names, (std::vector<std::string>{"B_tool", "a", "a_tool", "b_tool"}));
}

TEST(Protocol, AFailedWriteEndsServingWithTheReason) {
  Server server({"test", "1"});
  std::istringstream in(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                        "\n");
  std::ostringstream out;
  // With badbit set beforehand, the answer to the ping cannot be written.
  out.setstate(std::ios::badbit);
  auto served = server.Serve(in, out);
  ASSERT_FALSE(served);
  // rfind with position 0 can match only at the start, so this checks the beginning of the message
  // and leaves the rest open.
  EXPECT_EQ(served.error().message().rfind("write standard output: ", 0), 0u)
      << served.error().message();
}

TEST(Protocol, ThrowingToolBecomesAToolError) {
  Server server({"test", "1"});
  // The return type is spelled out because a body that only throws would be deduced as void.
  server.AddTool(MakeTool<NoArgs>({"boom", "boom", "d", {}}, [](const NoArgs&) -> ToolResult {
    throw std::runtime_error("kaput");
  }));
  std::istringstream in(request(1, "boom") + R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  std::ostringstream out;
  ASSERT_TRUE(server.Serve(in, out));
  auto got = answers(out.str());
  ASSERT_EQ(got.size(), 2u) << out.str(); // the last line had no line break
  // The ping may be answered before or after "boom", so the answers are told apart by id.
  for (const auto& answer : got) {
    if (answer["id"] == 1) {
      // An exception comes back as a normal result marked isError, not as a JSON-RPC error, with
      // what() after "Internal error: ". The server goes on serving: the ping still gets its
      // answer.
      EXPECT_EQ(answer["result"]["isError"], true);
      EXPECT_EQ(answer["result"]["content"][0]["text"], "Internal error: kaput");
    }
  }
}

} // namespace
} // namespace rillo::mcpserver
