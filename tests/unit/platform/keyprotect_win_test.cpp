// API keys sealed under a master key that DPAPI guards for the user.

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/keyprotect.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

namespace rillo::platform {
namespace {

class WindowsKeyFile : public testing::DataDirTest {};

TEST_F(WindowsKeyFile, SealsUnderAProtectedKeyFileAndOpensInAFreshProcess) {
  auto sealed = SealSecret("sk-test-123");
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_TRUE(IsSealed(*sealed));
  EXPECT_EQ(sealed->find("sk-test"), std::string::npos);
  EXPECT_EQ(OpenSecret(*sealed), "sk-test-123");
  EXPECT_EQ(ActiveKeyStore(), KeyStore::File);

  // The key file holds DPAPI's blob, far longer than the 64 hex digits of a
  // bare 256-bit key.
  auto keyFile = ReadFile(temp_ / "data/tessaly-rillo/master.key");
  ASSERT_TRUE(keyFile) << keyFile.error().message();
  EXPECT_GT(keyFile->size(), 200u);

  ResetKeyCache();
  EXPECT_EQ(OpenSecret(*sealed), "sk-test-123");
}

TEST_F(WindowsKeyFile, AnotherProfileOrADamagedKeyFileOpensNothing) {
  auto sealed = SealSecret("sk-elsewhere");
  ASSERT_TRUE(sealed);
  Setenv("LOCALAPPDATA", temp_ / "other-data");
  ResetKeyCache();
  ASSERT_TRUE(SealSecret("make-a-new-master"));
  EXPECT_EQ(OpenSecret(*sealed), "");

  Setenv("LOCALAPPDATA", temp_ / "data");
  const std::string keyFile = temp_ / "data/tessaly-rillo/master.key";
  const std::string bytes = *ReadFile(keyFile);
  ASSERT_TRUE(WriteFile(keyFile, bytes.substr(0, bytes.size() / 2), 0600)); // cut short
  ResetKeyCache();
  EXPECT_EQ(OpenSecret(*sealed), "");
}

TEST_F(WindowsKeyFile, PlainAndEmptyValuesPassThrough) {
  EXPECT_EQ(OpenSecret("sk-plain-from-an-older-file"), "sk-plain-from-an-older-file");
  EXPECT_EQ(OpenSecret(""), "");
  EXPECT_EQ(*SealSecret(""), "");
}

} // namespace
} // namespace rillo::platform
