#include "personality/profile.hpp"

#include <gtest/gtest.h>
#include <string>

namespace rillo::personality {
namespace {

std::string withOneWordChanged() {
  std::string text(DefaultTemplate());
  auto at = text.find("warm");
  text.replace(at, 4, "calm");
  return text;
}

TEST(Template, HasTheSectionsInOrderSeparatedByOneBlankLine) {
  std::string text(DefaultTemplate());
  ASSERT_TRUE(text.starts_with("# My Writing Voice\n\n"));
  std::size_t at = 0;
  for (const char* heading : {"\n\n## Tone\n", "\n\n## Vocabulary\n",
                              "\n\n## Formatting preferences\n", "\n\n## Examples\n"}) {
    std::size_t found = text.find(heading, at);
    ASSERT_NE(found, std::string::npos) << heading;
    at = found + 1;
  }
  EXPECT_TRUE(text.ends_with(".\n") && !text.ends_with("\n\n"));
  EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
  std::string formatting = text.substr(text.find("## Formatting preferences"));
  formatting = formatting.substr(0, formatting.find("## Examples"));
  std::size_t bullets = 0;
  for (std::size_t i = formatting.find("\n- "); i != std::string::npos;
       i = formatting.find("\n- ", i + 1)) {
    ++bullets;
  }
  EXPECT_EQ(bullets, 3u) << formatting;
  EXPECT_EQ(text.find("{{"), std::string::npos); // nothing is filled in by the program
}

TEST(Template, ReadinessTable) {
  std::string tmpl(DefaultTemplate());
  struct Row {
    std::string text;
    bool ready;
  } rows[] = {
      {tmpl, false},
      {"\n\n  " + tmpl + "\n\n\t", false}, // blank lines around the untouched template
      {"\u3000" + tmpl + "\u00A0", false},
      {"", false},
      {"\n\n \t\r\n", false},
      {withOneWordChanged(), true},
      {tmpl + "I sign off with Cheers.\n", true},
      {"x", true},
      {tmpl.substr(0, tmpl.size() - 2) + "!\n", true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsReady(row.text), row.ready) << row.text;
  }
}

} // namespace
} // namespace rillo::personality
