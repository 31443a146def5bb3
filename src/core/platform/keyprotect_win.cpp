#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/keyprotect.hpp"
#include "platform/paths.hpp"
#include "platform/win32.hpp"

#include <map>
#include <mutex>

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

// The master key lives in a file of its own under %LOCALAPPDATA%, protected
// for the current user with DPAPI; secrets are sealed under it with
// AES-256-GCM in the same form as on Linux. A copied config.json, or the key
// file copied to another account, opens nothing.

namespace rillo::platform {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::string> fromHex(std::string_view text) {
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

std::string base64(std::string_view data) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                 static_cast<unsigned char>(data[i + 1]) << 8 |
                 static_cast<unsigned char>(data[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) {
      out += kBase64[(v >> shift) & 63];
    }
  }
  if (std::size_t rest = data.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) {
      v |= static_cast<unsigned char>(data[i + 1]) << 8;
    }
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += rest == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int padding = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++padding;
        v <<= 6;
        continue;
      }
      auto at = kBase64.find(c);
      if (at == std::string_view::npos || padding > 0) {
        return std::nullopt;
      }
      v = v << 6 | static_cast<unsigned>(at);
    }
    out += static_cast<char>(v >> 16);
    if (padding < 2) {
      out += static_cast<char>((v >> 8) & 255);
    }
    if (padding < 1) {
      out += static_cast<char>(v & 255);
    }
  }
  return out;
}

// Names a master key without revealing it.
std::string keyId(std::string_view key) {
  return ToHex(Sha256Of(key).substr(0, 4));
}

std::optional<std::string> keyFilePath() {
  auto dir = UserDataDir();
  if (!dir) {
    return std::nullopt;
  }
  return JoinPath(*dir, "tessaly-rillo/master.key");
}

std::optional<std::string> dpapi(bool protect, std::string_view in) {
  DATA_BLOB input{static_cast<DWORD>(in.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{};
  BOOL done = protect ? ::CryptProtectData(&input, L"Tessaly Rillo API key protection", nullptr,
                                           nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output)
                      : ::CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr,
                                             CRYPTPROTECT_UI_FORBIDDEN, &output);
  if (!done) {
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(output.pbData), output.cbData);
  ::SecureZeroMemory(output.pbData, output.cbData);
  ::LocalFree(output.pbData);
  return out;
}

std::optional<std::string> fileLoad() {
  auto path = keyFilePath();
  if (!path) {
    return std::nullopt;
  }
  auto text = ReadFile(*path);
  if (!text) {
    return std::nullopt;
  }
  std::string_view hex = *text;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) {
    hex.remove_suffix(1);
  }
  auto blob = fromHex(hex);
  if (!blob) {
    return std::nullopt;
  }
  auto key = dpapi(false, *blob);
  if (!key || key->size() != kKeySize) {
    return std::nullopt;
  }
  return key;
}

Result<std::string> fileCreate(const std::string& key) {
  auto path = keyFilePath();
  if (!path) {
    return Fail("api key protection: no home folder for the key file");
  }
  if (auto ok = MakeDirs(DirName(*path), 0700); !ok) {
    return Fail(Error::Prefix("api key protection: ", ok.error()));
  }
  auto blob = dpapi(true, key);
  if (!blob) {
    return Fail("api key protection: Windows data protection refused the key");
  }
  // Another process may have made one first; the first one written wins.
  auto temp = CreateTempFile(DirName(*path), ".master.key.", ".tmp");
  if (!temp) {
    return Fail(Error::Prefix("api key protection: ", temp.error()));
  }
  RemoveOnExit cleanup(temp->path);
  auto ok = WriteAll(temp->fd, ToHex(*blob) + "\n", temp->path);
  (void)CloseFile(temp->fd, temp->path);
  if (!ok) {
    return Fail(Error::Prefix("api key protection: ", ok.error()));
  }
  if (!::MoveFileExW(win32::Widen(temp->path).c_str(), win32::Widen(*path).c_str(),
                     MOVEFILE_WRITE_THROUGH) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS && ::GetLastError() != ERROR_FILE_EXISTS) {
    return Fail(
        Error::Prefix("api key protection: ", SystemError("link", *path, win32::LastErrno())));
  }
  if (auto existing = fileLoad()) {
    return *existing;
  }
  return Fail("api key protection: the key file " + *path + " is damaged");
}

struct Cache {
  std::mutex mu;
  std::optional<std::string> sealKey;
  std::map<std::string, std::string> byId;
};

Cache& cache() {
  static Cache c;
  return c;
}

void remember(Cache& c, const std::string& key) {
  c.byId[keyId(key)] = key;
}

Result<std::string> sealKey(Cache& c) {
  if (c.sealKey) {
    return *c.sealKey;
  }
  if (auto key = fileLoad()) {
    c.sealKey = *key;
  } else {
    auto fresh = RandomBytes(kKeySize);
    if (!fresh) {
      return Fail("api key protection: no random source for a new key");
    }
    auto created = fileCreate(*fresh);
    if (!created) {
      return Fail(created.error());
    }
    c.sealKey = *created;
  }
  remember(c, *c.sealKey);
  return *c.sealKey;
}

std::optional<std::string> keyFor(Cache& c, const std::string& id) {
  if (auto it = c.byId.find(id); it != c.byId.end()) {
    return it->second;
  }
  if (auto key = fileLoad()) { // another process may have made it since
    remember(c, *key);
  }
  if (auto it = c.byId.find(id); it != c.byId.end()) {
    return it->second;
  }
  return std::nullopt;
}

} // namespace

bool IsSealed(std::string_view stored) {
  return stored.starts_with(kSealedPrefix);
}

Result<std::string> SealSecret(std::string_view plain) {
  if (plain.empty()) {
    return std::string();
  }
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  auto key = sealKey(c);
  if (!key) {
    return Fail(key.error());
  }
  std::string header = std::string(kSealedPrefix) + keyId(*key) + ":";
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) {
    return Fail("api key protection: no random source for a nonce");
  }
  auto sealed = AesGcmSeal(*key, *nonce, header, plain);
  if (!sealed) {
    return Fail("api key protection: encryption failed");
  }
  return header + base64(*nonce + *sealed);
}

std::string OpenSecret(std::string_view stored) {
  if (!IsSealed(stored)) {
    return std::string(stored);
  }
  std::string_view rest = stored.substr(kSealedPrefix.size());
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) {
    return {};
  }
  std::string id(rest.substr(0, colon));
  auto blob = unbase64(rest.substr(colon + 1));
  if (!blob || blob->size() < kNonceSize + kTagSize) {
    return {};
  }
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  auto key = keyFor(c, id);
  if (!key) {
    return {};
  }
  std::string header = std::string(kSealedPrefix) + id + ":";
  auto plain = AesGcmOpen(*key, std::string_view(*blob).substr(0, kNonceSize), header,
                          std::string_view(*blob).substr(kNonceSize));
  return plain.value_or(std::string());
}

// No keyring on Windows: DPAPI guards the key file instead.
KeyStore ActiveKeyStore() {
  return KeyStore::File;
}

void ResetKeyCache() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.sealKey.reset();
  c.byId.clear();
}

} // namespace rillo::platform
