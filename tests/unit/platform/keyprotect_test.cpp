#include "platform/fs.hpp"
#include "platform/keyprotect.hpp"
#include "temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace rillo::platform {
namespace {

using testing::DataDirTest;

class KeyFile : public DataDirTest {};

TEST_F(KeyFile, SealsAndOpensWithAKeyFileOfMode600) {
  auto sealed = SealSecret("sk-test-123");
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_TRUE(IsSealed(*sealed));
  EXPECT_EQ(sealed->find("sk-test"), std::string::npos);
  EXPECT_EQ(OpenSecret(*sealed), "sk-test-123");
  EXPECT_EQ(ActiveKeyStore(), KeyStore::File);

  std::string keyFile = temp_ / "data/tessaly-rillo/master.key";
  EXPECT_EQ(testing::ModeOf(keyFile), 0600u);
  EXPECT_EQ(testing::ModeOf(temp_ / "data/tessaly-rillo"), 0700u);

  // A fresh process (cache dropped) opens it from the file alone.
  ResetKeyCache();
  EXPECT_EQ(OpenSecret(*sealed), "sk-test-123");
}

TEST_F(KeyFile, EachSealIsDifferent) {
  auto a = SealSecret("same");
  auto b = SealSecret("same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST_F(KeyFile, PlainAndEmptyValuesPassThrough) {
  EXPECT_EQ(OpenSecret("sk-plain-from-an-older-file"), "sk-plain-from-an-older-file");
  EXPECT_EQ(OpenSecret(""), "");
  EXPECT_EQ(*SealSecret(""), "");
}

TEST_F(KeyFile, SealedUnderAnotherMasterKeyReadsAsEmpty) {
  auto sealed = SealSecret("sk-elsewhere");
  ASSERT_TRUE(sealed);
  // Another machine: a different master key file.
  ::setenv("XDG_DATA_HOME", (temp_ / "other-data").c_str(), 1);
  ResetKeyCache();
  ASSERT_TRUE(SealSecret("make-a-new-master"));
  EXPECT_EQ(OpenSecret(*sealed), "");
}

TEST_F(KeyFile, DamagedSealedValuesReadAsEmpty) {
  auto sealed = SealSecret("sk-abc");
  ASSERT_TRUE(sealed);
  // A character inside the body (not the last quartet, whose low bits may be
  // padding) always changes the decoded bytes.
  std::string tampered = *sealed;
  std::size_t inside = sealed->rfind(':') + 8;
  tampered[inside] = tampered[inside] == 'A' ? 'B' : 'A';
  std::string otherId = *sealed;
  otherId[kSealedPrefix.size()] = otherId[kSealedPrefix.size()] == '0' ? '1' : '0';
  for (const std::string& bad :
       {tampered, otherId, std::string(kSealedPrefix), std::string(kSealedPrefix) + "zz:!!",
        std::string(kSealedPrefix) + "00000000:AAAA"}) {
    EXPECT_EQ(OpenSecret(bad), "") << bad;
  }
}

// Values sealed by an earlier build under a key file it found: what
// config.json holds today keeps opening, and new seals name the same key.
TEST_F(KeyFile, OpensWhatAnEarlierBuildSealedUnderTheSameKeyFile) {
  const std::string keyHex = "0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186";
  const std::string keyFile = temp_ / "data/tessaly-rillo/master.key";
  ASSERT_TRUE(MakeDirs(temp_ / "data/tessaly-rillo", 0700));
  ASSERT_TRUE(WriteFile(keyFile, keyHex + "\n", 0600));
  // Base64 bodies without padding, with one "=" and with two.
  const struct {
    std::string_view sealed;
    std::string_view plain;
  } cases[] = {
      {"rillo-sealed:v1:83b7a8ed:lgPptgNlIp/8fsy+591tfgo5KPxCFb9GODzUAtoX3cEzGTzmdXPq78Ba",
       "sk-proj-Abc123"},
      {"rillo-sealed:v1:83b7a8ed:d4oNSyqGiadPud9R95ch9rJQKvJKOM4lKI25+3gzlXBrc5aldrRG9wo0GiEeOlOTEw"
       "rAxNACsQM=",
       "Schlüssel-ключ-鍵-🔑"},
      {"rillo-sealed:v1:83b7a8ed:9+04i1+fJfkaEYoEnwaDHYG+ZpMbeVZwmUo+ka99AFVWjw==", "sk-abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenSecret(c.sealed), c.plain) << c.sealed;
  }

  auto sealed = SealSecret("sk-new");
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_TRUE(sealed->starts_with("rillo-sealed:v1:83b7a8ed:")) << *sealed;
  ResetKeyCache();
  EXPECT_EQ(OpenSecret(*sealed), "sk-new");
  EXPECT_EQ(*ReadFile(keyFile), keyHex + "\n");
}

// Runs only inside tests/support/with_keyring, which starts a real
// gnome-keyring-daemon with an unlocked login keyring in a private session bus.
TEST(Keyring, MasterKeyLivesInTheDesktopKeyring) {
  if (std::getenv("RILLO_TEST_KEYRING") == nullptr) {
    GTEST_SKIP() << "needs the keyring wrapper";
  }
  testing::TempDir temp;
  ::setenv("XDG_DATA_HOME", (temp / "data").c_str(), 1);
  ::unsetenv("TESSALY_RILLO_KEYRING");
  ResetKeyCache();

  auto sealed = SealSecret("sk-keyring");
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_EQ(ActiveKeyStore(), KeyStore::Keyring);
  EXPECT_FALSE(testing::PathExists(temp / "data/tessaly-rillo/master.key"));

  ResetKeyCache();
  EXPECT_EQ(OpenSecret(*sealed), "sk-keyring");

  // With the keyring switched off the key cannot be opened from a file.
  ::setenv("TESSALY_RILLO_KEYRING", "off", 1);
  ResetKeyCache();
  EXPECT_EQ(OpenSecret(*sealed), "");
  ::unsetenv("TESSALY_RILLO_KEYRING");
  ResetKeyCache();
}

} // namespace
} // namespace rillo::platform
