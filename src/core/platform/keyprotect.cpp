// The sealed form of API keys and the master keys this process has seen; what
// differs between systems (the keyring, how the key file guards its key) is
// in keyprotect_posix.cpp and keyprotect_win.cpp.

#include "platform/keyprotect.hpp"

#include "errors/try.hpp"
#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/keyprotect_system.hpp"
#include "platform/paths.hpp"

#include <map>
#include <mutex>
#include <optional>

namespace rillo::platform {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---- the sealed form's encoding ---------------------------------------------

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

// ---- the key file -------------------------------------------------------------

std::optional<std::string> keyFilePath() {
  auto dir = UserDataDir();
  if (!dir) {
    return std::nullopt;
  }
  return JoinPath(*dir, "tessaly-rillo/master.key");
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
  auto key = keysystem::KeyFromFileText(*text);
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
  auto text = RILLO_TRY(keysystem::KeyFileText(key));
  // Another process may have made one first; the first one written wins.
  auto temp = CreateTempFile(DirName(*path), ".master.key.", ".tmp");
  if (!temp) {
    return Fail(Error::Prefix("api key protection: ", temp.error()));
  }
  RemoveOnExit cleanup(temp->path);
  auto ok = WriteAll(temp->fd, text, temp->path);
  (void)CloseFile(temp->fd, temp->path);
  if (!ok) {
    return Fail(Error::Prefix("api key protection: ", ok.error()));
  }
  if (auto placed = keysystem::PlaceKeyFile(temp->path, *path); !placed) {
    return Fail(Error::Prefix("api key protection: ", placed.error()));
  }
  if (auto existing = fileLoad()) {
    return *existing;
  }
  return Fail("api key protection: the key file " + *path + " is damaged");
}

// A key of zeros would seal nothing, so a random source that fails is an error.
Result<std::string> randomKey() {
  auto key = RandomBytes(kKeySize);
  if (!key) {
    return Fail("api key protection: no random source for a new key");
  }
  return key;
}

// ---- the process-wide cache -------------------------------------------------

struct Cache {
  std::mutex mu;
  std::optional<std::string> sealKey;      // the key new seals use
  KeyStore sealStore = KeyStore::File;     // where that key lives
  std::map<std::string, std::string> byId; // every master key seen, by id
  bool keyringTried = false;
  bool keyringAnswered = false;
};

Cache& cache() {
  static Cache c;
  return c;
}

void remember(Cache& c, const std::string& key) {
  c.byId[keyId(key)] = key;
}

// Loads what the stores hold now; called under the cache lock.
void loadStores(Cache& c) {
  if (keysystem::KeyringAllowed()) {
    auto key = keysystem::KeyringLoad();
    c.keyringAnswered = key.has_value();
    if (key && !key->empty()) {
      remember(c, *key);
    }
  }
  c.keyringTried = true;
  if (auto key = fileLoad()) {
    remember(c, *key);
  }
}

Result<std::string> sealKey(Cache& c) {
  if (c.sealKey) {
    return *c.sealKey;
  }
  if (!c.keyringTried) {
    loadStores(c);
  }
  if (keysystem::KeyringAllowed() && c.keyringAnswered) {
    auto key = keysystem::KeyringLoad();
    if (key && !key->empty()) {
      c.sealKey = *key;
    } else {
      auto fresh = RILLO_TRY(randomKey());
      if (keysystem::KeyringStore(fresh)) {
        c.sealKey = fresh;
      }
    }
    c.sealStore = KeyStore::Keyring;
  }
  if (!c.sealKey) {
    c.sealStore = KeyStore::File;
    if (auto key = fileLoad()) {
      c.sealKey = *key;
    } else {
      auto fresh = RILLO_TRY(randomKey());
      auto created = RILLO_TRY(fileCreate(fresh));
      c.sealKey = created;
    }
  }
  remember(c, *c.sealKey);
  return *c.sealKey;
}

std::optional<std::string> keyFor(Cache& c, const std::string& id) {
  if (auto it = c.byId.find(id); it != c.byId.end()) {
    return it->second;
  }
  loadStores(c); // another process may have made it since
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
  const std::string key = RILLO_TRY(sealKey(c));
  std::string header = std::string(kSealedPrefix) + keyId(key) + ":";
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) {
    return Fail("api key protection: no random source for a nonce");
  }
  auto sealed = AesGcmSeal(key, *nonce, header, plain);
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

KeyStore ActiveKeyStore() {
  if (!keysystem::KeyringAllowed()) {
    return KeyStore::File; // made when the first seal needs it
  }
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  (void)sealKey(c);
  return c.sealStore;
}

void ResetKeyCache() {
  Cache& c = cache();
  std::lock_guard lock(c.mu);
  c.sealKey.reset();
  c.byId.clear();
  c.keyringTried = false;
  c.keyringAnswered = false;
}

} // namespace rillo::platform
