#include "config/store.hpp"
#include "personality/profile.hpp"
#include "personality/store.hpp"
#include "platform/fs.hpp"
#include "temp_dir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace rillo::config {
namespace {

using models::AppConfig;
using models::PersonaDef;
using testing::PathExists;
using testing::ReadText;
using testing::WriteText;

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += unit;
  }
  return out;
}

class Registry : public testing::DataDirTest {
protected:
  void SetUp() override {
    testing::DataDirTest::SetUp();
    store_ = NewStore(dataDir_);
    fingerprints_ = personality::NewStore(dataDir_);
  }
  Store& store() { return *store_; }
  personality::Store& fingerprints() { return *fingerprints_; }
  std::string configFile() const { return dataDir_ + "/config.json"; }
  std::string fingerprint(std::string_view id) const {
    return dataDir_ + "/personas/" + std::string(id) + ".md";
  }
  // A current-layout file with these personas, the first one active.
  void writePersonas(const std::vector<PersonaDef>& personas, std::string_view active) {
    std::string list;
    for (const auto& p : personas) {
      list += (list.empty() ? "" : ",") + ("{\"id\":\"" + p.ID + "\",\"name\":\"" + p.Name + "\"}");
    }
    WriteText(configFile(), "{\"configVersion\":2,\"activePersonaId\":\"" + std::string(active) +
                                "\",\"personas\":[" + list + "]}");
  }
  AppConfig get() {
    auto cfg = store().Get();
    EXPECT_TRUE(cfg) << cfg.error().message();
    return cfg ? *cfg : AppConfig{};
  }
  // Names in personas/ other than fingerprints (temporary or set-aside files).
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    if (auto names = platform::ListDir(dataDir_ + "/personas")) {
      for (const auto& name : *names) {
        if (name.starts_with(".")) {
          found.push_back(name);
        }
      }
    }
    return found;
  }
  static void expectRefused(const Result<AppConfig>& result, std::string_view message) {
    ASSERT_FALSE(result) << "expected: " << message;
    EXPECT_EQ(result.error().message(), message);
  }

private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<personality::Store> fingerprints_;
};

TEST(ResolveActivePersona, Table) {
  const std::vector<PersonaDef> two = {{"a", "A"}, {"b", "B"}};
  struct Row {
    std::vector<PersonaDef> personas;
    std::string active;
    ResolvedPersona want;
  } rows[] = {
      {{}, "a", {}},
      {two, "b", {"b", "B", true}},
      {two, " b\u3000", {"b", "B", true}}, // the active id is trimmed
      {two, "B", {"a", "A", true}},        // ids are case-sensitive: falls back to the first
      {two, "", {"a", "A", true}},
      {two, "ghost", {"a", "A", true}},
  };
  for (const auto& row : rows) {
    AppConfig cfg;
    cfg.Personas = row.personas;
    cfg.ActivePersonaID = row.active;
    auto got = ResolveActivePersona(cfg);
    EXPECT_EQ(got.ID, row.want.ID) << row.active;
    EXPECT_EQ(got.Name, row.want.Name) << row.active;
    EXPECT_EQ(got.Found, row.want.Found) << row.active;
  }
}

TEST_F(Registry, EmptyRegistryListsNothingAndEnsureCreatesPersonal) {
  auto entries = store().ListPersonaEntries(fingerprints());
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());

  auto ensured = store().EnsureDefaultPersona();
  ASSERT_TRUE(ensured) << ensured.error().message();
  EXPECT_EQ(ensured->first, (PersonaDef{"personal", "Personal"}));
  EXPECT_EQ(ensured->second.ActivePersonaID, "personal");
  EXPECT_FALSE(PathExists(fingerprint("personal"))); // creating a persona writes no file

  ASSERT_TRUE(store().CreatePersona("Work"));
  ASSERT_TRUE(store().SetActivePersonaID("work"));
  ensured = store().EnsureDefaultPersona(); // resolves; creates nothing
  ASSERT_TRUE(ensured);
  EXPECT_EQ(ensured->first, (PersonaDef{"work", "Work"}));
  EXPECT_EQ(ensured->second.Personas.size(), 2u);
}

TEST_F(Registry, ListShowsActiveAndReadiness) {
  writePersonas({{"a", "A"}, {"b", "B"}, {"c", "C"}}, "b");
  ASSERT_TRUE(fingerprints().CreateDefault("a"));
  ASSERT_TRUE(fingerprints().Write("b", "Short sentences. No emojis."));
  auto entries = store().ListPersonaEntries(fingerprints());
  ASSERT_TRUE(entries);
  std::vector<models::PersonaListEntry> want = {
      {"a", "A", false, false}, {"b", "B", true, true}, {"c", "C", false, false}};
  EXPECT_EQ(*entries, want);

  ASSERT_TRUE(platform::MakeDirs(fingerprint("c"))); // a fingerprint that cannot be read
  EXPECT_FALSE(store().ListPersonaEntries(fingerprints()));
}

TEST_F(Registry, BadNamesAreRefusedBeforeAnythingIsRead) {
  const std::string required = "persona name is required";
  const std::string tooLong = "persona name must be at most 20 characters";
  struct Row {
    std::string name;
    std::string message;
  } rows[] = {
      {"", required},
      {" \t\u3000\u2028", required},
      {repeat("a", 21), tooLong},
      {repeat("😀", 21), tooLong},
      {repeat("\xff", 21), tooLong}, // invalid UTF-8: one character per byte
  };
  writePersonas({{"a", "A"}}, "a");
  const std::string before = ReadText(configFile());
  for (const auto& row : rows) {
    expectRefused(store().CreatePersona(row.name), row.message);
    auto prepared = store().CreatePersonaPrepared(row.name, fingerprints());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().message(), row.message);
    expectRefused(store().RenamePersona("a", row.name), row.message);
    expectRefused(store().RenamePersona("", row.name), row.message); // the name is checked first
  }
  EXPECT_EQ(ReadText(configFile()), before);
  EXPECT_FALSE(PathExists(dataDir_ + "/personas"));
}

TEST_F(Registry, CreateAddsBySlugAndKeepsTheActivePersona) {
  ASSERT_TRUE(store().CreatePersona("Work"));
  auto cfg = store().CreatePersona("  Side & Project\u00A0");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Personas,
            (std::vector<PersonaDef>{{"work", "Work"}, {"side-project", "Side & Project"}}));
  EXPECT_EQ(cfg->ActivePersonaID, "work");
  EXPECT_EQ(get(), *cfg);
  cfg = store().CreatePersona(repeat("😀", 20)); // slug "persona"
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Personas.back(), (PersonaDef{"persona", repeat("😀", 20)}));
}

TEST_F(Registry, NamesThatGiveTheSameSlugAreRefused) {
  ASSERT_TRUE(store().CreatePersona("Work"));
  ASSERT_TRUE(store().CreatePersona("Kate"));
  const std::string before = ReadText(configFile());
  for (const char* name : {"work", "WORK", "Work!", " -work- ", "\u212AATE"}) {
    expectRefused(store().CreatePersona(name), "a persona with that name already exists");
  }
  EXPECT_EQ(ReadText(configFile()), before);
}

TEST_F(Registry, TheTwentyFirstPersonaIsRefusedUntilOneIsDeleted) {
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(store().CreatePersona("P" + std::to_string(i)));
  }
  const std::string before = ReadText(configFile());
  expectRefused(store().CreatePersona("P21"), "persona slot limit reached (20)");
  auto prepared = store().CreatePersonaPrepared("P21", fingerprints());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message(), "persona slot limit reached (20)");
  EXPECT_EQ(ReadText(configFile()), before);
  EXPECT_FALSE(PathExists(fingerprint("p21")));

  ASSERT_TRUE(store().DeletePersona("p7", fingerprints()));
  auto cfg = store().CreatePersona("P21");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Personas.size(), 20u);
}

TEST_F(Registry, AFileWithMoreThanTwentyPersonasKeepsThemAll) {
  std::vector<PersonaDef> many;
  for (int i = 1; i <= 22; ++i) {
    many.push_back({"p" + std::to_string(i), "P" + std::to_string(i)});
  }
  writePersonas(many, "p1");
  EXPECT_EQ(get().Personas.size(), 22u);
  expectRefused(store().CreatePersona("One more"), "persona slot limit reached (20)");
}

TEST_F(Registry, CreatePreparedMakesTheNewPersonaActiveWithTheTemplate) {
  ASSERT_TRUE(store().CreatePersona("Work"));
  WriteText(fingerprint("blog"), "stale text from an older persona");
  auto prepared = store().CreatePersonaPrepared(" Blog ", fingerprints());
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_EQ(prepared->Config.ActivePersonaID, "blog");
  EXPECT_EQ(prepared->Config, get());
  EXPECT_EQ(prepared->State,
            (models::PersonalityState{"blog", "Blog", std::string(personality::DefaultTemplate()),
                                      true, false, fingerprint("blog")}));
  EXPECT_EQ(ReadText(fingerprint("blog")), personality::DefaultTemplate());
}

TEST_F(Registry, CreatePreparedWhoseFileCannotBeWrittenChangesNothing) {
  ASSERT_TRUE(store().CreatePersona("Work"));
  const std::string before = ReadText(configFile());
  ASSERT_TRUE(platform::MakeDirs(fingerprint("blog") + "/inside"));
  auto prepared = store().CreatePersonaPrepared("Blog", fingerprints());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(ReadText(configFile()), before); // never a persona without its file
}

TEST_F(Registry, SetActiveTrimsTheIdAndComparesItExactly) {
  writePersonas({{"a", "A"}, {"b", "B"}}, "a");
  auto cfg = store().SetActivePersonaID(" b\t");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ActivePersonaID, "b");
  EXPECT_EQ(get().ActivePersonaID, "b");
  const std::string before = ReadText(configFile());
  expectRefused(store().SetActivePersonaID(""), "persona id is required");
  expectRefused(store().SetActivePersonaID(" \u3000"), "persona id is required");
  expectRefused(store().SetActivePersonaID("B"), "persona not found");
  expectRefused(store().SetActivePersonaID("ghost"), "persona not found");
  EXPECT_EQ(ReadText(configFile()), before);
}

TEST_F(Registry, DeleteRemovesThePersonaAndItsFingerprint) {
  writePersonas({{"a", "A"}, {"b", "B"}, {"c", "C"}}, "b");
  ASSERT_TRUE(fingerprints().Write("b", "b's voice"));
  ASSERT_TRUE(fingerprints().Write("c", "c's voice"));
  auto cfg = store().DeletePersona("b", fingerprints());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Personas, (std::vector<PersonaDef>{{"a", "A"}, {"c", "C"}}));
  EXPECT_EQ(cfg->ActivePersonaID, "a"); // the deleted one was active: the first takes over
  EXPECT_FALSE(PathExists(fingerprint("b")));
  EXPECT_EQ(ReadText(fingerprint("c")), "c's voice");
  EXPECT_TRUE(strays().empty());

  cfg = store().DeletePersona("c", fingerprints()); // not active, no change of active
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ActivePersonaID, "a");
  EXPECT_FALSE(PathExists(fingerprint("c")));
}

TEST_F(Registry, DeleteRefusals) {
  writePersonas({{"a", "A"}}, "a");
  ASSERT_TRUE(fingerprints().Write("a", "only voice"));
  expectRefused(store().DeletePersona("a", fingerprints()), "cannot delete the last persona");
  expectRefused(store().DeletePersona("ghost", fingerprints()), "cannot delete the last persona");

  ASSERT_TRUE(store().CreatePersona("B"));
  const std::string before = ReadText(configFile());
  expectRefused(store().DeletePersona(" a ", fingerprints()), "persona not found"); // not trimmed
  expectRefused(store().DeletePersona("A", fingerprints()), "persona not found");
  expectRefused(store().DeletePersona("", fingerprints()), "persona not found");
  EXPECT_EQ(ReadText(configFile()), before);
  EXPECT_EQ(ReadText(fingerprint("a")), "only voice");
}

// The configuration write fails (file size limit, which binds root too): the
// persona stays listed and its fingerprint is put back, byte for byte.
TEST_F(Registry, FailedWriteOnDeleteKeepsTheFingerprint) {
  writePersonas({{"a", "A"}, {"b", "B"}}, "b");
  ASSERT_TRUE(fingerprints().Write("b", "b's voice"));
  ::chmod(fingerprint("b").c_str(), 0640);
  const std::string before = ReadText(configFile());
  EXPECT_TRUE(testing::InChildWithFileSizeLimit(64, [&] {
    auto deleted = store().DeletePersona("b", fingerprints());
    return !deleted && deleted.error().message().find("file too large") != std::string::npos;
  }));
  EXPECT_EQ(ReadText(configFile()), before);
  EXPECT_EQ(ReadText(fingerprint("b")), "b's voice");
  EXPECT_EQ(testing::ModeOf(fingerprint("b")), 0640u);
  EXPECT_TRUE(strays().empty());
  EXPECT_EQ(get().Personas.size(), 2u);
}

TEST_F(Registry, DeleteWhoseFingerprintCannotBeRemovedChangesNothing) {
  writePersonas({{"a", "A"}, {"b", "B"}}, "b");
  ASSERT_TRUE(platform::MakeDirs(fingerprint("b") + "/inside"));
  const std::string before = ReadText(configFile());
  auto deleted = store().DeletePersona("b", fingerprints());
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().message().find("directory not empty"), std::string::npos)
      << deleted.error().message();
  EXPECT_EQ(ReadText(configFile()), before);
  EXPECT_TRUE(platform::IsDirectory(fingerprint("b") + "/inside"));
}

TEST_F(Registry, RenameChangesOnlyTheDisplayName) {
  writePersonas({{"work", "Work"}, {"blog", "Blog"}, {"k", "\u212Aate"}}, "blog");
  ASSERT_TRUE(fingerprints().Write("work", "work voice"));
  auto cfg = store().RenamePersona(" work ", "  Day Job ");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Personas.front(), (PersonaDef{"work", "Day Job"}));
  EXPECT_EQ(cfg->ActivePersonaID, "blog");
  EXPECT_EQ(ReadText(fingerprint("work")), "work voice");

  EXPECT_TRUE(store().RenamePersona("work", "DAY JOB")); // its own name in other case
  EXPECT_TRUE(store().RenamePersona("work", "Blog!"));   // differs from "Blog" in punctuation

  const std::string before = ReadText(configFile());
  const std::string exists = "a persona with that name already exists";
  expectRefused(store().RenamePersona("work", "bLOG"), exists);
  expectRefused(store().RenamePersona("blog", "KATE"), exists); // Kelvin sign folds to k
  expectRefused(store().RenamePersona("", "Name"), "persona id is required");
  expectRefused(store().RenamePersona("\u2003", "Name"), "persona id is required");
  expectRefused(store().RenamePersona("Work", "Name"), "persona not found");
  EXPECT_EQ(ReadText(configFile()), before);
}

TEST_F(Registry, BrokenConfigurationFailsEveryOperationUntouched) {
  WriteText(configFile(), "{\"personas\": [");
  EXPECT_FALSE(store().ListPersonaEntries(fingerprints()));
  EXPECT_FALSE(store().EnsureDefaultPersona());
  EXPECT_FALSE(store().CreatePersona("Work"));
  EXPECT_FALSE(store().CreatePersonaPrepared("Work", fingerprints()));
  EXPECT_FALSE(store().SetActivePersonaID("work"));
  EXPECT_FALSE(store().DeletePersona("work", fingerprints()));
  EXPECT_FALSE(store().RenamePersona("work", "Job"));
  EXPECT_EQ(ReadText(configFile()), "{\"personas\": [");
  EXPECT_FALSE(PathExists(dataDir_ + "/personas"));
}

TEST_F(Registry, NamesWithoutASCIILettersGetReadableIdsOfTheirOwn) {
  for (const char* name : {"Работа", "Дом", "仕事", "🙂", "🎉"}) {
    ASSERT_TRUE(store().CreatePersona(name)) << name;
  }
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& persona : get().Personas) {
    listed.emplace_back(persona.ID, persona.Name);
  }
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"rabota", "Работа"},
                                                                      {"dom", "Дом"},
                                                                      {"shi-shi", "仕事"},
                                                                      {"persona", "🙂"},
                                                                      {"persona-2", "🎉"}}));
  expectRefused(store().CreatePersona("работа"), "a persona with that name already exists");
}

// Names that look the same are one persona: "é" typed as one character or as
// "e" and an accent, invisible characters in it; a name of invisible or
// direction characters alone is none. Names are kept in NFC.
TEST_F(Registry, NamesThatLookTheSameAreOnePersona) {
  ASSERT_TRUE(store().CreatePersona("Cafe\u0301"));
  ASSERT_TRUE(store().CreatePersona("Ελένη"));
  ASSERT_TRUE(store().CreatePersona("Работа"));
  const std::string before = ReadText(configFile());
  const std::string exists = "a persona with that name already exists";
  expectRefused(store().CreatePersona("Café"), exists);
  expectRefused(store().CreatePersona("CAFE\u0301"), exists);
  expectRefused(store().CreatePersona("Ελε\u0301νη"), exists);
  expectRefused(store().CreatePersona("Раб\u200Bота"), exists);
  expectRefused(store().RenamePersona("rabota", "ελένη"), exists);
  for (const char* name : {"\u200B\u200B", "\u202E", "\u2066\u200F", "\uFEFF"}) {
    expectRefused(store().CreatePersona(name), "persona name must hold a visible character");
  }
  EXPECT_EQ(ReadText(configFile()), before);
  std::vector<std::string> names;
  for (const auto& persona : get().Personas) {
    names.push_back(persona.Name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Café", "Ελένη", "Работа"}));

  // A fingerprint saved under the other spelling goes to the same persona.
  auto saved = store().SaveFingerprint("Ελε\u0301νη", "greek voice", fingerprints());
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(saved->Name, "Ελένη");
  EXPECT_EQ(get().Personas.size(), 3u);
}

// Saving for one name never writes into another persona whose id only
// happens to be the same slug.
TEST_F(Registry, SavingAFingerprintByNameFindsThatNameOnly) {
  struct Step {
    const char* name;
    const char* text;
    const char* id;
  } steps[] = {
      {"🙂", "smile", "persona"},    {"🎉", "party", "persona-2"},   {"Работа", "work", "rabota"},
      {"Rabota", "latin", "rabota-2"}, {"ДОМ", "home", "dom"},        {"дом", "home again", "dom"},
      {"Work!", "ascii", "work"},      {"work", "same slug", "work"},
  };
  for (const auto& step : steps) {
    auto saved = store().SaveFingerprint(step.name, step.text, fingerprints());
    ASSERT_TRUE(saved) << step.name << ": " << saved.error().message();
    EXPECT_EQ(saved->ID, step.id) << step.name;
    EXPECT_EQ(get().ActivePersonaID, step.id) << step.name;
  }
  for (auto [id, text] : {std::pair{"persona", "smile"},
                          {"persona-2", "party"},
                          {"rabota", "work"},
                          {"rabota-2", "latin"},
                          {"dom", "home again"},
                          {"work", "same slug"}}) {
    EXPECT_EQ(ReadText(fingerprint(id)), text) << id;
  }
  EXPECT_EQ(get().Personas.size(), 6u);
}

TEST_F(Registry, SavingWithoutANameWritesTheActivePersonaOrMakesPersonal) {
  auto first = store().SaveFingerprint("", "mine", fingerprints());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->ID, "personal");
  ASSERT_TRUE(store().CreatePersona("Work"));
  auto second = store().SaveFingerprint("  ", "still mine", fingerprints());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->ID, "personal");
  EXPECT_EQ(ReadText(fingerprint("personal")), "still mine");
  EXPECT_FALSE(PathExists(fingerprint("work")));
}

TEST_F(Registry, ANewPersonaWhoseFileCannotBeWrittenIsNotListed) {
  ASSERT_TRUE(store().CreatePersona("Work"));
  const std::string before = ReadText(configFile());
  ASSERT_TRUE(platform::MakeDirs(fingerprint("blog") + "/inside"));
  EXPECT_FALSE(store().SaveFingerprint("Blog", "text", fingerprints()));
  EXPECT_EQ(ReadText(configFile()), before);
}

// What a program killed inside DeletePersona leaves: the file moved aside,
// with config.json written (the deletion happened) or not (it did not).
TEST_F(Registry, AnInterruptedDeletionIsFinishedOrUndoneByTheNextOperation) {
  writePersonas({{"kept", "Kept"}, {"other", "Other"}}, "kept");
  WriteText(dataDir_ + "/personas/.kept.md.123456.deleting", "kept text");
  WriteText(dataDir_ + "/personas/.gone.md.654321.deleting", "gone text");
  WriteText(dataDir_ + "/personas/.other.md.42.deleting", ""); // reserved, never filled
  WriteText(fingerprint("other"), "other text");
  get();
  EXPECT_EQ(ReadText(fingerprint("kept")), "kept text");
  EXPECT_EQ(ReadText(fingerprint("other")), "other text");
  EXPECT_FALSE(PathExists(fingerprint("gone")));
  EXPECT_TRUE(strays().empty());
}

TEST_F(Registry, IdsThatWouldLeaveThePersonasFolderNeverReachTheDisk) {
  WriteText(temp_ / "victim/notes.md", "victim's notes");
  writePersonas({{"../../../victim/notes", "Evil"}, {"work", "Work"}}, "../../../victim/notes");
  AppConfig cfg = get(); // the rest of the file still loads
  EXPECT_EQ(cfg.Personas.size(), 2u);
  auto entries = store().ListPersonaEntries(fingerprints());
  ASSERT_TRUE(entries) << entries.error().message();
  EXPECT_FALSE((*entries)[0].Ready);

  auto saved = store().SaveFingerprint("", "overwrite", fingerprints());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(),
            "persona id \"../../../victim/notes\" cannot name a fingerprint file");
  auto deleted = store().DeletePersona("../../../victim/notes", fingerprints());
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(deleted->Personas.size(), 1u);
  EXPECT_EQ(ReadText(temp_ / "victim/notes.md"), "victim's notes");
}

TEST_F(Registry, FingerprintLinksAreRefused) {
  ASSERT_TRUE(store().CreatePersona("Work"));
  WriteText(temp_ / "target.md", "elsewhere");
  ASSERT_TRUE(platform::MakeDirs(dataDir_ + "/personas"));
  std::error_code linked;
  std::filesystem::create_symlink(temp_ / "target.md", fingerprint("work"), linked);
  ASSERT_FALSE(linked) << linked.message();
  auto saved = store().SaveFingerprint("Work", "text", fingerprints());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Permission);
  EXPECT_EQ(ReadText(temp_ / "target.md"), "elsewhere");
}

// Habits are kept with the persona's fingerprint, in one step with it, and
// go when the persona goes.
TEST_F(Registry, HabitsAreSavedWithTheFingerprintAndDeletedWithThePersona) {
  writePersonas({{"a", "A"}, {"b", "B"}}, "a");
  const std::string habits = dataDir_ + "/personas/b.habits.json";
  auto saved = store().SaveFingerprint("B", "b's voice", fingerprints(), "{\"v\":1}");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(ReadText(habits), "{\"v\":1}");
  EXPECT_EQ(testing::ModeOf(habits), 0600u);
  EXPECT_EQ(*fingerprints().ReadHabits("b"), "{\"v\":1}");

  // Saved without habits (an edit by hand), the kept habits stay.
  ASSERT_TRUE(store().SaveFingerprint("B", "b's voice, edited", fingerprints()));
  EXPECT_EQ(ReadText(habits), "{\"v\":1}");

  // A fingerprint that cannot be written leaves the old habits in place.
  ASSERT_TRUE(fingerprints().Delete("b"));
  ASSERT_TRUE(platform::MakeDirs(fingerprint("b") + "/inside"));
  EXPECT_FALSE(store().SaveFingerprint("B", "new voice", fingerprints(), "{\"v\":2}"));
  EXPECT_EQ(ReadText(habits), "{\"v\":1}");
  std::filesystem::remove_all(fingerprint("b"));

  ASSERT_TRUE(store().DeletePersona("b", fingerprints()));
  EXPECT_FALSE(PathExists(habits));
  EXPECT_TRUE(strays().empty());

  // Habits of no listed persona (a deletion killed halfway, or by an older
  // program) and their stale temporary files are removed by the next operation.
  WriteText(dataDir_ + "/personas/gone.habits.json", "{}");
  WriteText(dataDir_ + "/personas/a.habits.json", "{}");
  get();
  EXPECT_FALSE(PathExists(dataDir_ + "/personas/gone.habits.json"));
  EXPECT_TRUE(PathExists(dataDir_ + "/personas/a.habits.json"));
}

TEST_F(Registry, HabitsLinksAreRefused) {
  ASSERT_TRUE(store().CreatePersona("Work"));
  WriteText(temp_ / "target.json", "elsewhere");
  ASSERT_TRUE(platform::MakeDirs(dataDir_ + "/personas"));
  std::error_code linked;
  std::filesystem::create_symlink(temp_ / "target.json", dataDir_ + "/personas/work.habits.json",
                                  linked);
  ASSERT_FALSE(linked) << linked.message();
  auto saved = store().SaveFingerprint("Work", "text", fingerprints(), "{}");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Permission);
  EXPECT_EQ(ReadText(temp_ / "target.json"), "elsewhere");
  EXPECT_FALSE(PathExists(fingerprint("work")));
}

} // namespace
} // namespace rillo::config
