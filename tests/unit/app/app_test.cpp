#include "../update/update_test_support.hpp"
#include "app/app.hpp"
#include "app/bindings.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "provider_server.hpp"
#include "temp_dir.hpp"
#include "test_shell.hpp"
#include "update/env.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rillo::app {
namespace {

using namespace std::chrono_literals;

class AppTest : public rillo::testing::DataDirTest {
protected:
  // The start-up update check stays on this machine (nothing listens there).
  void SetUp() override {
    DataDirTest::SetUp();
    ::setenv(std::string(update::kManifestURLVariable).c_str(), "https://127.0.0.1:9/latest.json",
             1);
  }
  testing::TestShell shell_;
};

TEST_F(AppTest, CallsBeforeStartUpWaitForItInsteadOfFailing) {
  App app(dataDir_);
  auto pending = std::async(std::launch::async, [&app] { return app.GetConfig(); });
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  app.Startup(shell_);
  auto cfg = pending.get();
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->ActiveProvider, "openai");
}

// A start-up that fails must not leave the page's calls waiting: each call
// that waits for it, before or after, fails as start-up did.
TEST_F(AppTest, WhenStartUpFailsEveryCallWaitingForItFailsWithThatFailure) {
  ASSERT_TRUE(platform::MakeDirs(dataDir_));
  ASSERT_TRUE(platform::WriteFile(dataDir_ + "/file", "not a folder", 0600));
  struct Case {
    std::string what;
    std::string dataDir;
    std::optional<std::string> logThrows;
    std::string failure;
  } cases[] = {
      {"a data folder that cannot be made", dataDir_ + "/file/data", std::nullopt,
       "cannot create the data folder: mkdir " + dataDir_ + "/file: not a directory"},
      {"an exception", dataDir_ + "/data", "the log is gone", "the log is gone"},
  };
  const std::pair<const char*, const char*> calls[] = {
      {"GetConfig", "[]"},
      {"SaveConfig", R"([{"activeTone": "direct"}])"},
      {"GetConfigPath", "[]"},
      {"ListPersonas", "[]"},
      {"CreatePersona", R"(["Work"])"},
      {"CreatePersonaPrepared", R"(["Work"])"},
      {"SetActivePersona", R"(["work"])"},
      {"DeletePersona", R"(["work"])"},
      {"RenamePersona", R"(["work", "Job"])"},
      {"GetPersonality", "[]"},
      {"SavePersonality", R"(["# Me"])"},
      {"CreateDefaultPersonality", "[]"},
      {"ImportPersonality", "[]"},
      {"ChooseSampleFiles", "[]"},
      {"LearnFingerprint", R"(["Hi", [], ""])"},
      {"CheckActiveProvider", "[]"},
      {"Generate", R"([{"targetId": "email", "toneId": "direct", "userInput": "hi"}])"},
      {"ListHistory", "[10]"},
      {"ClearHistory", "[]"},
      {"SearchHistory", "[{}, 10]"},
      {"ListHistoryPersonas", "[]"},
      {"DeleteHistoryDraft", R"(["d1"])"},
      {"RestoreHistoryDraft", R"([{"id": "d1"}])"},
      {"KeepHistoryDraft", R"(["d1", true])"},
      {"ExportHistory", R"([{}, "json"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestShell shell;
    shell.logThrows = c.logThrows;
    App app(c.dataDir);
    BindOperations(shell, app, {});
    auto waiting = std::async(std::launch::async, [&shell] { return shell.Call("GetConfig"); });

    auto started = app.Startup(shell);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), c.failure);
    const std::string expected = "start-up failed: " + c.failure;
    auto first = waiting.get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), expected);
    for (const auto& [name, args] : calls) {
      auto result = shell.Call(name, jsonio::Json::parse(args));
      ASSERT_FALSE(result) << name;
      EXPECT_EQ(result.error().message(), expected) << name;
    }
    EXPECT_TRUE(shell.dialogs.empty());
    EXPECT_TRUE(shell.saveDialogs.empty());
  }
  EXPECT_FALSE(rillo::testing::PathExists(dataDir_ + "/data/config.json"));
}

TEST_F(AppTest, UsesTheGivenDataFolder) {
  App app(dataDir_);
  app.Startup(shell_);
  models::AppConfigUpdate update;
  update.WizardCompleted = true;
  ASSERT_TRUE(app.SaveConfig(update));
  EXPECT_TRUE(rillo::testing::PathExists(dataDir_ + "/config.json"));
}

TEST_F(AppTest, ImportAsksWithItsTitleAndFilterAndACancelChangesNothing) {
  App app(dataDir_);
  app.Startup(shell_);
  auto imported = app.ImportPersonality();
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message(), "import canceled");
  ASSERT_EQ(shell_.dialogs.size(), 1u);
  EXPECT_EQ(shell_.dialogs[0].Title, "Choose communication fingerprint");
  ASSERT_EQ(shell_.dialogs[0].Filters.size(), 1u);
  EXPECT_EQ(shell_.dialogs[0].Filters[0].Name, "Markdown");
  EXPECT_EQ(shell_.dialogs[0].Filters[0].Patterns, "*.md;*.markdown;*.txt");
  EXPECT_FALSE(rillo::testing::PathExists(dataDir_ + "/config.json"));

  shell_.dialogAnswer = Fail("open dialog: the window is closed");
  imported = app.ImportPersonality();
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message(), "open dialog: the window is closed");
}

TEST_F(AppTest, SampleFilesAreReadOnlyOnceChosenInTheDialog) {
  App app(dataDir_);
  app.Startup(shell_);
  const std::string path = dataDir_ + "/sent.txt";
  ASSERT_TRUE(platform::WriteFile(path, "Thanks, see you Friday!\n\nBest,\nSam\n", 0600));

  // A path the dialog never gave is refused, whatever it holds.
  auto unchosen = app.ReadSamples("", {path}, "");
  ASSERT_FALSE(unchosen);
  EXPECT_EQ(unchosen.error().message(), "Choose the file " + path + " again with Choose files.");

  shell_.dialogAnswer = std::optional<std::string>(path);
  auto chosen = app.ChooseSampleFiles();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, jsonio::Json::parse(R"([{"path": ")" + path + R"(", "name": "sent.txt"}])"));
  ASSERT_EQ(shell_.dialogs.size(), 1u);
  EXPECT_EQ(shell_.dialogs[0].Title, "Choose messages you wrote");
  ASSERT_EQ(shell_.dialogs[0].Filters.size(), 1u);
  EXPECT_EQ(shell_.dialogs[0].Filters[0].Patterns, "*.txt;*.md;*.eml;*.mbox");

  auto read = app.ReadSamples("Hi Ana, running late.\n---\nhey! ok", {path}, "");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ((*read)["messages"], 3);
  EXPECT_EQ((*read)["capNote"], "");
  EXPECT_FALSE((*read)["noticed"].empty());
  EXPECT_GT((*read)["sendBytes"].get<int>(), 0);

  // Nothing given: the samples' own sentence.
  auto blank = app.ReadSamples(" \n ", {}, "");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), ErrorKind::Empty);

  // A closed dialog adds nothing.
  shell_.dialogAnswer = std::optional<std::string>();
  chosen = app.ChooseSampleFiles();
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->empty());
}

TEST_F(AppTest, ConfigPathNamesTheFileTheStoreReads) {
  App app(dataDir_);
  app.Startup(shell_);
  auto path = app.GetConfigPath();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, dataDir_ + "/config.json");
  ASSERT_TRUE(app.GetConfig());
  EXPECT_TRUE(rillo::testing::PathExists(*path));
}

TEST_F(AppTest, ConfigPathOfARelativeDataFolderIsMadeFull) {
  auto cwd = platform::CurrentDir();
  ASSERT_TRUE(cwd);
  ASSERT_TRUE(platform::MakeDirs(dataDir_));
  ASSERT_EQ(::chdir(dataDir_.c_str()), 0);
  App app(std::string("tessaly-rillo"));
  app.Startup(shell_);
  auto path = app.GetConfigPath();
  ASSERT_EQ(::chdir(cwd->c_str()), 0);
  ASSERT_TRUE(path) << path.error().message();
  auto here = platform::ResolveSymlinks(dataDir_);
  ASSERT_TRUE(here);
  EXPECT_EQ(*path, *here + "/tessaly-rillo/config.json");
}

// Drafting through App: the local provider server answers for every provider.
class AppDraft : public AppTest {
protected:
  void SetUp() override {
    AppTest::SetUp();
    urls_ = std::make_unique<rillo::testing::ScopedProviderBaseURLs>(server_);
  }

  // A ready persona and an OpenAI key, written through the App itself.
  void prepare(App& app) {
    ASSERT_TRUE(app.SavePersonality("# My voice\n\nShort. Plain. Signs \"- J\".\n"));
    models::AppConfigUpdate update;
    update.Providers.emplace();
    (*update.Providers)[models::ProviderID("openai")] =
        models::PartialProviderSettingsUpdate{"sk-test-not-a-real-key-0002", std::nullopt};
    ASSERT_TRUE(app.SaveConfig(update));
  }

  static std::string chatReply(const std::string& content) {
    jsonio::Json body = {
        {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
    return body.dump();
  }

  const models::GenerateRequest request_{models::TargetID("email"), models::ToneID("direct"),
                                         "Sam: can you send the deck?"};
  rillo::testing::ProviderServer server_;
  std::unique_ptr<rillo::testing::ScopedProviderBaseURLs> urls_;
};

TEST_F(AppDraft, DraftIsReturnedCleanedAndRecordedInHistory) {
  App app(dataDir_);
  app.Startup(shell_);
  prepare(app);
  server_.Queue({200, chatReply("Here is your email:\nHi Sam,\n\nAttached.\n\n- J"), {}});

  auto draft = app.Generate(request_);
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->Text, "Hi Sam,\n\nAttached.\n\n- J");
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Path(), "/v1/chat/completions");

  auto rows = app.ListHistory(10);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].OutputText, draft->Text);
  EXPECT_EQ((*rows)[0].InputSnippet, request_.UserInput);
  EXPECT_EQ((*rows)[0].TargetID, "email");
  EXPECT_EQ((*rows)[0].ToneID, "direct");
  EXPECT_EQ((*rows)[0].ProviderID, "openai");
}

TEST_F(AppDraft, PipelineFailuresPassUnchangedAndNothingIsRecorded) {
  App app(dataDir_);
  app.Startup(shell_);
  prepare(app);
  auto empty = app.Generate({models::TargetID("email"), models::ToneID("direct"), " \n\t"});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "add your prompt or conversation context before generating");

  server_.Queue({401, R"({"error":{"message":"Incorrect API key provided"}})", {}});
  auto refused = app.Generate(request_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "OpenAI API rejected the API key. Update it in Settings → AI model.");
  EXPECT_TRUE(app.ListHistory(10)->empty());
}

TEST_F(AppDraft, WithoutHistoryDraftingStillWorks) {
  ASSERT_TRUE(platform::MakeDirs(dataDir_ + "/history.db"));
  App app(dataDir_);
  ::testing::internal::CaptureStderr();
  app.Startup(shell_);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("history: open store failed (history disabled): history: open db: ", 0), 0u)
      << log;
  prepare(app);
  auto draft = app.Generate(request_);
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_FALSE(draft->Text.empty());
  EXPECT_TRUE(app.ListHistory(10)->empty());
  EXPECT_TRUE(app.ClearHistory());
  EXPECT_TRUE(app.SearchHistory({}, 10)->empty());
  EXPECT_TRUE(app.ListHistoryPersonas()->empty());
  EXPECT_EQ(app.DeleteHistoryDraft("d1").error().message(), "history is not available");
  EXPECT_EQ(app.ExportHistory({}, "json").error().message(), "history is not available");
}

TEST_F(AppDraft, DraftAskedBeforeStartUpWaitsForIt) {
  App app(dataDir_);
  auto pending = std::async(std::launch::async, [&] { return app.Generate(request_); });
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  app.Startup(shell_);
  // It ran against the stores start-up made: a fresh folder has no fingerprint.
  auto draft = pending.get();
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().message(),
            "add a persona fingerprint in Settings → Communication fingerprint");
}

} // namespace
} // namespace rillo::app

namespace rillo::app {
namespace {

// The page's streamed draft, through the bound operations as the page calls them.
class AppStreamedDraft : public AppDraft {
protected:
  void SetUp() override {
    AppDraft::SetUp();
    app_ = std::make_unique<App>(dataDir_);
    app_->Startup(shell_);
    prepare(*app_);
    BindOperations(shell_, *app_, {});
  }

  jsonio::Json args(const char* requestId) {
    return jsonio::Json::array({{{"targetId", "email"},
                                 {"toneId", "direct"},
                                 {"userInput", request_.UserInput},
                                 {"requestId", requestId}}});
  }

  // The texts of the draft-progress events of `requestId`, in order.
  std::vector<std::string> progress(const std::string& requestId) {
    std::lock_guard lock(shell_.mu);
    std::vector<std::string> out;
    for (const auto& event : shell_.events) {
      if (event.Name == "draft-progress" && event.Payload["requestId"] == requestId) {
        out.push_back(event.Payload["text"].get<std::string>());
      }
    }
    return out;
  }

  void queueStream(std::vector<std::string> pieces, std::chrono::milliseconds delay,
                   std::size_t keep = SIZE_MAX) {
    rillo::testing::ScriptedReply reply;
    reply.stream = rillo::testing::ProviderServer::StreamOf(
        rillo::testing::StreamFormat::ChatCompletions, pieces, delay);
    if (keep < reply.stream.size()) {
      reply.stream.resize(keep);
      reply.cutStream = true;
    }
    server_.Queue(std::move(reply));
  }

  std::unique_ptr<App> app_;
};

TEST_F(AppStreamedDraft, TextArrivesAsEventsAndEndsComplete) {
  queueStream({"Hi Sam,", "\n\nAttached", " is the deck.", "\n\n- J"}, 40ms);
  auto done = shell_.Call("Generate", args("draft-1"));
  ASSERT_TRUE(done) << done.error().message();
  // The history's id of the draft comes back so that a refinement can name it.
  ASSERT_TRUE(done->contains("historyId"));
  EXPECT_EQ((*done)["historyId"].get<std::string>().size(), 12u);
  EXPECT_EQ(*done, (jsonio::Json{{"text", "Hi Sam,\n\nAttached is the deck.\n\n- J"},
                                 {"state", "complete"},
                                 {"historyId", (*done)["historyId"]}}));
  auto texts = progress("draft-1");
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), "Hi Sam,");
  EXPECT_EQ(texts.back(), "Hi Sam,\n\nAttached is the deck.\n\n- J");
  EXPECT_EQ(server_.Requests().at(0).body.find(R"("stream":true)") != std::string::npos, true);
  auto rows = app_->ListHistory(10);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].OutputText, "Hi Sam,\n\nAttached is the deck.\n\n- J");

  // Without a request id: no events, today's answer.
  const std::size_t events = shell_.events.size();
  auto plain = shell_.Call(
      "Generate",
      jsonio::Json::array({{{"targetId", "email"}, {"toneId", "direct"}, {"userInput", "hi"}}}));
  ASSERT_TRUE(plain) << plain.error().message();
  ASSERT_EQ(plain->size(), 1u);
  EXPECT_TRUE((*plain)["text"].get<std::string>().starts_with("Test draft from "));
  EXPECT_EQ(shell_.events.size(), events);
  EXPECT_EQ(server_.Requests().back().body.find("stream"), std::string::npos);
}

TEST_F(AppStreamedDraft, StopClosesTheExchangeAndKeepsThePartUnrecorded) {
  queueStream({"Hi Sam,", " the deck", " is attached.", " More", " to", " come."}, 400ms);
  auto pending =
      std::async(std::launch::async, [&] { return shell_.Call("Generate", args("d2")); });
  for (int i = 0; i < 200 && progress("d2").empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_FALSE(progress("d2").empty());
  auto stopped = shell_.Call("StopDraft", jsonio::Json::array({{{"requestId", "d2"}}}));
  ASSERT_TRUE(stopped);
  EXPECT_EQ(*stopped, (jsonio::Json{{"stopped", true}}));
  auto done = pending.get();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ((*done)["state"], "stopped");
  EXPECT_TRUE(std::string("Hi Sam, the deck is attached. More to come.")
                  .starts_with((*done)["text"].get<std::string>()));
  EXPECT_FALSE((*done)["text"].get<std::string>().empty());
  for (int i = 0; i < 100 && !server_.Requests().at(0).clientClosed; ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(server_.Requests().at(0).clientClosed);
  EXPECT_TRUE(app_->ListHistory(10)->empty());
  // Finished, unknown or malformed: nothing to stop, and no failure.
  for (const char* given : {R"([{"requestId": "d2"}])", R"([{"requestId": "nope"}])", "[]",
                            R"(["d2"])", R"([{"requestId": 7}])"}) {
    auto again = shell_.Call("StopDraft", jsonio::Json::parse(given));
    ASSERT_TRUE(again) << given;
    EXPECT_EQ(*again, (jsonio::Json{{"stopped", false}})) << given;
  }
}

TEST_F(AppStreamedDraft, CutOffKeepsThePartWithASentence) {
  queueStream({"Hi Sam,", " the deck", " is attached."}, 0ms, 3);
  auto done = shell_.Call("Generate", args("d3"));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(*done,
            (jsonio::Json{{"text", "Hi Sam, the deck"},
                          {"state", "cut-off"},
                          {"message", "The draft was cut off: the connection to OpenAI was lost "
                                      "before it was finished."}}));
  EXPECT_TRUE(app_->ListHistory(10)->empty());

  // Failures before any text, and ids the page may not give.
  server_.Queue({401, R"({"error":{"message":"Incorrect API key provided"}})", {}});
  auto refused = shell_.Call("Generate", args("d4"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "OpenAI API rejected the API key. Update it in Settings → AI model.");
  for (const std::string& id :
       std::vector<std::string>{"", "has space", std::string(65, 'a'), "ü"}) {
    auto bad = shell_.Call("Generate", args(id.c_str()));
    ASSERT_FALSE(bad) << id;
    EXPECT_EQ(bad.error().message(), "Generate: requestId must be 1 to 64 letters, digits, _ or -");
  }
}

} // namespace
} // namespace rillo::app
