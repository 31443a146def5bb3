#include "personality/persona.hpp"

#include <gtest/gtest.h>

namespace rillo::personality {
namespace {

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += unit;
  }
  return out;
}

TEST(PersonaName, ValidationTable) {
  const std::string required = "persona name is required";
  const std::string tooLong = "persona name must be at most 20 characters";
  const std::string invisible = "persona name must hold a visible character";
  struct Row {
    std::string name;
    std::string error; // empty: valid
  } rows[] = {
      {"", required},
      {"   ", required},
      {"\t\n\u3000\u00A0\u2028", required}, // Unicode white space only
      {"Work", ""},
      {"  Work  ", ""},
      {repeat("a", 20), ""},
      {repeat("a", 21), tooLong},
      {" " + repeat("a", 20) + "\u3000", ""}, // blanks around do not count
      {repeat("😀", 20), ""},                  // code points, not bytes
      {repeat("😀", 21), tooLong},
      {repeat("é", 20), ""},
      {repeat("\xff", 20), ""}, // each invalid byte counts as one
      {repeat("\xff", 21), tooLong},
      // Zero-width and direction characters are no white space, but alone
      // they show nothing, or turn the text around them.
      {"\u200B", invisible},
      {"\uFEFF", invisible},
      {"\u202E", invisible},
      {" \u200B\u200D\u2066\u00AD ", invisible},
      {"a\u200B", ""},
      {"\u202Eab", ""},
      // Counted in NFC: "é" typed as "e" and a combining accent is one character.
      {repeat("e\u0301", 11), ""},
      {repeat("e\u0301", 20), ""},
      {repeat("e\u0301", 21), tooLong},
  };
  for (const auto& row : rows) {
    auto result = ValidatePersonaName(row.name);
    if (row.error.empty()) {
      EXPECT_TRUE(result) << row.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result) << row.name;
      EXPECT_EQ(result.error().message(), row.error) << row.name;
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidArgument);
    }
  }
}

TEST(PersonaName, SlugTable) {
  struct Row {
    std::string name;
    std::string slug;
  } rows[] = {
      {"Personal", "personal"},
      {"Team", "team"},
      {"Work & Play", "work-play"},
      {"  Side   Project  ", "side-project"},
      {"--a--b--", "a-b"},
      {"Café Crème", "caf-cr-me"}, // accented letters separate
      {"Ärger", "rger"},
      {"\u212Aelvin", "kelvin"}, // the Kelvin sign lowers to k
      {"İstanbul", "istanbul"},  // simple mapping: one letter for one
      {"!!!", "persona"},
      {"", "persona"},
      {"\u3000", "persona"},
      {"😀 Fun 😀", "fun"},
      {"ab\xff"
       "cd",
       "ab-cd"}, // an invalid byte separates too
      {"Q3 2024", "q3-2024"},
      {repeat("Ab", 30), repeat("ab", 20)},      // 60 letters: the first 40
      {repeat("a", 39) + " b", repeat("a", 39)}, // cut leaves a hyphen at the end
      {repeat("a", 40) + "b", repeat("a", 40)},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SlugFromName(row.name), row.slug) << row.name;
  }
}

// Names without ASCII letters are spelled in Latin letters first; names with
// any keep the slug they always had, whatever else they hold.
TEST(PersonaName, NamesWithoutASCIILettersAreTransliterated) {
  struct Row {
    std::string name;
    std::string slug;
    bool namesPersona;
  } rows[] = {
      {"Работа", "rabota", false},     {"Дом", "dom", false},
      {"仕事", "shi-shi", false},      {"Ελένη", "elene", false},
      {"Работа 2", "rabota-2", false}, {"ＡＢＣ", "abc", false}, // full-width letters are not ASCII
      {"2024", "2024", false},         {"🙂", "persona", false},
      {"Ärger", "rger", true},         {"Дом Home", "home", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SlugFromName(row.name), row.slug) << row.name;
    EXPECT_EQ(SlugNamesPersona(row.name), row.namesPersona) << row.name;
  }
}

TEST(PersonaName, IdsThatWouldLeaveTheFolderAreRefused) {
  for (std::string_view id : {"../../victim/notes", "a/b", "a\\b", "..", "x..y", "/etc/passwd"}) {
    auto checked = CheckPersonaID(id);
    ASSERT_FALSE(checked) << id;
    EXPECT_EQ(checked.error().kind(), ErrorKind::InvalidArgument);
  }
  EXPECT_FALSE(CheckPersonaID(std::string_view("a\0b", 3)));
  for (std::string_view id : {"work", "persona-2", ".hidden", "", "é"}) {
    EXPECT_TRUE(CheckPersonaID(id)) << id;
  }
}

TEST(PersonaName, LabelTable) {
  EXPECT_EQ(PersonaLabel("  Work \t"), "Work");
  EXPECT_EQ(PersonaLabel(""), "persona");
  EXPECT_EQ(PersonaLabel("\u3000 "), "persona");
}

TEST(PersonaName, NamesThatLookTheSameAreTheSame) {
  EXPECT_TRUE(SamePersonaName("Café", "Cafe\u0301"));
  EXPECT_TRUE(SamePersonaName("CAFÉ", "cafe\u0301"));
  EXPECT_TRUE(SamePersonaName(" Работа ", "работа\u200B"));
  EXPECT_FALSE(SamePersonaName("Cafe", "Café"));
  EXPECT_FALSE(SamePersonaName("Работа", "Rabota"));
  EXPECT_EQ(CleanPersonaName("  Cafe\u0301\u3000"), "Café");
}

} // namespace
} // namespace rillo::personality
