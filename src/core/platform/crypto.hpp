#pragma once
// The system's cryptography: random bytes, SHA-256 and AES-256-GCM (OpenSSL
// on Linux, BCrypt on Windows). Byte strings travel as std::string.

#include "errors/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace rillo::platform {

// Lower-case hexadecimal, two digits a byte (digests, ids, stored keys).
inline std::string ToHex(std::string_view bytes) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The bytes of lower-case hexadecimal; no value for an odd length or any
// other character.
inline std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]);
    int lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// `n` bytes from the system's random source; fails only when it cannot answer.
Result<std::string> RandomBytes(std::size_t n);

// SHA-256 fed in pieces; Finish gives the 32-byte digest and ends the use.
class Sha256 {
public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void Update(std::string_view bytes);
  std::string Finish();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of one piece of bytes.
std::string Sha256Of(std::string_view bytes);

// AES-256-GCM with a 32-byte key and a 12-byte nonce; `aad` is authenticated
// but not encrypted. Seal returns ciphertext followed by the 16-byte tag and
// fails only on a wrong key or nonce size; Open returns nothing when the tag
// does not match (wrong key, changed bytes or changed aad).
Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view aad,
                               std::string_view plain);
std::optional<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                                      std::string_view aad, std::string_view sealed);

} // namespace rillo::platform
