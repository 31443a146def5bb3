#include "platform/crypto.hpp"

#include <gtest/gtest.h>

namespace rillo::platform {
namespace {

std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return out;
}

TEST(Crypto, Sha256MatchesTheStandardVectorsInOneOrManyPieces) {
  EXPECT_EQ(ToHex(Sha256Of("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ToHex(Sha256Of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.Update("a");
  pieces.Update("");
  pieces.Update("bc");
  EXPECT_EQ(ToHex(pieces.Finish()), ToHex(Sha256Of("abc")));
}

// The GCM specification's test case 16: a 256-bit key with authenticated data.
TEST(Crypto, AesGcmMatchesTheStandardVectorAndRefusesAnyChange) {
  const std::string key = unhex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  const std::string nonce = unhex("cafebabefacedbaddecaf888");
  const std::string aad = unhex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  const std::string plain = unhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                                  "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39");
  auto sealed = AesGcmSeal(key, nonce, aad, plain);
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_EQ(ToHex(*sealed), "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
                            "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
                            "76fc6ece0f4e1768cddf8853bb2d551b");
  EXPECT_EQ(AesGcmOpen(key, nonce, aad, *sealed), plain);

  std::string flipped = *sealed;
  flipped[3] = static_cast<char>(flipped[3] ^ 1);
  std::string otherKey = key;
  otherKey[0] = static_cast<char>(otherKey[0] ^ 1);
  EXPECT_FALSE(AesGcmOpen(key, nonce, aad, flipped));
  EXPECT_FALSE(AesGcmOpen(key, nonce, aad + "x", *sealed));
  EXPECT_FALSE(AesGcmOpen(otherKey, nonce, aad, *sealed));
  EXPECT_FALSE(AesGcmOpen(key, nonce, aad, sealed->substr(0, 15)));
  EXPECT_FALSE(AesGcmSeal(key.substr(1), nonce, aad, plain));
}

TEST(Crypto, EmptyPlainTextSealsToATagAlone) {
  const std::string key(32, 'k');
  const std::string nonce(12, 'n');
  auto sealed = AesGcmSeal(key, nonce, "header", "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 16u);
  EXPECT_EQ(AesGcmOpen(key, nonce, "header", *sealed), "");
}

TEST(Crypto, RandomBytesHaveTheSizeAskedAndDiffer) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

} // namespace
} // namespace rillo::platform
