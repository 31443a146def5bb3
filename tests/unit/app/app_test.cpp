#include "app/app.hpp"
#include "temp_dir.hpp"
#include "test_shell.hpp"
#include "update/env.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>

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

} // namespace
} // namespace rillo::app
