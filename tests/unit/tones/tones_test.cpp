#include "tones/tones.hpp"

#include <gtest/gtest.h>

namespace rillo::tones {
namespace {

using models::ToneID;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) {
      return out;
    }
    start = end + 1;
  }
}

TEST(Tones, TableHoldsTheFourTonesInOrder) {
  const std::pair<const char*, const char*> rows[] = {
      {"fingerprint", "Match fingerprint (default)"},
      {"professional", "Professional"},
      {"friendly", "Friendly"},
      {"direct", "Direct"},
  };
  auto list = ListActive();
  ASSERT_EQ(list.size(), std::size(rows));
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(rows[i].first);
    EXPECT_EQ(list[i].ID, rows[i].first);
    EXPECT_EQ(list[i].Label, rows[i].second);
    EXPECT_EQ(Get(ToneID(rows[i].first))->Label, rows[i].second);
    EXPECT_TRUE(IsActive(ToneID(rows[i].first)));
    EXPECT_EQ(Normalize(ToneID(rows[i].first)), rows[i].first);
  }
  EXPECT_EQ(*Instructions(ToneID("fingerprint")), "");
  list[0].Label = "changed";
  EXPECT_EQ(ListActive()[0].Label, "Match fingerprint (default)");
}

TEST(Tones, LeaningTonesShareOneShape) {
  for (const char* id : {"professional", "friendly", "direct"}) {
    SCOPED_TRACE(id);
    auto text = Instructions(ToneID(id));
    ASSERT_TRUE(text);
    auto parts = lines(*text);
    ASSERT_EQ(parts.size(), 6u) << *text;
    EXPECT_EQ(parts[0], "# Tone for this request");
    EXPECT_EQ(parts[1], "");
    EXPECT_EQ(parts[2], std::string("Apply the communication fingerprint for voice and "
                                    "personality. For this generation, lean ") +
                            id + ":");
    for (std::size_t i = 3; i < 6; ++i) {
      EXPECT_TRUE(parts[i].starts_with("- ")) << parts[i];
    }
    EXPECT_NE(parts[5].find("fingerprint's core voice"), std::string::npos);
  }
}

TEST(Tones, UnknownIdsFailLookupButNormalizeToFingerprint) {
  for (const char* id : {"casual", "Professional", "", " direct"}) {
    SCOPED_TRACE(id);
    auto tone = Get(ToneID(id));
    ASSERT_FALSE(tone);
    EXPECT_EQ(tone.error().message(), std::string("unknown tone: ") + id);
    EXPECT_EQ(Instructions(ToneID(id)).error().message(), tone.error().message());
    EXPECT_FALSE(IsActive(ToneID(id)));
    EXPECT_EQ(Normalize(ToneID(id)), "fingerprint");
  }
}

} // namespace
} // namespace rillo::tones
