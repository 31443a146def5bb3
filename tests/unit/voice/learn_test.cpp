/*
 * Checks how a user's own messages become a written description of their voice, with a local
 * server playing the AI provider. The fixture saves settings that choose OpenAI with a made-up key
 * and points the provider addresses at that server, which answers with queued replies and records
 * the requests. Learn measures the messages, sends them with the measurements and cleans the
 * reply, so the tests look at both the result and the recorded request. BuildFingerprintPrompts is
 * also called by itself, which tests the size limit without sending anything.
 */
#include "config/store.hpp"
#include "personality/profile.hpp"
#include "provider_server.hpp"
#include "providers/httpclient/client.hpp"
#include "temp_dir.hpp"
#include "voice/learn.hpp"

#include <gtest/gtest.h>

namespace rillo::voice {
namespace {

using testing::ProviderServer;
using testing::ScriptedReply;

const std::string kFixtures = RILLO_SOURCE_DIR "/tests/fixtures/samples/";
constexpr const char* kFakeKey = "sk-test-not-a-real-key-0001";

// A chat completion in OpenAI's format with one finished choice. Its content is the text that
// Learn turns into the fingerprint.
std::string chatReply(const std::string& content) {
  jsonio::Json body = {{"id", "chatcmpl-1"},
                       {"object", "chat.completion"},
                       {"choices",
                        {{{"index", 0},
                          {"message", {{"role", "assistant"}, {"content", content}}},
                          {"finish_reason", "stop"}}}}};
  return body.dump();
}

class LearnFingerprint : public testing::DataDirTest {
protected:
  void SetUp() override {
    testing::DataDirTest::SetUp();
    configStore_ = config::NewStore(dataDir_);
    // Has to be in place before Learn is called, or the request would go to the real provider's
    // address.
    urls_ = std::make_unique<testing::ScopedProviderBaseURLs>(server_);
    models::AppConfigUpdate update;
    update.ActiveProvider = models::ProviderID("openai");
    // Providers is empty until a test fills it, so the map has to exist before an entry can be
    // added.
    update.Providers.emplace();
    (*update.Providers)[models::ProviderID("openai")] =
        models::PartialProviderSettingsUpdate{kFakeKey, std::nullopt};
    ASSERT_TRUE(configStore_->Save(update));
  }

  // Gives the tests one list from two sources. The mailbox is read with the user's own address,
  // which is how mail from other senders can be told apart and left out.
  std::vector<samples::Message> fixtureMessages() {
    auto mailbox = samples::FromFile(kFixtures + "mixed.mbox",
                                     samples::Options{"sam@example.com", samples::Kind::Unknown});
    auto chat =
        samples::FromFile(kFixtures + "chat.txt", samples::Options{"", samples::Kind::Chat});
    EXPECT_TRUE(mailbox && chat);
    return samples::Merge({*mailbox, *chat}).Messages;
  }

  // Declared before urls_, so on destruction the address override is undone while the server still
  // exists.
  ProviderServer server_;
  std::unique_ptr<testing::ScopedProviderBaseURLs> urls_;
  std::shared_ptr<config::Store> configStore_;
};

TEST_F(LearnFingerprint, ProviderGetsTheSamplesAndMeasurementsOnly) {
  server_.Queue(ScriptedReply{200,
                              chatReply("```markdown\n# My Writing Voice\n\n## Tone\n\n\n\nWarm "
                                        "and brief: \"Thanks for the draft!\"\n```"),
                              {}});
  std::vector<samples::Message> messages = fixtureMessages();
  auto learned = Learn(*configStore_, messages);
  ASSERT_TRUE(learned) << learned.error().message();
  // Cleaned as a draft is: the fence and surplus blank lines gone.
  EXPECT_EQ(learned->Fingerprint,
            "# My Writing Voice\n\n## Tone\n\nWarm and brief: \"Thanks for the draft!\"");
  // Learn has to measure the messages exactly as they were given. The empty CapNote below says
  // that none was held back.
  EXPECT_EQ(learned->Measured, Measure(messages));
  EXPECT_EQ(learned->Noticed, Describe(learned->Measured));
  EXPECT_EQ(learned->CapNote, "");

  auto sent = server_.Requests();
  // Stops the test unless there is exactly one request, because everything below reads sent[0].
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Path(), "/v1/chat/completions");
  auto body = jsonio::Json::parse(sent[0].body);
  // The first message holds the template and the rules, the second the samples and the
  // measurements.
  const std::string system = body["messages"][0]["content"];
  const std::string user = body["messages"][1]["content"];
  EXPECT_NE(system.find(personality::DefaultTemplate()), std::string::npos);
  EXPECT_NE(system.find("Copy no private facts"), std::string::npos);
  for (const samples::Message& message : messages) {
    EXPECT_NE(user.find(message.Text), std::string::npos) << message.Text;
  }
  for (const std::string& sentence : learned->Noticed) {
    // Looks for the sentence as a whole list line, so a shortened or merged one would not pass.
    EXPECT_NE(user.find("- " + sentence + "\n"), std::string::npos) << sentence;
  }
  // Most recent first: the 8 March mail leads.
  EXPECT_NE(user.find("=== Message 1 (mail) ===\nKim, can you pay this one today?"),
            std::string::npos);
  // Nothing the samples left out reaches the provider: quoted replies, the
  // other sender, the HTML style and quote, the unused HTML alternative, the
  // attachments, the forwarded invoice and the signatures.
  for (const char* excluded :
       {"QUOTED-ALEX-PLAN", "OTHER-SENDER-ALEX", "HTML-STYLE", "QUOTED-HTML-JO", "HTML-ALTERNATIVE",
        "ATTACHMENT-CONTRACT-TEXT", "JVBERi0", "FORWARDED-INVOICE-TEXT", "555 0100",
        "Sent from my phone", "alex@example.org", "wrote:"}) {
    // Searches the raw request and not just the user's prompt, so text that slipped into some
    // other field would be found too.
    EXPECT_EQ(sent[0].body.find(excluded), std::string::npos) << excluded;
  }
}

TEST_F(LearnFingerprint, SamplesOverTheAllowanceAreCappedAndSaidSo) {
  std::vector<samples::Message> messages;
  for (int i = 1; i <= 100; ++i) {
    std::string text = "Message " + std::to_string(i) + " says hello.";
    // Padded with full stops to exactly 1,024 bytes. The allowance of 61,440 bytes would hold 60
    // such texts with nothing else, and what the headings take brings that down to 57.
    text.resize(1024, '.');
    messages.push_back({text, std::nullopt, samples::Kind::Chat});
  }
  // Each message takes its 1 KB and its heading: 57 fit in 60 KB.
  FingerprintPrompts prompts = BuildFingerprintPrompts(messages, Measure(messages));
  EXPECT_EQ(prompts.MessagesSent, 57);
  EXPECT_EQ(prompts.CapNote,
            "Only the 57 most recent of your 100 messages are sent, to stay within 60 KB of text.");
  // The list is taken as most recent first, so message 57 is the last one kept and message 58 the
  // first one left out.
  EXPECT_NE(prompts.User.find("Message 57 says hello."), std::string::npos);
  EXPECT_EQ(prompts.User.find("Message 58 says hello."), std::string::npos);
  EXPECT_NE(prompts.User.find("The measurements cover all 100 messages; below are the 57 most "
                              "recent."),
            std::string::npos);

  // However many messages, the samples with their headings stay within 60 KB.
  std::vector<samples::Message> words(61440, {"word", std::nullopt, samples::Kind::Chat});
  // With four-byte messages the headings outweigh the text. Counting the text alone would admit
  // 15,360 of them, and their headings would then run far over the limit. Empty measurements will
  // do, since only the samples are measured here.
  FingerprintPrompts many = BuildFingerprintPrompts(words, Measurements{});
  const std::size_t samplesStart = many.User.find("The messages, most recent first:");
  ASSERT_NE(samplesStart, std::string::npos);
  // Counts from the line that introduces the samples to the end of the prompt, so the text before
  // it does not matter. The extra 64 bytes leave room for that line.
  EXPECT_LE(many.User.size() - samplesStart, kMaxSampleBytes + 64);
  EXPECT_LT(many.MessagesSent, 61440);
  // A single message over the allowance still gives its start, within it.
  std::vector<samples::Message> huge{{std::string(200 * 1024, 'a'), std::nullopt, {}}};
  FingerprintPrompts cut = BuildFingerprintPrompts(huge, Measurements{});
  // A message cut to its start still counts as sent. If it were dropped for its size, the prompt
  // would carry no sample at all.
  EXPECT_EQ(cut.MessagesSent, 1);
  EXPECT_LE(cut.User.size() - cut.User.find("The messages, most recent first:"),
            kMaxSampleBytes + 64);
}

TEST_F(LearnFingerprint, FailuresAreWordedAsForDrafts) {
  // The provider's own message contains a masked form of the key, which the expected error text
  // must not repeat.
  server_.Queue(
      ScriptedReply{401,
                    R"({"error":{"message":"Incorrect API key provided: sk-test****0001.","type":)"
                    R"("invalid_request_error","param":null,"code":"invalid_api_key"}})",
                    {}});
  auto rejected = Learn(*configStore_, fixtureMessages());
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(),
            "OpenAI API rejected the API key. Update it in Settings → AI model.");

  // With no messages Learn fails before it sends anything: the request count checked below stays
  // at the one from the rejected call.
  auto none = Learn(*configStore_, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ErrorKind::Empty);
  EXPECT_EQ(none.error().message(), "Give at least one message you wrote.");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

} // namespace
} // namespace rillo::voice
