/*
 * Runs the draft service end to end, from saved settings to recorded history, with a scripted
 * local server standing in for the AI providers. The fixture builds config and fingerprint stores
 * over a temporary data directory and points the provider base URLs at its own server. A test adds
 * a persona, saves a key, queues the reply it wants, then calls Draft or DraftStream and checks
 * the result, the request that was sent and the history rows. Replies have to be queued before the
 * draft is asked for. The later tests stream the reply and check what a listener sees and how a
 * broken stream ends.
 */
#include "config/store.hpp"
#include "generate/service.hpp"
#include "history/store.hpp"
#include "personality/profile.hpp"
#include "personality/store.hpp"
#include "prompt/prompt.hpp"
#include "provider_server.hpp"
#include "providers/httpclient/client.hpp"
#include "temp_dir.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace rillo::generate {
namespace {

using models::AppConfigUpdate;
using models::GenerateRequest;
using models::PartialProviderSettingsUpdate;
using models::ProviderID;
using models::TargetID;
using models::ToneID;
using testing::ProviderServer;
using testing::ScriptedReply;

// Tests match this value exactly in the Authorization header, after "Bearer ".
constexpr const char* kFakeKey = "sk-test-not-a-real-key-0001";
// Has to be neither blank nor equal to the default template, because Draft refuses both before it
// sends a request.
constexpr const char* kFingerprint =
    "# My Writing Voice\n\nWarm but brief. Signs off with \"- J\".";

// Wraps `content` as the sole choice of a chat completion reply. Dumping through JSON escapes line
// breaks and quotes, so callers can pass raw multi-line text.
std::string chatReply(const std::string& content) {
  jsonio::Json body = {{"id", "chatcmpl-1"},
                       {"object", "chat.completion"},
                       {"choices",
                        {{{"index", 0},
                          {"message", {{"role", "assistant"}, {"content", content}}},
                          {"finish_reason", "stop"}}}}};
  return body.dump();
}

// Members are public so the failure table's set-up steps can reach them.
class DraftPipeline : public testing::DataDirTest {
public:
  // The base set-up has to run first, since both stores are built from dataDir_.
  void SetUp() override {
    testing::DataDirTest::SetUp();
    configStore_ = config::NewStore(dataDir_);
    fingerprints_ = personality::NewStore(dataDir_);
    urls_ = std::make_unique<testing::ScopedProviderBaseURLs>(server_);
  }

  // A persona named Work, active, whose fingerprint file holds `text`
  // (no file at all when `text` is null).
  void addPersona(const char* text) {
    // The name "Work" yields the id "work", which is the key the fingerprint is written under and
    // the PersonaID that history rows show. A failed ASSERT here leaves this helper but not the
    // calling test, which carries on.
    auto made = configStore_->CreatePersona("Work");
    ASSERT_TRUE(made) << made.error().message();
    if (text != nullptr) {
      ASSERT_TRUE(fingerprints_->Write("work", text));
    }
  }

  // Makes `id` the active provider and saves its key in one update. The model is not chosen here,
  // so the names the tests expect, such as gpt-6.1-sol, come from the service's side.
  void setProvider(const char* id, const char* key) {
    AppConfigUpdate update;
    update.ActiveProvider = ProviderID(id);
    // Providers is optional and starts unset, so it needs a value before the next line can index
    // into it.
    update.Providers.emplace();
    (*update.Providers)[ProviderID(id)] = PartialProviderSettingsUpdate{key, std::nullopt};
    auto saved = configStore_->Save(update);
    ASSERT_TRUE(saved) << saved.error().message();
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void. On failure the test
  // is marked failed and the caller gets null, which service() would take to mean no history.
  std::shared_ptr<history::Store> openHistory() {
    auto store = history::NewStore(dataDir_);
    EXPECT_TRUE(store) << store.error().message();
    return store ? *store : nullptr;
  }

  // Builds a new service on the fixture's current stores. Passing null leaves history unattached,
  // so drafts are made but not recorded.
  std::shared_ptr<Service> service(std::shared_ptr<history::Store> historyStore) {
    auto svc = NewService(configStore_, fingerprints_);
    if (historyStore) {
      svc->WithHistory(std::move(historyStore));
    }
    return svc;
  }

  // Asks for up to 100 rows, far more than a test here writes. If listing fails the result is
  // empty, but the EXPECT has already failed the test, so a later check for no rows cannot hide
  // the error.
  std::vector<history::Entry> rows(history::Store& store) {
    auto entries = store.List(100);
    EXPECT_TRUE(entries) << entries.error().message();
    return entries ? *entries : std::vector<history::Entry>{};
  }

  ProviderServer server_;
  // Made from server_ and declared after it, so it is destroyed first and the redirect ends while
  // the server still exists.
  std::unique_ptr<testing::ScopedProviderBaseURLs> urls_;
  // The failure table replaces both stores for each row, so service() has to read them at the time
  // of the call.
  std::shared_ptr<config::Store> configStore_;
  std::shared_ptr<personality::Store> fingerprints_;
};

// Follows one successful draft through cleaning, the wire format and the history row. The code
// fence and the "Here is your email:" line are dropped, and the four line breaks after "Hi Sam,"
// shrink to two.
TEST_F(DraftPipeline, RequestBecomesACleanedRecordedDraft) {
  addPersona(kFingerprint);
  setProvider("openai", kFakeKey);
  auto historyStore = openHistory();
  server_.Queue(ScriptedReply{
      200,
      chatReply("```\nHere is your email:\nHi Sam,\n\n\n\nThe deck is attached.\n\n- J\n```"),
      {}});

  // The blank lines around the input are there to show where trimming applies: the provider gets
  // the text without them, while history keeps them.
  const GenerateRequest request{TargetID("email"), ToneID("professional"),
                                "\n\nSam: can you send the deck?\n\n"};
  auto draft = service(historyStore)->Draft(request);
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->Text, "Hi Sam,\n\nThe deck is attached.\n\n- J");

  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].Path(), "/v1/chat/completions");
  EXPECT_EQ(sent[0].Header("Authorization"), std::string("Bearer ") + kFakeKey);
  // Built by the same function the service relies on, so a change of prompt wording does not break
  // this test, but a wrong persona name, target or tone does.
  const std::string systemPrompt =
      *prompt::BuildSystemPrompt(kFingerprint, "Work", TargetID("email"), ToneID("professional"));
  // Makes sure the known tone really adds a section. Without this, the body comparison would still
  // pass if both sides lacked it.
  EXPECT_NE(systemPrompt.find("# Tone for this request"), std::string::npos);
  const jsonio::Json expected = {
      {"messages",
       {{{"content", systemPrompt}, {"role", "system"}},
        {{"content", "User context:\nSam: can you send the deck?"}, {"role", "user"}}}},
      {"model", "gpt-6.1-sol"}};
  // Compares the encoded text, not parsed JSON, so the key order and spacing of the body are fixed
  // as well.
  EXPECT_EQ(sent[0].body, providers::httpclient::EncodePayload(expected));

  auto recorded = rows(*historyStore);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].TargetID, "email");
  EXPECT_EQ(recorded[0].ToneID, "professional");
  // Compared with the untrimmed input, outer line breaks included, unlike the message sent to the
  // provider.
  EXPECT_EQ(recorded[0].InputSnippet, request.UserInput);
  EXPECT_EQ(recorded[0].OutputText, draft->Text);
  EXPECT_EQ(recorded[0].ProviderID, "openai");
  EXPECT_EQ(recorded[0].Model, "gpt-6.1-sol");
  EXPECT_EQ(recorded[0].PersonaID, "work");
  EXPECT_EQ(recorded[0].PersonaName, "Work");
  EXPECT_FALSE(recorded[0].Kept);
  EXPECT_EQ(recorded[0].ID.size(), 12u);
}

// A tone the prompt builder does not know is no error: the prompt goes out without a tone section,
// and history still stores "casual" as it was asked for.
TEST_F(DraftPipeline, UnknownToneSendsNoToneSectionButIsRecordedAsAsked) {
  addPersona(kFingerprint);
  setProvider("anthropic", kFakeKey);
  auto historyStore = openHistory();
  auto draft = service(historyStore)
                   ->Draft(GenerateRequest{TargetID("message-reply"), ToneID("casual"), "lunch?"});
  ASSERT_TRUE(draft) << draft.error().message();
  // Nothing was queued, so the server gives its stock reply, whose text depends on the model named
  // in the request. This also checks that the Anthropic model was used.
  EXPECT_EQ(draft->Text, ProviderServer::DraftText("claude-sonnet-5-5"));
  auto sent = server_.Requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Path(), "/v1/messages");
  EXPECT_EQ(sent[0].body.find("Tone for this request"), std::string::npos);
  EXPECT_NE(sent[0].body.find("Output format: Direct message"), std::string::npos);
  auto recorded = rows(*historyStore);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].ToneID, "casual");
  EXPECT_EQ(recorded[0].ProviderID, "anthropic");
}

// An empty result after cleaning counts as a successful draft, not a failure, and it is recorded
// with empty text.
TEST_F(DraftPipeline, FenceHoldingOnlyALineBreakGivesAnEmptyDraft) {
  addPersona(kFingerprint);
  setProvider("openai", kFakeKey);
  auto historyStore = openHistory();
  server_.Queue(ScriptedReply{200, chatReply("```\n\n```"), {}});
  auto draft =
      service(historyStore)->Draft(GenerateRequest{TargetID("email"), ToneID("fingerprint"), "hi"});
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->Text, "");
  auto recorded = rows(*historyStore);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].OutputText, "");
}

TEST_F(DraftPipeline, FailedRecordingIsLoggedAndTheDraftStillReturned) {
  addPersona(kFingerprint);
  setProvider("openai", kFakeKey);
  auto historyStore = openHistory();
  // Closing the store before the draft makes the record step fail while generation itself still
  // works.
  ASSERT_TRUE(historyStore->Close());
  ::testing::internal::CaptureStderr();
  auto draft =
      service(historyStore)->Draft(GenerateRequest{TargetID("email"), ToneID("fingerprint"), "hi"});
  // Capture ends before the assertions, so a failing one cannot leave stderr captured. The exact
  // comparison below also means that other output during Draft fails the test.
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->Text, ProviderServer::DraftText("gpt-6.1-sol"));
  EXPECT_EQ(log, "history: record failed: history: record: database is closed\n");
}

TEST_F(DraftPipeline, WithoutHistoryDraftsAreNotRecorded) {
  addPersona(kFingerprint);
  setProvider("openai", kFakeKey);
  auto draft =
      service(nullptr)->Draft(GenerateRequest{TargetID("email"), ToneID("fingerprint"), "hi"});
  ASSERT_TRUE(draft) << draft.error().message();
  // Checks for the database file itself, because with no store opened there is nothing to list
  // rows from.
  EXPECT_FALSE(testing::PathExists(dataDir_ + "/history.db"));
}

// Each row breaks one step and expects its exact message, whether a request went out, and an empty
// history. The rows also fix the order of the checks: those that save no provider key still get
// their persona, input or target message.
TEST_F(DraftPipeline, EachFailingStepHasItsMessageAndRecordsNothing) {
  struct Case {
    const char* why;
    std::function<void(DraftPipeline&)> arrange;
    GenerateRequest request;
    std::string message;
    bool requestSent;
  };
  // Captured by reference in the template row, so it has to outlive the loop that runs the steps.
  // That row appends a line break, showing that the template still counts as untouched with extra
  // whitespace at the end.
  const std::string tmpl(personality::DefaultTemplate());
  const GenerateRequest ok{TargetID("email"), ToneID("direct"), "Can we meet Friday?"};
  // Where two things are wrong, the row shows which is reported: a blank fingerprint together with
  // blank input gives the fingerprint message. "Email" fails as an unknown target because target
  // names are case-sensitive.
  const Case cases[] = {
      {"no persona at all", [](DraftPipeline&) {}, ok,
       "add a persona fingerprint in Settings → Communication fingerprint", false},
      {"fingerprint file missing", [](DraftPipeline& t) { t.addPersona(nullptr); }, ok,
       "add a Work fingerprint in Settings → Communication fingerprint", false},
      {"untouched template", [&tmpl](DraftPipeline& t) { t.addPersona((tmpl + "\n").c_str()); }, ok,
       "edit the default Work template in Settings → Communication fingerprint", false},
      {"fingerprint reported before an empty input", [](DraftPipeline& t) { t.addPersona(" \n"); },
       GenerateRequest{TargetID("email"), ToneID("direct"), "  "},
       "add a Work fingerprint in Settings → Communication fingerprint", false},
      {"empty input", [](DraftPipeline& t) { t.addPersona(kFingerprint); },
       GenerateRequest{TargetID("email"), ToneID("direct"), " \t\n"},
       "add your prompt or conversation context before generating", false},
      {"unknown target", [](DraftPipeline& t) { t.addPersona(kFingerprint); },
       GenerateRequest{TargetID("Email"), ToneID("direct"), "hi"}, "unknown target type: Email",
       false},
      {"blank key",
       [](DraftPipeline& t) {
         t.addPersona(kFingerprint);
         // A key of spaces alone is treated as no key, so the draft stops before a request is
         // sent.
         t.setProvider("anthropic", "   ");
       },
       ok,
       "add your Anthropic API key in Settings → AI model Open Settings → AI model to add your "
       "key",
       false},
      {"key rejected",
       [](DraftPipeline& t) {
         t.addPersona(kFingerprint);
         t.setProvider("openai", kFakeKey);
         t.server_.Queue(ScriptedReply{
             401,
             R"({"error":{"message":"Incorrect API key provided: sk-test****0001.","type":)"
             R"("invalid_request_error","param":null,"code":"invalid_api_key"}})",
             {}});
       },
       ok, "OpenAI API rejected the API key. Update it in Settings → AI model.", true},
      {"provider overloaded",
       [](DraftPipeline& t) {
         t.addPersona(kFingerprint);
         t.setProvider("anthropic", kFakeKey);
         t.server_.Queue(ScriptedReply{
             529,
             R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
             {}});
       },
       ok, "Anthropic API is temporarily unavailable. Try again in a few minutes.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Declared first in the loop body so that it outlives the history store opened inside it.
    testing::TempDir folder;
    dataDir_ = folder / "data";
    // The stores hold on to the directory they were made with, so changing dataDir_ is not enough;
    // both are rebuilt before the row's set-up step uses them.
    configStore_ = config::NewStore(dataDir_);
    fingerprints_ = personality::NewStore(dataDir_);
    // Clears the requests seen so far. Without it the last row would count two requests, its own
    // and the one from the rejected key.
    server_.Reset();
    c.arrange(*this);
    auto historyStore = openHistory();
    auto draft = service(historyStore)->Draft(c.request);
    ASSERT_FALSE(draft);
    EXPECT_EQ(draft.error().message(), c.message);
    EXPECT_EQ(server_.Requests().size(), c.requestSent ? 1u : 0u);
    EXPECT_TRUE(rows(*historyStore).empty());
  }
}

// Read errors from the stores reach the caller word for word, unlike a fingerprint that is simply
// absent, which gets advice about Settings.
TEST_F(DraftPipeline, UnreadableSourcesFailUnchanged) {
  addPersona(kFingerprint);
  ASSERT_TRUE(fingerprints_->Delete("work"));
  // A directory in place of the fingerprint file makes reading fail with an error other than "not
  // found".
  ASSERT_EQ(::mkdir(fingerprints_->Path("work").c_str(), 0755), 0);
  auto draft = service(nullptr)->Draft(GenerateRequest{TargetID("email"), ToneID("direct"), "hi"});
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().message(), fingerprints_->Read("work").error().message());

  // The fingerprint is still unreadable here, yet the config error is the one expected, so the
  // config has to be read first.
  testing::WriteText(dataDir_ + "/config.json", "{ not json");
  draft = service(nullptr)->Draft(GenerateRequest{TargetID("email"), ToneID("direct"), "hi"});
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().message(), configStore_->Get().error().message());
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(DraftPipeline, UnreachableProviderIsWordedForTheUser) {
  addPersona(kFingerprint);
  setProvider("openai", kFakeKey);
  std::string origin;
  {
    // Started just to obtain an origin, then destroyed at the end of the block, so nothing listens
    // there when the draft connects.
    ProviderServer closed;
    origin = closed.Origin();
  }
  // Overrides the fixture's redirect until the test ends.
  testing::ScopedProviderBaseURLs nowhere(origin);
  auto draft = service(nullptr)->Draft(GenerateRequest{TargetID("email"), ToneID("direct"), "hi"});
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().message(), "Cannot reach OpenAI API. Check your internet connection.");
}

} // namespace
} // namespace rillo::generate

namespace rillo::generate {
namespace {

// A streamed draft: the caller sees the live text grow, cleaned as it goes,
// and only a complete draft reaches the history.
TEST_F(DraftPipeline, StreamedDraftsEndAsTheyEnd) {
  addPersona(kFingerprint);
  setProvider("anthropic", kFakeKey);
  auto historyStore = openHistory();
  // The fence, the lead-in and the run of line breaks fall in separate pieces, so cleaning has to
  // work on text whose ending has not arrived yet.
  const std::vector<std::string> pieces = {"```\n", "Here is your email:\n", "Hi Sam,\n\n\n\n",
                                           "The deck is attached.", "\n\n- J\n```"};
  struct Row {
    const char* name;
    std::size_t keep; // parts of the stream sent
    bool cut;         // the connection is cut after them
    DraftState state;
    std::string text;
    std::string message;
  };
  const auto whole = ProviderServer::StreamOf(testing::StreamFormat::AnthropicMessages, pieces);
  // Six parts carry the first three pieces, the other three parts holding no draft text. Those
  // pieces end in "Hi Sam," and four line breaks; the fence, the lead-in and the trailing breaks
  // are cleaned away, which leaves "Hi Sam,". The two short rows differ only in how the stream
  // stops, and so in the message.
  const Row cases[] = {
      {"complete", whole.size(), false, DraftState::Complete,
       "Hi Sam,\n\nThe deck is attached.\n\n- J", ""},
      {"cut after three pieces", 3 + 3, true, DraftState::CutOff, "Hi Sam,",
       "The draft was cut off: the connection to Anthropic was lost before it was finished."},
      {"ended without message_stop", 3 + 3, false, DraftState::CutOff, "Hi Sam,",
       "The draft was cut off: Anthropic ended its reply before the draft was finished."},
  };
  const GenerateRequest request{TargetID("email"), ToneID("professional"), "Sam: the deck?"};
  for (const auto& row : cases) {
    ScriptedReply reply;
    reply.stream.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(row.keep));
    reply.cutStream = row.cut;
    server_.Queue(std::move(reply));
    std::vector<std::string> live;
    // The listener gets the whole cleaned text so far, plus the length of the prefix that is
    // unchanged since the last call. On the first call nothing has been shown, so the kept part
    // has to be empty.
    auto draft =
        service(historyStore)->DraftStream(request, [&](const std::string& text, std::size_t kept) {
          // What is kept is what was shown before.
          EXPECT_EQ(text.substr(0, kept), live.empty() ? "" : live.back().substr(0, kept));
          // Stored after the check above, which needs live.back() to be the previous text.
          live.push_back(text);
        });
    ASSERT_TRUE(draft) << row.name << ": " << draft.error().message();
    EXPECT_EQ(draft->State, row.state) << row.name;
    EXPECT_EQ(draft->Text, row.text) << row.name;
    EXPECT_EQ(draft->Message, row.message) << row.name;
    // Never the fence or the lead-in, each a start of the draft.
    ASSERT_FALSE(live.empty()) << row.name;
    for (const auto& text : live) {
      EXPECT_TRUE(std::string("Hi Sam,\n\nThe deck is attached.\n\n- J").starts_with(text))
          << row.name << ": " << text;
    }
  }
  auto recorded = rows(*historyStore);
  // Three streams ran with this history attached; the two that were cut off left no row.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].OutputText, "Hi Sam,\n\nThe deck is attached.\n\n- J");

  // An error event after text is a cut-off in the provider's words; one before any text
  // fails as a draft does today.
  ScriptedReply failing;
  // Holds two events, one with the text "Hi Sam" and one with the error, so that the first can be
  // removed later.
  failing.stream = ProviderServer::PartsOf(
      "event: content_block_delta\ndata: "
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi Sam"}})"
      "\n\nevent: error\ndata: "
      R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"
      "\n\n");
  server_.Queue(failing);
  auto cut = service(historyStore)->DraftStream(request, nullptr);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->State, DraftState::CutOff);
  EXPECT_EQ(cut->Text, "Hi Sam");
  EXPECT_EQ(cut->Message, "The draft was cut off: Anthropic stopped with an error (Overloaded).");
  // Drops the text event so the stream opens with the error. With no text to keep, DraftStream
  // returns an error instead of a CutOff draft.
  failing.stream.erase(failing.stream.begin());
  server_.Queue(failing);
  auto early = service(historyStore)->DraftStream(request, nullptr);
  ASSERT_FALSE(early);
  // The same overload as a plain HTTP 529 reply, sent through Draft to get the message that the
  // streamed failure has to match.
  server_.Queue(ScriptedReply{
      529, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", {}});
  auto todays = service(nullptr)->Draft(request);
  ASSERT_FALSE(todays);
  EXPECT_EQ(early.error().message(), todays.error().message());
  // Still the one row from the complete stream: neither the cut-off draft nor the early failure
  // added another.
  EXPECT_EQ(rows(*historyStore).size(), 1u);
}

// A stream still coming when its whole time limit runs out took too long; it
// did not lose its connection. What arrived is kept.
TEST_F(DraftPipeline, AStreamPastItsTimeLimitTookTooLong) {
  addPersona(kFingerprint);
  setProvider("openai", kFakeKey);
  // Shortens the limits until the test ends. The 1000 ms one is what runs out here, since even the
  // 2000 ms silence further down stays well under 5000 ms.
  providers::httpclient::ScopedStreamLimits limits(
      {std::chrono::milliseconds(5000), std::chrono::milliseconds(1000)});
  const GenerateRequest request{TargetID("email"), ToneID("direct"), "Sam: the deck?"};
  ScriptedReply slow;
  slow.stream = ProviderServer::StreamOf(testing::StreamFormat::ChatCompletions,
                                         {"Hi Sam,", " the deck", " is attached."},
                                         std::chrono::milliseconds(300));
  server_.Queue(slow);
  auto cut = service(nullptr)->DraftStream(request, nullptr);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_EQ(cut->State, DraftState::CutOff);
  // How many pieces arrive in time depends on the machine, so the test asks for some text that
  // begins the full sentence, not for an exact length.
  EXPECT_FALSE(cut->Text.empty());
  EXPECT_TRUE(std::string("Hi Sam, the deck is attached.").starts_with(cut->Text)) << cut->Text;
  EXPECT_EQ(cut->Message, "The draft was cut off: OpenAI took too long to finish it.");

  ScriptedReply silent;
  // Twice the limit, so time runs out before the first text arrives. There is then nothing to
  // keep, and the result is an error with its own wording.
  silent.delay = std::chrono::milliseconds(2000);
  silent.stream = slow.stream;
  server_.Queue(silent);
  auto none = service(nullptr)->DraftStream(request, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "OpenAI API took too long to reply. Try again, or ask for something shorter.");
}

// A long reply in one-character events (some servers send them so): shown to a
// listener as it grows, and to none (the agent server) not cleaned live at all.
TEST_F(DraftPipeline, AReplyOfManyPiecesStreamsThrough) {
  addPersona(kFingerprint);
  setProvider("openai", kFakeKey);
  std::vector<std::string> pieces = {"```\n"};
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    // Puts a line break at every 80th character, 125 in all. They never touch, so the shrinking of
    // blank lines does not alter the text. The last one falls on i = 9999, since 9999 % 80 is 79,
    // and so ends the text.
    const char c = i % 80 == 79 ? '\n' : static_cast<char>('a' + i % 26);
    pieces.emplace_back(1, c);
    expected += c;
  }
  pieces.emplace_back("\n```");
  const GenerateRequest request{TargetID("email"), ToneID("direct"), "Sam: the deck?"};
  for (bool listening : {true, false}) {
    ScriptedReply reply;
    reply.stream = ProviderServer::StreamOf(testing::StreamFormat::ChatCompletions, pieces);
    server_.Queue(std::move(reply));
    std::string shown;
    std::size_t calls = 0;
    // Rebuilds the text the way a display would: cut back to the kept prefix, then add the rest.
    // With "ab" shown, a call with "abc" and kept 2 appends just "c".
    LiveText onLive = [&](const std::string& text, std::size_t kept) {
      ++calls;
      shown.resize(kept);
      shown.append(text, kept);
    };
    // A null listener has to give the same final draft, which the check below compares in both
    // rounds.
    auto draft = service(nullptr)->DraftStream(request, listening ? onLive : nullptr);
    ASSERT_TRUE(draft) << draft.error().message();
    // Compared whole, not printed: they are long.
    EXPECT_TRUE(draft->Text == expected.substr(0, expected.size() - 1))
        << draft->Text.size() << " bytes drafted of " << expected.size() - 1;
    if (listening) {
      EXPECT_TRUE(shown == draft->Text) << shown.size() << " bytes shown";
      // Shows that updates arrive nearly one per character and not in large batches. The slack
      // allows for pieces that change nothing visible, such as the fence or a line break at the
      // end of the text so far.
      EXPECT_GT(calls, 9000u);
    }
  }
}

} // namespace
} // namespace rillo::generate
