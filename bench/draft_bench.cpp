// The work a draft costs us besides the provider's answer: reading the
// configuration and the fingerprint, assembling the prompt, cleaning the reply
// and recording it; and listing the history. Runs in a temporary data folder.

#include "config/store.hpp"
#include "history/store.hpp"
#include "jsonio/jsonio.hpp"
#include "output/output.hpp"
#include "personality/store.hpp"
#include "prompt/prompt.hpp"
#include "targets/targets.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace {

using namespace rillo;

constexpr int kHistoryRows = 10'000;

std::string repeatTo(std::string_view piece, std::size_t size) {
  std::string out;
  while (out.size() < size) {
    out += piece;
  }
  out.resize(size);
  return out;
}

// A fingerprint of about 20 KB: the user's notes and pasted examples.
std::string fingerprint20K() {
  return "# My Writing Voice\n\n" +
         repeatTo("I write short, warm sentences and sign off with \"- J\". Examples follow.\n\n"
                  "Hi Sam, thanks for the update: Friday works for me. - J\n\n",
                  20 * 1024);
}

// A 5 KB reply with everything the clean-up removes.
std::string reply5K() {
  return "```markdown\nHere is your email:\nHi Sam,\n\n\n\n" +
         repeatTo("Thanks for the deck. The numbers look right to me.\r\n\r\n\r\n", 5 * 1024) +
         "\n\n- J\n```";
}

// A private folder for the whole run, with the keyring off so that sealed keys
// use a key file inside it. Each benchmark's data folder lives inside it.
class RunFolder {
public:
  RunFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rillo-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("TESSALY_RILLO_KEYRING", "off", 1);
  }
  ~RunFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string dataDir(const std::string& name) const { return root_ + "/config/" + name; }

  static RunFolder& get() {
    static RunFolder folder;
    return folder;
  }

private:
  std::string root_;
};

// Varied text for the search benchmarks: words drawn from a small vocabulary
// (so common words match most rows and rarer ones few) up to `size` bytes.
std::string wordsTo(std::uint32_t& seed, std::size_t size) {
  static const char* const kWords[] = {
      "deck",   "numbers", "meeting",  "friday",   "thanks",   "launch",  "budget",  "review",
      "café",   "quarter", "report",   "customer", "schedule", "release", "invoice", "travel",
      "Zürich", "draft",   "notes",    "update",   "question", "answer",  "project", "design",
      "hiring", "offer",   "contract", "support",  "ticket",   "weekend", "party",   "dinner",
      "agenda", "minutes", "slides",   "feedback", "deadline", "roadmap", "metrics", "sprint"};
  std::string text;
  while (text.size() < size) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    // Squaring the draw favours the first words, as real text favours some.
    std::uint64_t draw = seed % 1000;
    text += kWords[(draw * draw / 1000) * std::size(kWords) / 1000];
    text += ' ';
  }
  return text;
}

// Fills history.db with rows directly, in one transaction.
void fillHistory(const std::string& dir, int rows) {
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/history.db").c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO drafts (id, created_at, target_id, tone_id, input_snippet, "
                     "output_text, provider_id, persona_id, persona_name, model) "
                     "VALUES (?1, ?2, 'email', 'direct', ?3, ?4, 'openai', ?5, ?5, 'gpt-bench')",
                     -1, &stmt, nullptr);
  const std::int64_t now = history::SystemMillis();
  std::uint32_t seed = 2463534242u;
  for (int i = 0; i < rows; ++i) {
    std::string id = "seed" + std::to_string(i);
    // One rare word per row: a search that matches a handful of drafts.
    std::string input = "order" + std::to_string(i) + " " + wordsTo(seed, 500);
    std::string output = wordsTo(seed, 1500);
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, now - i * 60'000);
    sqlite3_bind_text(stmt, 3, input.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, output.c_str(), -1, SQLITE_TRANSIENT);
    // Three personas, as the persona filter reads them.
    static const char* const kPersonas[] = {"Work", "Home", "Team"};
    sqlite3_bind_text(stmt, 5, kPersonas[i % 3], -1, SQLITE_STATIC);
    sqlite3_step(stmt);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Everything a draft needs on disk: a configuration with a key, a persona with
// a 20 KB fingerprint, and a history of 10,000 rows. One per benchmark, so that
// rows one benchmark adds do not change what another measures.
struct Fixture {
  std::string dir;
  std::shared_ptr<config::Store> configStore = config::NewStore(dir);
  std::shared_ptr<personality::Store> fingerprints = personality::NewStore(dir);
  std::shared_ptr<history::Store> historyStore;

  Fixture(std::string folder, int rows) : dir(std::move(folder)) {
    models::AppConfigUpdate update;
    update.Providers.emplace();
    (*update.Providers)[models::ProviderID("openai")] =
        models::PartialProviderSettingsUpdate{std::string("sk-bench-not-a-real-key"), {}};
    if (!configStore->Save(update) || !configStore->CreatePersona("Work") ||
        !fingerprints->Write("work", fingerprint20K())) {
      throw std::runtime_error("cannot prepare the data folder");
    }
    auto opened = history::NewStore(dir);
    if (!opened) {
      throw std::runtime_error(opened.error().message());
    }
    historyStore = *opened;
    fillHistory(dir, rows);
  }

  // Benchmark functions run several times; each keeps its folder across runs.
  static Fixture& get(const std::string& name, int rows = kHistoryRows) {
    static std::map<std::string, std::unique_ptr<Fixture>> made;
    auto& fixture = made[name];
    if (!fixture) {
      fixture = std::make_unique<Fixture>(RunFolder::get().dataDir(name), rows);
    }
    return *fixture;
  }
};

const models::GenerateRequest kRequest{models::TargetID("email"), models::ToneID("professional"),
                                       "Sam: can you send the deck before Friday?\n\nSay yes."};

void BM_PromptAssembly20KFingerprint(benchmark::State& state) {
  const std::string fp = fingerprint20K();
  for (auto _ : state) {
    auto system = prompt::BuildSystemPrompt(fp, "Work", kRequest.Target, kRequest.Tone);
    auto user = targets::BuildUserMessage(kRequest.UserInput);
    benchmark::DoNotOptimize(system);
    benchmark::DoNotOptimize(user);
  }
}
BENCHMARK(BM_PromptAssembly20KFingerprint)->Unit(benchmark::kMicrosecond);

void BM_CleanUp5KReply(benchmark::State& state) {
  const std::string reply = reply5K();
  for (auto _ : state) {
    benchmark::DoNotOptimize(output::Normalize(reply, kRequest.Target));
  }
}
BENCHMARK(BM_CleanUp5KReply)->Unit(benchmark::kMicrosecond);

void BM_HistoryInsertInto10KRows(benchmark::State& state) {
  auto& fixture = Fixture::get("insert");
  auto& store = *fixture.historyStore;
  const std::string draft = output::Normalize(reply5K(), kRequest.Target);
  for (auto _ : state) {
    if (!store.Record(kRequest, draft, models::ProviderID("openai"))) {
      state.SkipWithError("record failed");
    }
  }
}
BENCHMARK(BM_HistoryInsertInto10KRows)->Unit(benchmark::kMicrosecond);

void BM_HistoryList100Of10KRows(benchmark::State& state) {
  auto& fixture = Fixture::get("list");
  auto& store = *fixture.historyStore;
  for (auto _ : state) {
    auto entries = store.List(100);
    if (!entries || entries->size() != 100) {
      state.SkipWithError("list failed");
    }
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_HistoryList100Of10KRows)->Unit(benchmark::kMicrosecond);

// What the history screen asks for when it opens: the newest 100 drafts with
// no words and no filter, and the personas for its filter, each written as
// the JSON that goes to the page.
void BM_HistoryScreenOpen10KRows(benchmark::State& state) {
  auto& store = *Fixture::get("screen").historyStore;
  for (auto _ : state) {
    auto found = store.Search(history::Filter{}, 100);
    auto personas = store.Personas();
    if (!found || found->size() != 100 || !personas) {
      state.SkipWithError("search failed");
      break;
    }
    auto rows = jsonio::Write(jsonio::Encode(*found), jsonio::Layout::Compact);
    auto names = jsonio::Write(jsonio::Encode(*personas), jsonio::Layout::Compact);
    benchmark::DoNotOptimize(rows);
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_HistoryScreenOpen10KRows)->Unit(benchmark::kMicrosecond);

// A search as typed into the history screen over 50,000 drafts: the best 100,
// ranked and marked. Cases: a rare word, a word prefix, two common words, and
// a common word within a filter.
void BM_HistorySearch50KRows(benchmark::State& state) {
  auto& store = *Fixture::get("search", 50'000).historyStore;
  static const history::Filter kCases[] = {
      {"order4242", "", "", ""},
      {"zur", "", "", ""},
      {"deck numbers", "", "", ""},
      {"hiring", "email", "direct", ""},
  };
  const history::Filter& filter = kCases[state.range(0)];
  state.SetLabel(filter.Text);
  for (auto _ : state) {
    auto found = store.Search(filter, 100);
    if (!found || found->empty()) {
      state.SkipWithError("search failed");
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HistorySearch50KRows)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Long and repetitive queries over 5,000 drafts, as pasted into the search
// box: 10,000 characters of "hello " (a word no draft holds) and of "deck "
// (one most hold), 3,000 times "NEAR(", and 200 different words. Only the
// first 500 characters and 32 different words are read, each word once.
void BM_HistoryLongQuery5KRows(benchmark::State& state) {
  auto& store = *Fixture::get("long-query", 5'000).historyStore;
  static const std::string kCases[] = {
      repeatTo("hello ", 10'000),
      repeatTo("deck ", 10'000),
      repeatTo("NEAR( ", 18'000),
      [] {
        std::uint32_t seed = 88172645u;
        std::string words;
        for (int i = 0; i < 200; ++i) {
          words += "w" + std::to_string(i) + " " + wordsTo(seed, 1);
        }
        return words;
      }(),
  };
  const history::Filter filter{kCases[state.range(0)], "", "", ""};
  state.SetLabel(std::to_string(filter.Text.size()) + " bytes: " + filter.Text.substr(0, 12) + "…");
  for (auto _ : state) {
    auto found = store.Search(filter, 100);
    if (!found) {
      state.SkipWithError("search failed");
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HistoryLongQuery5KRows)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ConfigGet(benchmark::State& state) {
  auto& fixture = Fixture::get("config");
  auto& store = *fixture.configStore;
  for (auto _ : state) {
    auto cfg = store.Get();
    if (!cfg) {
      state.SkipWithError("get failed");
    }
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_ConfigGet)->Unit(benchmark::kMicrosecond);

// One draft's own work, in the pipeline's order, with the provider's answer
// stood in by a 5 KB reply: configuration, persona, fingerprint file, prompt,
// user message, clean-up, history row.
void BM_DraftOwnWork(benchmark::State& state) {
  auto& fixture = Fixture::get("draft");
  auto& f = fixture;
  const std::string reply = reply5K();
  for (auto _ : state) {
    auto cfg = f.configStore->Get();
    auto persona = config::ResolveActivePersona(*cfg);
    auto fp = f.fingerprints->Read(persona.ID);
    auto system = prompt::BuildSystemPrompt(*fp, persona.Name, kRequest.Target, kRequest.Tone);
    auto user = targets::BuildUserMessage(kRequest.UserInput);
    if (!system || !user) {
      state.SkipWithError("prompt failed");
      break;
    }
    std::string text = output::Normalize(reply, kRequest.Target);
    if (!f.historyStore->Record(kRequest, text, cfg->ActiveProvider)) {
      state.SkipWithError("record failed");
    }
  }
}
BENCHMARK(BM_DraftOwnWork)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
