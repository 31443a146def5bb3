#include "app/bindings.hpp"
#include "temp_dir.hpp"
#include "test_shell.hpp"
#include "update/env.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>

namespace rillo::app {
namespace {

using jsonio::Json;

class Bindings : public rillo::testing::DataDirTest {
protected:
  // The start-up update check stays on this machine (nothing listens there).
  // Set before start-up: the check reads it on a thread of its own.
  virtual std::string manifestURL() const { return "https://127.0.0.1:9/latest.json"; }
  void SetUp() override {
    DataDirTest::SetUp();
    ::setenv(std::string(update::kManifestURLVariable).c_str(), manifestURL().c_str(), 1);
    app_ = std::make_unique<App>(dataDir_);
    app_->Startup(shell_);
  }
  void bindAll(bool testEvents = false) {
    BindOperations(shell_, *app_, {.TestEvents = testEvents});
  }
  std::string failure(const std::string& name, Json args) {
    auto result = shell_.Call(name, std::move(args));
    EXPECT_FALSE(result) << name;
    return result ? std::string() : result.error().message();
  }

  testing::TestShell shell_;
  std::unique_ptr<App> app_;
};

TEST_F(Bindings, ResultsAreTheRecordsAsJson) {
  bindAll();
  auto version = shell_.Call("GetAppVersion");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, Json("0.3.8"));
  auto saved = shell_.Call("SaveConfig", Json::parse(R"([{"activeTone": "friendly"}])"));
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ((*saved)["activeTone"], "friendly");
  auto providers = shell_.Call("ListProviders");
  ASSERT_TRUE(providers);
  EXPECT_EQ(providers->size(), 8u);
  EXPECT_EQ((*providers)[0]["id"], "openai");
  auto tables = shell_.Call("GetPageTables");
  ASSERT_TRUE(tables) << tables.error().message();
  EXPECT_EQ((*tables)["version"], *version);
  EXPECT_EQ((*tables)["targets"].size(), 4u);
  EXPECT_EQ((*tables)["targets"][0], Json::parse(R"({"id": "email", "label": "Email",
      "description": "Full email with greeting and sign-off", "lengthHint": 0})"));
  EXPECT_EQ((*tables)["targets"][1]["lengthHint"], 280);
  EXPECT_EQ((*tables)["targets"][3]["lengthHint"], 1000);
  EXPECT_EQ((*tables)["tones"][3], Json::parse(R"({"id": "direct", "label": "Direct"})"));
  EXPECT_EQ((*tables)["defaultTone"], "fingerprint");
  EXPECT_EQ((*tables)["personaNameLimit"], 20);
  EXPECT_EQ((*tables)["personaSlots"], 20);
  auto configPath = shell_.Call("GetConfigPath");
  ASSERT_TRUE(configPath) << configPath.error().message();
  EXPECT_EQ(*configPath, Json(dataDir_ + "/config.json"));
}

TEST_F(Bindings, WrongArgumentsFailWithTheOperationAndArgumentNamed) {
  bindAll();
  EXPECT_EQ(failure("GetConfig", Json::parse("[1]")), "GetConfig: expected 0 arguments, got 1");
  EXPECT_EQ(failure("SaveConfig", Json::array()), "SaveConfig: expected 1 argument, got 0");
  EXPECT_EQ(failure("SaveConfig", Json::object()), "SaveConfig: arguments must be a list");
  EXPECT_EQ(failure("SaveConfig", Json::parse("[[1]]")),
            "SaveConfig: invalid JSON: argument 1 must be an object, not an array");
  EXPECT_EQ(failure("SaveConfig", Json::parse(R"([{"providers": {"openai": {"apiKey": 5}}}])")),
            "SaveConfig: invalid JSON: argument 1.providers.openai.apiKey must be a string, not "
            "a number");
  EXPECT_EQ(failure("Generate", Json::parse(R"([{"targetId": "email", "userInput": 5}])")),
            "Generate: invalid JSON: argument 1.userInput must be a string, not a number");
}

TEST_F(Bindings, WorkspaceIsKeptUnderThePageKeys) {
  bindAll();
  auto empty = shell_.Call("GetWorkspace");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ((*empty)["input"], "");
  auto saved = shell_.Call("SaveWorkspace", Json::parse(R"([{"input": "Reply to Ana",
      "output": "Hi Ana", "draft": "Hi Ana!", "targetId": "thread-reply", "toneId": "direct",
      "personaId": "personal"}])"));
  ASSERT_TRUE(saved) << saved.error().message();
  auto back = shell_.Call("GetWorkspace");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, Json::parse(R"({"input": "Reply to Ana", "output": "Hi Ana", "draft": "Hi Ana!",
      "targetId": "thread-reply", "toneId": "direct", "personaId": "personal"})"));
  EXPECT_EQ(failure("SaveWorkspace", Json::parse(R"([{"input": ["x"]}])")),
            "SaveWorkspace: invalid JSON: argument 1.input must be a string, not an array");
}

class BindingsWithPlainManifest : public Bindings {
protected:
  std::string manifestURL() const override { return "http://127.0.0.1:9/latest.json"; }
};

TEST_F(BindingsWithPlainManifest, FailuresOfTheOperationPassUnchanged) {
  bindAll();
  EXPECT_EQ(failure("CheckForUpdate", Json::array()), "manifest URL must use HTTPS");
}

TEST_F(Bindings, FirstPaintIsLogged) {
  bindAll();
  ASSERT_TRUE(shell_.Call("ReportFirstPaint"));
  // The start-up update check logs from a thread of its own meanwhile.
  std::lock_guard lock(shell_.mu);
  std::vector<std::string> paints;
  std::copy_if(shell_.logs.begin(), shell_.logs.end(), std::back_inserter(paints),
               [](const std::string& line) { return line.starts_with("first paint after "); });
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_TRUE(paints[0].ends_with(" ms")) << paints[0];
}

TEST_F(Bindings, TestEventsOnlyWhenAskedAndFromAThreadOfTheirOwn) {
  bindAll();
  EXPECT_FALSE(shell_.ops.contains("EmitTestEvent"));

  testing::TestShell withEvents;
  BindOperations(withEvents, *app_, {.TestEvents = true});
  Json payload = Json::parse(R"({"phase": "download", "percent": 3})");
  ASSERT_TRUE(withEvents.Call("EmitTestEvent", Json::array({"update:progress", payload})));
  ASSERT_EQ(withEvents.events.size(), 1u);
  EXPECT_EQ(withEvents.events[0].Name, "update:progress");
  EXPECT_EQ(withEvents.events[0].Payload, payload);
  EXPECT_NE(withEvents.events[0].Thread, std::this_thread::get_id());
}

} // namespace
} // namespace rillo::app
