#include "config/store.hpp"
#include "platform/env.hpp"
#include "platform/filelock.hpp"
#include "platform/fs.hpp"
#include "platform/keyprotect.hpp"
#include "temp_dir.hpp"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rillo::config {
namespace {

using models::AppConfig;
using models::AppConfigUpdate;
using models::PartialProviderSettingsUpdate;
using models::ProviderID;
using testing::ReadText;
using testing::WriteText;

class ConfigStore : public testing::DataDirTest {
protected:
  std::string configFile() const { return dataDir_ + "/config.json"; }
  void writeConfig(std::string_view text) { WriteText(configFile(), text); }
  AppConfig get() {
    auto cfg = store().Get();
    EXPECT_TRUE(cfg) << cfg.error().message();
    return cfg ? *cfg : AppConfig{};
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> temps;
    if (auto names = platform::ListDir(dataDir_)) {
      for (const auto& name : *names) {
        if (name.starts_with("config.json.") && name.ends_with(".tmp")) {
          temps.push_back(name);
        }
      }
    }
    return temps;
  }
  static AppConfigUpdate providerUpdate(const char* id, std::optional<std::string> key,
                                        std::optional<std::string> model) {
    AppConfigUpdate update;
    update.Providers.emplace();
    (*update.Providers)[ProviderID(id)] = PartialProviderSettingsUpdate{key, model};
    return update;
  }

  Store& store() { return *store_; }

  void SetUp() override {
    testing::DataDirTest::SetUp();
    store_ = std::make_unique<Store>(dataDir_);
  }

private:
  std::unique_ptr<Store> store_;
};

constexpr const char* kDefaultFile = R"({
  "configVersion": 2,
  "wizardCompleted": false,
  "activeProvider": "openai",
  "activeTone": "fingerprint",
  "providers": {
    "anthropic": {
      "apiKey": "",
      "model": "claude-sonnet-5-5"
    },
    "deepseek": {
      "apiKey": "",
      "model": "deepseek-flash"
    },
    "google": {
      "apiKey": "",
      "model": "gemini-3.8-flash"
    },
    "kimi": {
      "apiKey": "",
      "model": "kimi-k3"
    },
    "openai": {
      "apiKey": "",
      "model": "gpt-6.1-sol"
    },
    "qwen": {
      "apiKey": "",
      "model": "qwen3.7-plus"
    },
    "xai": {
      "apiKey": "",
      "model": "grok-4.7"
    }
  },
  "autoCopy": true
}
)";

TEST_F(ConfigStore, FirstRunWritesTheDefaults) {
  AppConfig cfg = get();
  EXPECT_EQ(cfg.ConfigVersion, 2);
  EXPECT_EQ(cfg.ActiveProvider, "openai");
  EXPECT_EQ(cfg.ActiveTone, "fingerprint");
  EXPECT_TRUE(cfg.Personas.empty());
  EXPECT_EQ(cfg.Providers.size(), 7u);
  EXPECT_EQ(ReadText(configFile()), kDefaultFile);
  EXPECT_EQ(testing::ModeOf(configFile()), 0600u);
  EXPECT_EQ(testing::ModeOf(dataDir_), 0700u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ConfigStore, NormalisesValuesWithoutRewritingTheFile) {
  const std::string text = R"({"configVersion":2,"activeProvider":"OpenAI","activeTone":"casual",
    "providers":{"openai":{"apiKey":"sk-1","model":"gpt-4-retired"},"mistral":{"apiKey":"k"}}})";
  writeConfig(text);
  AppConfig cfg = get();
  EXPECT_EQ(cfg.ActiveProvider, "openai");
  EXPECT_EQ(cfg.ActiveTone, "fingerprint");
  EXPECT_EQ(cfg.Providers.at(ProviderID("openai")).Model, "gpt-6.1-sol");
  EXPECT_EQ(cfg.Providers.at(ProviderID("openai")).APIKey, "sk-1");
  EXPECT_EQ(cfg.Providers.count(ProviderID("mistral")), 0u);
  EXPECT_EQ(cfg.Providers.at(ProviderID("xai")).Model, "grok-4.7");
  EXPECT_EQ(ReadText(configFile()), text); // normalised values wait for the next write

  ASSERT_TRUE(store().Save({}));
  EXPECT_EQ(ReadText(configFile()).find("mistral"), std::string::npos);
}

TEST_F(ConfigStore, KeysInOtherLetterCaseAndUnknownKeysAreRead) {
  writeConfig(R"({"ActiveProvider":"xai","WIZARDCOMPLETED":true,"theme":"dark",
    "Providers":{"xai":{"APIKEY":"k","Model":"grok-4.5"}}})");
  AppConfig cfg = get();
  EXPECT_EQ(cfg.ActiveProvider, "xai");
  EXPECT_TRUE(cfg.WizardCompleted);
  EXPECT_EQ(cfg.Providers.at(ProviderID("xai")).APIKey, "k");
  EXPECT_EQ(cfg.Providers.at(ProviderID("xai")).Model, "grok-4.5");
}

TEST_F(ConfigStore, AutoCopyIsOnUnlessTurnedOffAndOtherKeysSurviveASave) {
  // A file of an older version: no autoCopy, and a key of a newer one.
  writeConfig(R"({"configVersion":2,"activeProvider":"openai","activeTone":"friendly",
    "theme":{"dark":true,"accent":"amber"},"providers":{}})");
  EXPECT_TRUE(get().AutoCopy);
  AppConfigUpdate off;
  off.AutoCopy = false;
  auto saved = store().Save(off);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_FALSE(saved->AutoCopy);
  EXPECT_FALSE(get().AutoCopy);
  const std::string text = ReadText(configFile());
  EXPECT_NE(text.find(R"("autoCopy": false)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("accent": "amber")"), std::string::npos) << text;
  // Another save that does not name it keeps both.
  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-2", std::nullopt)));
  EXPECT_FALSE(get().AutoCopy);
  EXPECT_NE(ReadText(configFile()).find(R"("theme")"), std::string::npos);
  // Keys of older layouts are still not written back.
  writeConfig(R"({"configVersion":2,"activeFingerprint":"team","activePersonaIds":{"team":"a"}})");
  ASSERT_TRUE(store().Save({}));
  EXPECT_EQ(ReadText(configFile()).find("activeFingerprint"), std::string::npos);
}

TEST_F(ConfigStore, RepairsThePersonaList) {
  std::string name21 = "abcdefghijklmnopqrstu";
  std::string emoji20;
  for (int i = 0; i < 20; ++i) {
    emoji20 += "😀";
  }
  writeConfig(R"({"configVersion":2,"activePersonaId":" ghost ","personas":[
    {"id":" work ","name":" Work "},{"id":"work","name":"Second"},{"id":"  ","name":"Blank"},
    {"id":"long","name":")" +
              name21 + R"("},{"id":"smile","name":")" + emoji20 + R"("},
    {"id":"noname","name":"   "}]})");
  AppConfig cfg = get();
  std::vector<models::PersonaDef> expected = {
      {"work", "Work"}, {"long", "long"}, {"smile", emoji20}, {"noname", "noname"}};
  EXPECT_EQ(cfg.Personas, expected);
  EXPECT_EQ(cfg.ActivePersonaID, "work"); // the unknown active id falls back to the first
}

TEST_F(ConfigStore, SaveAppliesOnlyGivenProviderFields) {
  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-keep", "gpt-5.5")));

  auto cfg = store().Save(providerUpdate("openai", std::nullopt, "gpt-6-luna"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Providers.at(ProviderID("openai")),
            (models::ProviderSettings{"sk-keep", "gpt-6-luna"}));

  // A model the provider does not serve is refused, never replaced.
  const std::string before = ReadText(configFile());
  auto refused = store().Save(providerUpdate("openai", "sk-other", "not-a-model"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrorKind::InvalidArgument));
  EXPECT_EQ(refused.error().message(),
            "OpenAI does not offer the model \"not-a-model\". Choose one of: gpt-6-astra, "
            "gpt-6.1-sol, gpt-6-luna, gpt-5.6-sol, gpt-5.6-terra, gpt-5.5, or set an "
            "endpoint that serves it.");
  EXPECT_EQ(ReadText(configFile()), before);
  cfg = store().Save(providerUpdate("openai", std::nullopt, " gpt-5.5 "));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Providers.at(ProviderID("openai")).Model, "gpt-5.5");

  AppConfigUpdate nullEntry;
  nullEntry.Providers.emplace();
  (*nullEntry.Providers)[ProviderID("openai")] = std::nullopt;
  (*nullEntry.Providers)[ProviderID("nonsense")] = PartialProviderSettingsUpdate{"x", "y"};
  cfg = store().Save(nullEntry);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Providers.at(ProviderID("openai")).APIKey, "sk-keep");
  EXPECT_EQ(cfg->Providers.count(ProviderID("nonsense")), 0u);

  cfg = store().Save(providerUpdate("openai", "", std::nullopt));
  EXPECT_EQ(cfg->Providers.at(ProviderID("openai")).APIKey, "");
  EXPECT_EQ(get(), *cfg);
}

TEST_F(ConfigStore, EndpointsAndTheCustomProviderAreStoredOnlyOnceSet) {
  // A file from before endpoints existed is read as it is and left untouched.
  const std::string older = R"({"configVersion":2,"activeProvider":"openai",
    "providers":{"openai":{"apiKey":"","model":"gpt-5.5"}}})";
  writeConfig(older);
  AppConfig cfg = get();
  EXPECT_EQ(cfg.Providers.count(ProviderID("custom")), 0u);
  EXPECT_EQ(cfg.Providers.at(ProviderID("openai")).BaseURL, "");
  EXPECT_EQ(ReadText(configFile()), older);

  AppConfigUpdate update;
  update.ActiveProvider = ProviderID("custom");
  update.Providers.emplace();
  (*update.Providers)[ProviderID("custom")] = PartialProviderSettingsUpdate{
      std::nullopt, " llama-3.3-70b ", " http://localhost:11434/v1/ "};
  (*update.Providers)[ProviderID("openai")] =
      PartialProviderSettingsUpdate{std::nullopt, "my-finetune", "https://gateway.example.com/v1"};
  auto saved = store().Save(update);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Providers.at(ProviderID("custom")),
            (models::ProviderSettings{"", "llama-3.3-70b", "http://localhost:11434/v1"}));
  // Another endpoint serves other models, so a name outside the list is kept.
  EXPECT_EQ(saved->Providers.at(ProviderID("openai")),
            (models::ProviderSettings{"", "my-finetune", "https://gateway.example.com/v1"}));
  EXPECT_EQ(get(), *saved);
  const std::string text = ReadText(configFile());
  EXPECT_NE(text.find(R"("baseUrl": "http://localhost:11434/v1")"), std::string::npos) << text;
  EXPECT_EQ(text.find(R"("baseUrl": "")"), std::string::npos) << text;

  // A refused endpoint fails the whole save with the address rule's sentence.
  AppConfigUpdate refused;
  refused.ActiveTone = models::ToneID("casual");
  refused.Providers.emplace();
  (*refused.Providers)[ProviderID("xai")] =
      PartialProviderSettingsUpdate{"sk-new", std::nullopt, "http://10.0.0.5:8080/v1"};
  auto failed = store().Save(refused);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "This endpoint is not usable: give an https:// address, or "
                                      "http:// to 127.0.0.1, ::1 or localhost.");
  EXPECT_EQ(ReadText(configFile()), text);

  // Clearing the endpoint removes its key and puts the catalogue model back.
  (*update.Providers)[ProviderID("openai")] =
      PartialProviderSettingsUpdate{std::nullopt, std::nullopt, ""};
  saved = store().Save(update);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Providers.at(ProviderID("openai")),
            (models::ProviderSettings{"", "gpt-6.1-sol", ""}));
}

TEST_F(ConfigStore, AModelIsKeptWhereTheProvidersVariableSendsRequests) {
  const std::string variable = "TESSALY_RILLO_ANTHROPIC_BASE_URL";
  platform::Setenv(variable, "http://127.0.0.1:9/v1");
  auto saved = store().Save(providerUpdate("anthropic", "sk-a", "local-large"));
  auto reread = store().Get();
  platform::Unsetenv(variable);
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Providers.at(ProviderID("anthropic")).Model, "local-large");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->Providers.at(ProviderID("anthropic")).Model, "local-large");
  // Without the variable the public API serves only the catalogue's models.
  EXPECT_FALSE(store().Save(providerUpdate("anthropic", std::nullopt, "local-large")));
}

TEST_F(ConfigStore, SaveRepairsProviderToneAndActivePersona) {
  writeConfig(R"({"configVersion":2,"personas":[{"id":"a","name":"A"},{"id":"b","name":"B"}],
    "activePersonaId":"b"})");
  AppConfigUpdate update;
  update.ActiveProvider = ProviderID("mistral");
  update.ActiveTone = models::ToneID("Professional");
  update.ActivePersonaID = "nobody";
  update.WizardCompleted = true;
  auto cfg = store().Save(update);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ActiveProvider, "openai");
  EXPECT_EQ(cfg->ActiveTone, "fingerprint");
  EXPECT_EQ(cfg->ActivePersonaID, "a");
  EXPECT_TRUE(cfg->WizardCompleted);
}

TEST_F(ConfigStore, ApiKeysAreSealedOnDiskAndPlainKeysAreTakenOver) {
  writeConfig(R"({"configVersion":2,"providers":{"anthropic":{"apiKey":"sk-ant-plain"}}})");
  EXPECT_EQ(get().Providers.at(ProviderID("anthropic")).APIKey, "sk-ant-plain");

  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-<&>-secret", std::nullopt)));
  std::string disk = ReadText(configFile());
  EXPECT_EQ(disk.find("sk-ant-plain"), std::string::npos);
  EXPECT_EQ(disk.find("secret"), std::string::npos);
  EXPECT_NE(disk.find("\"apiKey\": \"rillo-sealed:v1:"), std::string::npos);
  AppConfig cfg = get();
  EXPECT_EQ(cfg.Providers.at(ProviderID("anthropic")).APIKey, "sk-ant-plain");
  EXPECT_EQ(cfg.Providers.at(ProviderID("openai")).APIKey, "sk-<&>-secret");
}

TEST_F(ConfigStore, AKeySealedUnderAnotherMasterKeyReadsAsEmpty) {
  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-from-elsewhere", std::nullopt)));
  ::setenv("XDG_DATA_HOME", (temp_ / "another-machine").c_str(), 1);
  platform::ResetKeyCache();
  AppConfig cfg = get();
  EXPECT_EQ(cfg.Providers.at(ProviderID("openai")).APIKey, "");
  // The user types it again; it is sealed under the new master key.
  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-again", std::nullopt)));
  EXPECT_EQ(get().Providers.at(ProviderID("openai")).APIKey, "sk-again");
}

TEST_F(ConfigStore, BrokenFilesFailEveryCallAndStayUntouched) {
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {"", "invalid JSON: "},
      {"{\"configVersion\": 2, \"activeProv", "invalid JSON: "},
      {R"({"wizardCompleted": "yes"})",
       "invalid JSON: wizardCompleted must be a boolean, not a string"},
      {R"({"personas": {"id": "a"}})", "invalid JSON: personas must be an array, not an object"},
      {R"({"providers": {"openai": {"apiKey": 5}}})",
       "invalid JSON: providers.openai.apiKey must be a string, not a number"},
      {R"({"configVersion": "2"})", "invalid JSON: configVersion must be a number, not a string"},
  };
  for (const auto& row : rows) {
    writeConfig(row.text);
    auto cfg = store().Get();
    ASSERT_FALSE(cfg) << row.text;
    EXPECT_TRUE(cfg.error().message().starts_with(row.message)) << cfg.error().message();
    EXPECT_FALSE(store().Save(providerUpdate("openai", "k", std::nullopt)));
    EXPECT_EQ(ReadText(configFile()), row.text);
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(ConfigStore, DataFolderThatIsAFileFails) {
  WriteText(dataDir_, "not a folder");
  auto cfg = store().Get();
  ASSERT_FALSE(cfg);
  EXPECT_NE(cfg.error().message().find("not a directory"), std::string::npos)
      << cfg.error().message();
  EXPECT_EQ(ReadText(dataDir_), "not a folder");
}

TEST_F(ConfigStore, ConfigJsonThatIsAFolderFails) {
  ASSERT_TRUE(platform::MakeDirs(configFile()));
  EXPECT_FALSE(store().Get());
  EXPECT_FALSE(store().Save({}));
  EXPECT_TRUE(platform::IsDirectory(configFile()));
}

TEST_F(ConfigStore, ReadOnlyDataFolderLeavesTheFileAsItWas) {
  if (testing::RunningAsRoot()) {
    GTEST_SKIP() << "root ignores folder permissions; see WriteFailureLeavesTheFileAsItWas";
  }
  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-1", std::nullopt)));
  std::string before = ReadText(configFile());
  ::chmod(dataDir_.c_str(), 0555);
  EXPECT_FALSE(store().Save(providerUpdate("openai", "sk-2", std::nullopt)));
  ::chmod(dataDir_.c_str(), 0755);
  EXPECT_EQ(ReadText(configFile()), before);
  EXPECT_TRUE(leftovers().empty());
}

// A write that fails part-way (here: a file size limit, which binds root too)
// returns the error and leaves config.json and no temporary file behind.
TEST_F(ConfigStore, WriteFailureLeavesTheFileAsItWas) {
  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-1", std::nullopt)));
  std::string before = ReadText(configFile());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto saved = store().Save(providerUpdate("openai", "sk-2", std::nullopt));
    bool ok = !saved && saved.error().message().find("file too large") != std::string::npos;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadText(configFile()), before);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ConfigStore, ReplaceFailureLeavesTheTargetInPlace) {
  ASSERT_TRUE(platform::MakeDirs(dataDir_ + "/target/inside"));
  WriteText(dataDir_ + "/temp", "new");
  auto replaced = replaceFile(dataDir_ + "/temp", dataDir_ + "/target");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(platform::IsDirectory(dataDir_ + "/target/inside"));
  EXPECT_EQ(ReadText(dataDir_ + "/temp"), "new");
}

// Runs config_save_loop in two processes at once and waits for both.
void runTwoSaveLoops(const std::string& dir, const char* count, const char* mode) {
  auto spawn = [&](const char* tag) {
    pid_t pid = 0;
    const char* argv[] = {CONFIG_SAVE_LOOP, dir.c_str(), tag, count, mode, nullptr};
    EXPECT_EQ(::posix_spawn(&pid, CONFIG_SAVE_LOOP, nullptr, nullptr,
                            const_cast<char* const*>(argv), environ),
              0);
    return pid;
  };
  pid_t a = spawn("A");
  pid_t b = spawn("B");
  for (pid_t pid : {a, b}) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST_F(ConfigStore, TwoProcessesSavingAtOnceLeaveOneWritersLastValues) {
  ASSERT_TRUE(store().Get()); // both start from an existing file and master key
  runTwoSaveLoops(dataDir_, "500", nullptr);
  AppConfig cfg = get();
  const std::string key = cfg.Providers.at(ProviderID("openai")).APIKey;
  const std::string tone = cfg.ActiveTone.str();
  EXPECT_TRUE((key == "A-499" && tone == "professional") || (key == "B-499" && tone == "direct"))
      << key << " " << tone;
  EXPECT_TRUE(leftovers().empty());
}

// Each process's read-modify-write is whole: no persona one of them saved is
// dropped by the other's next write, and each has its file.
TEST_F(ConfigStore, TwoProcessesAddingPersonasAtOnceLoseNone) {
  ASSERT_TRUE(store().Get());
  runTwoSaveLoops(dataDir_, "9", "personas");
  AppConfig cfg = get();
  std::set<std::string> ids;
  for (const auto& persona : cfg.Personas) {
    ids.insert(persona.ID);
    EXPECT_EQ(ReadText(dataDir_ + "/personas/" + persona.ID + ".md"), "# " + persona.Name + "\n");
  }
  for (const char* tag : {"a", "b"}) {
    for (int i = 0; i < 9; ++i) {
      EXPECT_TRUE(ids.count(std::string(tag) + "-" + std::to_string(i))) << tag << i;
    }
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ConfigStore, AnotherProgramHoldingTheLockMakesOperationsBusyAndChangesNothing) {
  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-first", std::nullopt)));
  const std::string before = ReadText(configFile());
  auto held = platform::FileLock::Acquire(configFile() + ".lock", std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  store().SetLockWait(std::chrono::milliseconds(50));
  auto saved = store().Save(providerUpdate("openai", "sk-second", std::nullopt));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Busy);
  EXPECT_EQ(saved.error().message(), configFile() + ".lock is locked by another Tessaly Rillo "
                                                    "program; try again in a moment");
  EXPECT_EQ(ReadText(configFile()), before);
}

// A key that cannot be opened here reads as not set, but only the user may
// replace it: other saves keep its stored text, so it opens again where the
// master key is back.
TEST_F(ConfigStore, AKeyThatCannotBeOpenedSurvivesUnrelatedSaves) {
  ASSERT_TRUE(store().Save(providerUpdate("openai", "sk-keep-me", std::nullopt)));
  ASSERT_TRUE(store().Save(providerUpdate("anthropic", "sk-ant-keep", std::nullopt)));
  const std::string home = std::getenv("XDG_DATA_HOME");
  ::setenv("XDG_DATA_HOME", (temp_ / "master-key-gone").c_str(), 1);
  platform::ResetKeyCache();

  AppConfigUpdate tone;
  tone.ActiveTone = models::ToneID("direct");
  auto saved = store().Save(tone);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Providers.at(ProviderID("openai")).APIKey, ""); // shown as not set
  ASSERT_TRUE(store().CreatePersona("Work"));
  ASSERT_TRUE(store().Save(providerUpdate("anthropic", "", std::nullopt))); // cleared by the user

  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  platform::ResetKeyCache();
  AppConfig cfg = get();
  EXPECT_EQ(cfg.Providers.at(ProviderID("openai")).APIKey, "sk-keep-me");
  EXPECT_EQ(cfg.Providers.at(ProviderID("anthropic")).APIKey, "");
  EXPECT_EQ(cfg.ActiveTone, "direct");
}

TEST_F(ConfigStore, AConfigFileThatIsALinkIsNotReplaced) {
  WriteText(temp_ / "elsewhere.json", "{}");
  ASSERT_TRUE(platform::MakeDirs(dataDir_));
  ASSERT_EQ(::symlink((temp_ / "elsewhere.json").c_str(), configFile().c_str()), 0);
  auto saved = store().Save(providerUpdate("openai", "sk-x", std::nullopt));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            configFile() + " is a symbolic link; Tessaly Rillo replaces only plain files");
  EXPECT_EQ(ReadText(temp_ / "elsewhere.json"), "{}");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ConfigStore, OnlyStaleTemporaryFilesAreRemoved) {
  ASSERT_TRUE(store().Get());
  WriteText(dataDir_ + "/config.json.111.tmp", "killed mid-write");
  WriteText(dataDir_ + "/config.json.222.tmp", "still being written");
  const timespec old[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dataDir_ + "/config.json.111.tmp").c_str(), old, 0), 0);
  ASSERT_TRUE(store().Get());
  EXPECT_EQ(leftovers(), std::vector<std::string>{"config.json.222.tmp"});
}

} // namespace
} // namespace rillo::config
