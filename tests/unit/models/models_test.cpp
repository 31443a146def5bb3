#include "models/models.hpp"

#include <gtest/gtest.h>

namespace rillo::models {
namespace {

template <class T> T decode(std::string_view text) {
  T value{};
  auto json = jsonio::Parse(text);
  EXPECT_TRUE(json) << text;
  auto ok = jsonio::Decode(*json, value, "");
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message());
  return value;
}

TEST(Records, AppConfigOmitsEmptyPersonasAndActiveIdButKeepsVersion) {
  AppConfig cfg;
  cfg.ActiveProvider = ProviderID("openai");
  cfg.ActiveTone = ToneID("fingerprint");
  EXPECT_EQ(jsonio::Write(jsonio::Encode(cfg), jsonio::Layout::Compact),
            R"({"wizardCompleted":false,"activeProvider":"openai","activeTone":"fingerprint",)"
            R"("providers":{},"autoCopy":true})");
  cfg.ConfigVersion = 1;
  cfg.Personas = {{"work", "Work"}};
  cfg.ActivePersonaID = "work";
  EXPECT_EQ(jsonio::Write(jsonio::Encode(cfg), jsonio::Layout::Compact),
            R"({"configVersion":1,"wizardCompleted":false,"activeProvider":"openai",)"
            R"("activeTone":"fingerprint","personas":[{"id":"work","name":"Work"}],)"
            R"("activePersonaId":"work","providers":{},"autoCopy":true})");
}

TEST(Records, KeysMatchWithoutLetterCase) {
  auto cfg = decode<AppConfig>(R"({"ActiveProvider":"xai","ACTIVETONE":"direct"})");
  EXPECT_EQ(cfg.ActiveProvider, "xai");
  EXPECT_EQ(cfg.ActiveTone, "direct");
}

TEST(Records, ProviderUpdateEntriesKeepTheirThreeStates) {
  auto update = decode<AppConfigUpdate>(
      R"({"providers":{"openai":{"model":"gpt-5.5"},"xai":{"apiKey":""},"google":null}})");
  ASSERT_TRUE(update.Providers);
  const auto& entries = *update.Providers;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries.at(ProviderID("openai"))->APIKey);
  EXPECT_EQ(entries.at(ProviderID("openai"))->Model, "gpt-5.5");
  EXPECT_EQ(entries.at(ProviderID("xai"))->APIKey, "");
  EXPECT_FALSE(entries.at(ProviderID("google")).has_value());
  EXPECT_FALSE(update.WizardCompleted);
  EXPECT_FALSE(update.ActivePersonaID);
}

TEST(Records, UpdateWritesOnlyGivenFields) {
  AppConfigUpdate update;
  update.WizardCompleted = false;
  update.Providers = std::map<ProviderID, std::optional<PartialProviderSettingsUpdate>>{
      {ProviderID("openai"), PartialProviderSettingsUpdate{std::string(""), std::nullopt}}};
  EXPECT_EQ(jsonio::Write(jsonio::Encode(update), jsonio::Layout::Compact),
            R"({"wizardCompleted":false,"providers":{"openai":{"apiKey":""}}})");
}

TEST(Records, GenerateRequestAndStateUseTheirKeys) {
  auto request =
      decode<GenerateRequest>(R"({"targetId":"email","toneId":"direct","userInput":"hi"})");
  EXPECT_EQ(request.Target, "email");
  EXPECT_EQ(request.Tone, "direct");
  EXPECT_EQ(request.UserInput, "hi");

  PersonalityState state{"work", "Work", "text", true, true, "/p/work.md"};
  EXPECT_EQ(jsonio::Write(jsonio::Encode(state), jsonio::Layout::Compact),
            R"({"personaId":"work","personaName":"Work","content":"text","exists":true,)"
            R"("ready":true,"path":"/p/work.md"})");
  UpdateInfo info{true, false, "0.3.8", "0.4.0", 1024};
  EXPECT_EQ(jsonio::Write(jsonio::Encode(info), jsonio::Layout::Compact),
            R"({"available":true,"mandatory":false,"currentVersion":"0.3.8",)"
            R"("latestVersion":"0.4.0","downloadSize":1024})");
}

TEST(Records, NestedRecordsAreWrittenWhole) {
  PersonaPreparedResult prepared;
  prepared.State.PersonaID = "work";
  const std::string json = jsonio::Write(jsonio::Encode(prepared), jsonio::Layout::Compact);
  EXPECT_EQ(json.rfind(R"({"config":{"wizardCompleted":false,)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("state":{"personaId":"work",)"), std::string::npos) << json;
}

} // namespace
} // namespace rillo::models
