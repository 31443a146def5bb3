// The standalone provider-test-server, driven as the page and end-to-end tests
// drive it: started as a program, scripted and read over its control routes.

#include "provider_server.hpp"
#include "providers/adapter.hpp"
#include "providers/httpclient/client.hpp"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared outside the namespaces, as inside one it would name a different variable. It is handed
// to posix_spawn so that the server inherits this process's environment.
extern char** environ;

namespace rillo::testing {
namespace {

using providers::httpclient::Client;
using namespace std::chrono_literals;

// Runs build/bin/provider-test-server and reads its first lines.
class ServerProcess {
public:
  // Starts the server with its standard output on a pipe and returns once it has printed its port,
  // or has closed its output, in which case the port stays 0. The arguments are taken by value
  // because argv needs writable pointers into strings that outlive the spawn call.
  explicit ServerProcess(std::vector<std::string> args) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = RILLO_BINARY_DIR "/bin/provider-test-server";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : args) {
      argv.push_back(arg.data());
    }
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = ::fdopen(out[0], "r");
    char line[4096];
    // Reading stops at the port line, since the server goes on running and another read could
    // block. The parent has closed its own write end by now, so a server that exits early gives
    // end of file here instead of an endless wait.
    while (stdout_ != nullptr && std::fgets(line, sizeof line, stdout_) != nullptr) {
      std::string text(line);
      // "PORT 8080\n" is cut from index 9. A line of nothing but the line break finds no position,
      // and npos + 1 wraps to 0, which clears it.
      text.erase(text.find_last_not_of('\n') + 1);
      lines_.push_back(text);
      if (text.rfind("PORT ", 0) == 0) {
        port_ = std::stoi(text.substr(5));
        break;
      }
    }
  }
  // The wait reaps the child, so that no zombie is left behind. The pipe is closed after that, so
  // the server can still write while it shuts down.
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    if (stdout_ != nullptr) {
      std::fclose(stdout_);
    }
  }

  int port() const { return port_; }
  const std::vector<std::string>& lines() const { return lines_; }

private:
  pid_t pid_ = 0;
  // Owns the pipe's read end: fclose closes the descriptor as well.
  FILE* stdout_ = nullptr;
  int port_ = 0;
  // Lines up to and including the port line, without their line breaks.
  std::vector<std::string> lines_;
};

TEST(ProviderTestServer, ScriptedOverItsControlRoutes) {
  ServerProcess server({});
  ASSERT_GT(server.port(), 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  Client client(5s);
  ScopedProviderBaseURLs urls(origin);
  const providers::Adapter* openai = *providers::GetAdapter(models::ProviderID("openai"));

  // Without a script: the default draft in the provider's wire format.
  auto draft = openai->Generate({"s", "u", "test-key", "gpt-6.1-sol", ""});
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(*draft, "Test draft from gpt-6.1-sol.");

  // Replies are used up in order: the 401 answers the Ping below, and the 200 with a body that is
  // not JSON answers the Generate after it.
  auto queued = client.Post(
      origin + "/__script", {},
      jsonio::Json::array(
          {{{"status", 401}, {"body", {{"error", {{"message", "Incorrect API key provided"}}}}}},
           {{"status", 200}, {"body", "not json"}}}));
  ASSERT_TRUE(queued) << queued.error().message();
  EXPECT_EQ(*queued, R"({"queued":2})");
  auto rejected = openai->Ping("test-key");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "Incorrect API key provided");
  auto invalid = openai->Generate({"s", "u", "test-key", "gpt-6.1-sol", ""});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), ErrorKind::Parse); // a reply that is not JSON

  auto recorded = client.Get(origin + "/__requests", {});
  ASSERT_TRUE(recorded);
  auto list = jsonio::Parse(*recorded);
  ASSERT_TRUE(list && list->is_array());
  // The three are the default draft, the Ping at index 1 and the second Generate at index 2.
  ASSERT_EQ(list->size(), 3u) << "control requests are not recorded";
  EXPECT_EQ((*list)[1]["method"], "GET");
  EXPECT_EQ((*list)[1]["path"], "/v1/models");
  EXPECT_EQ((*list)[1]["headers"]["authorization"], "Bearer test-key");
  EXPECT_EQ((*list)[2]["headers"]["content-type"], "application/json");
  EXPECT_NE((*list)[2]["body"].get<std::string>().find("\"model\":\"gpt-6.1-sol\""),
            std::string::npos);

  ASSERT_TRUE(client.Post(origin + "/__reset", {}, jsonio::Json::object()));
  EXPECT_EQ(*client.Get(origin + "/__requests", {}), "[]");

  // The array holds a number where an object is expected, so the server refuses the script and the
  // client's error carries its sentence.
  auto bad = client.Post(origin + "/__script", {}, jsonio::Json::array({1}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "bad script: each scripted reply must be a JSON object");
}

TEST(ProviderTestServer, ServesTLSWithItsOwnCA) {
  ServerProcess server({"--tls"});
  // With TLS the server prints the path of its CA file before the port, hence two lines.
  ASSERT_EQ(server.lines().size(), 2u);
  ASSERT_EQ(server.lines()[0].rfind("CA ", 0), 0u);
  const std::string caFile = server.lines()[0].substr(3);
  ::setenv("CURL_CA_BUNDLE", caFile.c_str(), 1);
  // The CA variable is set before the client exists and unset before the asserts: a failed ASSERT
  // leaves the test at once, and later tests would inherit the variable.
  Client client(5s);
  auto models = client.Get("https://127.0.0.1:" + std::to_string(server.port()) + "/v1beta/models",
                           {{"x-goog-api-key", "k"}});
  ::unsetenv("CURL_CA_BUNDLE");
  ASSERT_TRUE(models) << models.error().message();
  EXPECT_NE(models->find(R"("name":"models/gemini-local")"), std::string::npos) << *models;
}

TEST(ProviderTestServer, RefusesABadCommandLine) {
  const std::string program = RILLO_BINARY_DIR "/bin/provider-test-server";
  for (const char* args : {"--port nope", "--bogus"}) {
    std::string command = program + " " + args + " >/dev/null 2>&1";
    // The shell splits "--port nope" into two arguments. Its result is a wait status, from which
    // WEXITSTATUS takes the exit code.
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2) << args;
  }
}

} // namespace
} // namespace rillo::testing
