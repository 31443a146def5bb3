/*
 * Drives the operations bound for the page through a TestShell, by name and with JSON arguments,
 * and checks the JSON or the error sentence that comes back. SetUp sets the manifest address,
 * builds an App on the test's data folder and starts it; each test then binds the operations
 * before it calls them. What one call stores is read back by later calls, so the order of calls
 * within a test matters. The shell also records dialogs, log lines and events, which the tests
 * read directly.
 */
#include "app/bindings.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"
#include "test_shell.hpp"
#include "update/env.hpp"

#include <algorithm>
#include <chrono>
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
  // Makes a call that has to fail and returns its error text. If the call succeeds, the test is
  // marked as failed and an empty string comes back, so no error is read from a result that holds
  // none.
  std::string failure(const std::string& name, Json args) {
    auto result = shell_.Call(name, std::move(args));
    EXPECT_FALSE(result) << name;
    return result ? std::string() : result.error().message();
  }

  // Declared before app_ so that it is destroyed after it: the App is given this shell at
  // start-up, and its update check logs from another thread.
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
  // The page gets the version with its tables, and it has to be the one GetAppVersion gives.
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
  EXPECT_EQ((*tables)["unknownLabel"], "Unknown");
  auto configPath = shell_.Call("GetConfigPath");
  ASSERT_TRUE(configPath) << configPath.error().message();
  EXPECT_EQ(*configPath, Json(dataDir_ + "/config.json"));
}

TEST_F(Bindings, WrongArgumentsFailWithTheOperationAndArgumentNamed) {
  bindAll();
  // The count is checked against the operation's own number of parameters, and the noun follows
  // that number: "0 arguments" but "1 argument".
  EXPECT_EQ(failure("GetConfig", Json::parse("[1]")), "GetConfig: expected 0 arguments, got 1");
  EXPECT_EQ(failure("SaveConfig", Json::array()), "SaveConfig: expected 1 argument, got 0");
  EXPECT_EQ(failure("SaveConfig", Json::object()), "SaveConfig: arguments must be a list");
  // Positions in the messages count from 1, so the inner list, at index 0, is "argument 1". Deeper
  // values add their keys with dots, as in "argument 1.providers.openai.apiKey".
  EXPECT_EQ(failure("SaveConfig", Json::parse("[[1]]")),
            "SaveConfig: invalid JSON: argument 1 must be an object, not an array");
  EXPECT_EQ(failure("SaveConfig", Json::parse(R"([{"providers": {"openai": {"apiKey": 5}}}])")),
            "SaveConfig: invalid JSON: argument 1.providers.openai.apiKey must be a string, not "
            "a number");
  // A model the provider does not serve is the store's sentence, not another model.
  EXPECT_EQ(failure("SaveConfig",
                    Json::parse(R"([{"providers": {"deepseek": {"model": "deepseek-r9"}}}])")),
            "DeepSeek does not offer the model \"deepseek-r9\". Choose one of: deepseek-flash, "
            "deepseek-v4-pro, deepseek-v4-flash, or set an endpoint that serves it.");
  EXPECT_EQ(failure("Generate", Json::parse(R"([{"targetId": "email", "userInput": 5}])")),
            "Generate: invalid JSON: argument 1.userInput must be a string, not a number");
}

TEST_F(Bindings, WorkspaceIsKeptUnderThePageKeys) {
  bindAll();
  auto empty = shell_.Call("GetWorkspace");
  ASSERT_TRUE(empty) << empty.error().message();
  // Before anything is saved the call succeeds with an empty input instead of failing.
  EXPECT_EQ((*empty)["input"], "");
  auto saved = shell_.Call("SaveWorkspace", Json::parse(R"([{"input": "Reply to Ana",
      "output": "Hi Ana", "draft": "Hi Ana!", "targetId": "thread-reply", "toneId": "direct",
      "personaId": "personal"}])"));
  ASSERT_TRUE(saved) << saved.error().message();
  auto back = shell_.Call("GetWorkspace");
  ASSERT_TRUE(back);
  // The whole object is compared, so a missing, renamed or additional key fails the test as well
  // as a wrong value.
  EXPECT_EQ(*back, Json::parse(R"({"input": "Reply to Ana", "output": "Hi Ana", "draft": "Hi Ana!",
      "targetId": "thread-reply", "toneId": "direct", "personaId": "personal"})"));
  EXPECT_EQ(failure("SaveWorkspace", Json::parse(R"([{"input": ["x"]}])")),
            "SaveWorkspace: invalid JSON: argument 1.input must be a string, not an array");
}

// The history screen's calls, as the page makes them: find, delete and undo,
// keep, and export through the save dialog.
TEST_F(Bindings, HistoryDraftsAreFoundDeletedRestoredKeptAndExported) {
  bindAll();
  // createdAt counts milliseconds since the Unix epoch: 1780000000000 is 2026-05-28 20:26:40 UTC,
  // which the Markdown export below shows to the minute.
  const Json work = Json::parse(R"({"id": "d1", "createdAt": 1780000000000,
      "targetId": "email", "toneId": "direct", "inputSnippet": "Budget for the offsite",
      "outputText": "Hi team, the offsite budget is set.", "providerId": "openai",
      "personaId": "work", "personaName": "Work", "model": "gpt-x", "kept": false})");
  Json home = work;
  home["id"] = "d2";
  // One second later than the first draft, which fixes the order the searches below expect.
  home["createdAt"] = 1780000001000;
  home["targetId"] = "social-post";
  home["inputSnippet"] = "Garden photos";
  home["outputText"] = "Tomatoes at last.";
  home["personaId"] = "";
  home["personaName"] = "";
  home["model"] = "";
  // Restoring needs no earlier deletion, so it serves here to store drafts with chosen ids and
  // times.
  for (const Json& draft : {work, home}) {
    ASSERT_TRUE(shell_.Call("RestoreHistoryDraft", Json::array({draft})));
  }
  // Returns the ids in the order the search gave them, so callers check both the matches and their
  // order. A failed search is reported and gives an empty list. The conditional yields a temporary
  // that the range-for keeps alive for the whole loop.
  auto search = [this](Json filter) {
    auto found = shell_.Call("SearchHistory", Json::array({std::move(filter), 50}));
    EXPECT_TRUE(found) << found.error().message();
    std::vector<std::string> ids;
    for (const auto& row : found ? *found : Json::array()) {
      ids.push_back(row["id"]);
    }
    return ids;
  };
  using Ids = std::vector<std::string>;
  // Newest first: d2 was created a second after d1.
  EXPECT_EQ(search(Json::object()), (Ids{"d2", "d1"}));
  EXPECT_EQ(search({{"targetId", "email"}}), Ids{"d1"});
  // "offs" is only the start of "offsite", yet it finds the draft, and the marks enclose the whole
  // word: \x02 before it and \x03 after it.
  auto marked = shell_.Call("SearchHistory", Json::parse(R"([{"text": "offs"}, 10])"));
  ASSERT_TRUE(marked) << marked.error().message();
  ASSERT_EQ(marked->size(), 1u);
  EXPECT_EQ((*marked)[0]["outputMarked"], "Hi team, the \x02offsite\x03 budget is set.");
  EXPECT_EQ((*marked)[0]["personaName"], "Work");
  auto personas = shell_.Call("ListHistoryPersonas");
  ASSERT_TRUE(personas) << personas.error().message();
  // The second draft has an empty personaId and adds no entry to the list.
  EXPECT_EQ(*personas, Json::parse(R"([{"id": "work", "name": "Work"}])"));

  auto deleted = shell_.Call("DeleteHistoryDraft", Json::array({"d1"}));
  ASSERT_TRUE(deleted) << deleted.error().message();
  // Deleting returns the full record, which is all that undo needs: the same JSON goes back to
  // RestoreHistoryDraft below.
  EXPECT_EQ(*deleted, work);
  EXPECT_EQ(search(Json::object()), Ids{"d2"});
  EXPECT_EQ(failure("DeleteHistoryDraft", Json::array({"d1"})),
            "history: delete: no draft with id \"d1\"");
  ASSERT_TRUE(shell_.Call("RestoreHistoryDraft", Json::array({*deleted})));
  // The restored draft keeps its createdAt, so it returns to its old place behind d2 and not to
  // the top.
  EXPECT_EQ(search(Json::object()), (Ids{"d2", "d1"}));

  ASSERT_TRUE(shell_.Call("KeepHistoryDraft", Json::array({"d1", true})));
  auto kept = shell_.Call("SearchHistory", Json::parse(R"([{"targetId": "email"}, 10])"));
  ASSERT_TRUE(kept);
  // Only d1 has the target "email", so the first row is the draft that was just kept.
  EXPECT_EQ((*kept)[0]["kept"], true);
  EXPECT_EQ(failure("KeepHistoryDraft", Json::array({"d1", "yes"})),
            "KeepHistoryDraft: invalid JSON: argument 2 must be a boolean, not a string");

  // Canceled: nothing written, no error.
  auto canceled = shell_.Call("ExportHistory", Json::parse(R"([{}, "json"])"));
  // The shell's saveAnswer starts as an empty optional, which stands for a dialog closed without a
  // choice. The operation reports that as a success with null.
  ASSERT_TRUE(canceled) << canceled.error().message();
  EXPECT_EQ(*canceled, Json(nullptr));
  ASSERT_EQ(shell_.saveDialogs.size(), 1u);
  EXPECT_EQ(shell_.saveDialogs[0].Title, "Export drafts");
  EXPECT_EQ(shell_.saveDialogs[0].SuggestedName, "drafts.json");
  ASSERT_EQ(shell_.saveDialogs[0].Filters.size(), 2u);
  EXPECT_EQ(shell_.saveDialogs[0].Filters[0].Patterns, "*.json");
  EXPECT_EQ(shell_.saveDialogs[0].Filters[1].Patterns, "*.md");

  const std::string path = dataDir_ + "/out.md";
  shell_.saveAnswer = std::optional<std::string>(path);
  auto exported =
      shell_.Call("ExportHistory", Json::parse(R"([{"targetId": "email"}, "markdown"])"));
  ASSERT_TRUE(exported) << exported.error().message();
  // The result is the path that was written, so the page can tell a finished export from a
  // canceled one.
  EXPECT_EQ(*exported, Json(path));
  EXPECT_EQ(shell_.saveDialogs.back().SuggestedName, "drafts.md");
  auto bytes = platform::ReadFile(path);
  ASSERT_TRUE(bytes) << bytes.error().message();
  // Tone and provider appear by label ("direct" becomes "Direct", "openai" becomes "OpenAI"),
  // while the model stays as stored. The "Kept" line is there because of the KeepHistoryDraft call
  // above, and only d1 passes the target filter.
  EXPECT_EQ(*bytes, "# Drafts\n\n## 2026-05-28 20:26 UTC · Email\n\n- Tone: Direct\n"
                    "- Persona: Work\n- Provider: OpenAI\n- Model: gpt-x\n- Kept\n\n"
                    "### Input\n\nBudget for the offsite\n\n### Draft\n\n"
                    "Hi team, the offsite budget is set.\n");
  EXPECT_EQ(failure("ExportHistory", Json::parse(R"([{}, "pdf"])")),
            "export: the format must be \"markdown\" or \"json\", not \"pdf\"");
  EXPECT_EQ(shell_.saveDialogs.size(), 2u); // a refused format asks nothing
}

// The address has to be in place before start-up, so it is changed by an override and not in the
// test body. SetUp runs after construction, so its virtual call reaches this version.
class BindingsWithPlainManifest : public Bindings {
protected:
  std::string manifestURL() const override { return "http://127.0.0.1:9/latest.json"; }
};

TEST_F(BindingsWithPlainManifest, FailuresOfTheOperationPassUnchanged) {
  bindAll();
  // The empty list is a valid argument list here, so the error comes from the operation itself and
  // carries no "CheckForUpdate: " in front, unlike the argument errors.
  EXPECT_EQ(failure("CheckForUpdate", Json::array()), "manifest URL must use HTTPS");
}

TEST_F(Bindings, FirstPaintIsLoggedWithThePagesTimeline) {
  bindAll();
  const double wallNow =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The page's moments are wall-clock times; one that is not a number is left out.
  Json marks{{"script", wallNow - 40}, {"frame", wallNow}, {"screen", "soon"}};
  ASSERT_TRUE(shell_.Call("ReportFirstPaint", Json::array({marks})));
  // Fails for its missing argument and must log no first paint: the count of three lines below
  // includes anything it would add.
  EXPECT_FALSE(shell_.Call("ReportFirstPaint", Json::array()));
  // The start-up update check logs from a thread of its own meanwhile.
  std::lock_guard lock(shell_.mu);
  std::vector<std::string> lines;
  // Keeps only the lines this test is about, as other log lines may stand between them.
  std::copy_if(shell_.logs.begin(), shell_.logs.end(), std::back_inserter(lines),
               [](const std::string& line) {
                 return line.starts_with("first paint after ") || line.starts_with("timeline: ");
               });
  // One line for the first paint, and one each for "script" and "frame"; "screen" holds text and
  // gives none.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("first paint after ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" ms")) << lines[0];
  // The first paint line has to come first, so it stays out of the sort. The order of the timeline
  // lines is left open; sorting puts "frame" before "script".
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_TRUE(lines[1].starts_with("timeline: page frame after ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("timeline: page script after ")) << lines[2];
}

TEST_F(Bindings, TestEventsOnlyWhenAskedAndFromAThreadOfTheirOwn) {
  bindAll();
  // Without the option the operation is not bound at all, so the page has nothing to call.
  EXPECT_FALSE(shell_.ops.contains("EmitTestEvent"));

  testing::TestShell withEvents;
  BindOperations(withEvents, *app_, {.TestEvents = true});
  Json payload = Json::parse(R"({"phase": "download", "percent": 3})");
  // The events are read as soon as the call returns, so the operation must have emitted by then
  // although it does so on another thread.
  ASSERT_TRUE(withEvents.Call("EmitTestEvent", Json::array({"update:progress", payload})));
  ASSERT_EQ(withEvents.events.size(), 1u);
  EXPECT_EQ(withEvents.events[0].Name, "update:progress");
  EXPECT_EQ(withEvents.events[0].Payload, payload);
  EXPECT_NE(withEvents.events[0].Thread, std::this_thread::get_id());
}

} // namespace
} // namespace rillo::app
