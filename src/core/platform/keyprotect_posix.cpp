#include "platform/crypto.hpp"
#include "platform/fs.hpp"
#include "platform/keyprotect.hpp"
#include "platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <libsecret/secret.h>
#include <map>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace rillo::platform {

namespace {

using Bytes = std::vector<unsigned char>;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// ---- encoding helpers -----------------------------------------------------

std::string toHex(const unsigned char* data, std::size_t n) {
  return ToHex(std::string_view(reinterpret_cast<const char*>(data), n));
}

std::optional<Bytes> fromHex(std::string_view text) {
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
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = value(text[i]);
    int lo = value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

std::string base64(const Bytes& data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<Bytes> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) {
    return std::nullopt;
  }
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) {
    ++padding;
  }
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

// Names a master key without revealing it.
std::string keyId(const Bytes& key) {
  unsigned char digest[SHA256_DIGEST_LENGTH] = {};
  SHA256(key.data(), key.size(), digest);
  return toHex(digest, 4);
}

// ---- master key stores ----------------------------------------------------

bool keyringAllowed() {
  const char* off = std::getenv("TESSALY_RILLO_KEYRING");
  if (off != nullptr && std::string_view(off) == "off") {
    return false;
  }
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && bus[0] != '\0';
}

const SecretSchema* keyringSchema() {
  static const SecretSchema schema = {
      "org.tessaly.rillo.MasterKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Reads the keyring's master key without unlocking anything (no prompts).
// Returns nullopt when the keyring does not answer; an empty key when it
// answers but holds none.
std::optional<Bytes> keyringLoad() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GHashTable* attributes =
      secret_attributes_build(keyringSchema(), "purpose", "api-key-sealing", nullptr);
  GList* items = secret_service_search_sync(service, keyringSchema(), attributes,
                                            SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  if (error != nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Bytes key;
  for (GList* it = items; it != nullptr && key.empty(); it = it->next) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(it->data));
    if (value != nullptr) {
      if (auto decoded = fromHex(secret_value_get_text(value));
          decoded && decoded->size() == kKeySize) {
        key = *decoded;
      }
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return key;
}

// Stores a master key in the default collection when it is unlocked.
bool keyringStore(const Bytes& key) {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  if (service == nullptr) {
    g_clear_error(&error);
    return false;
  }
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool stored = false;
  if (collection != nullptr && !secret_collection_get_locked(collection)) {
    std::string hex = toHex(key.data(), key.size());
    stored = secret_password_store_sync(keyringSchema(), SECRET_COLLECTION_DEFAULT,
                                        "Tessaly Rillo API key protection", hex.c_str(), nullptr,
                                        &error, "purpose", "api-key-sealing", nullptr);
  }
  g_clear_error(&error);
  if (collection != nullptr) {
    g_object_unref(collection);
  }
  g_object_unref(service);
  return stored;
}

std::optional<std::string> keyFilePath() {
  auto dir = UserDataDir();
  if (!dir) {
    return std::nullopt;
  }
  return JoinPath(*dir, "tessaly-rillo/master.key");
}

std::optional<Bytes> fileLoad() {
  auto path = keyFilePath();
  if (!path) {
    return std::nullopt;
  }
  auto text = ReadFile(*path);
  if (!text) {
    return std::nullopt;
  }
  auto key = fromHex(std::string_view(*text).substr(0, kKeySize * 2));
  if (!key || key->size() != kKeySize) {
    return std::nullopt;
  }
  return key;
}

Result<Bytes> fileCreate(const Bytes& key) {
  auto path = keyFilePath();
  if (!path) {
    return Fail("api key protection: no home folder for the key file");
  }
  if (auto ok = MakeDirs(DirName(*path), 0700); !ok) {
    return Fail(Error::Prefix("api key protection: ", ok.error()));
  }
  // Another process may have made one first; the first one written wins.
  auto temp = CreateTempFile(DirName(*path), ".master.key.", ".tmp");
  if (!temp) {
    return Fail(Error::Prefix("api key protection: ", temp.error()));
  }
  RemoveOnExit cleanup(temp->path);
  auto ok = WriteAll(temp->fd, toHex(key.data(), key.size()) + "\n", temp->path);
  ::close(temp->fd);
  if (!ok) {
    return Fail(Error::Prefix("api key protection: ", ok.error()));
  }
  if (::link(temp->path.c_str(), path->c_str()) != 0 && errno != EEXIST) {
    return Fail(Error::Prefix("api key protection: ", SystemError("link", *path, errno)));
  }
  if (auto existing = fileLoad()) {
    return *existing;
  }
  return Fail("api key protection: the key file " + *path + " is damaged");
}

// A key of zeros would seal nothing, so a random source that fails is an error.
Result<Bytes> randomKey() {
  Bytes key(kKeySize);
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return Fail("api key protection: no random source for a new key");
  }
  return key;
}

// ---- the process-wide cache -----------------------------------------------

struct Cache {
  std::mutex mu;
  std::optional<Bytes> sealKey;        // the key new seals use
  KeyStore sealStore = KeyStore::File; // where that key lives
  std::map<std::string, Bytes> byId;   // every master key seen, by id
  bool keyringTried = false;
  bool keyringAnswered = false;
};

Cache& cache() {
  static Cache c;
  return c;
}

void remember(Cache& c, const Bytes& key) {
  c.byId[keyId(key)] = key;
}

// Loads what the stores hold now; called under the cache lock.
void loadStores(Cache& c) {
  if (keyringAllowed()) {
    auto key = keyringLoad();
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

Result<Bytes> sealKey(Cache& c) {
  if (c.sealKey) {
    return *c.sealKey;
  }
  if (!c.keyringTried) {
    loadStores(c);
  }
  if (keyringAllowed() && c.keyringAnswered) {
    auto key = keyringLoad();
    if (key && !key->empty()) {
      c.sealKey = *key;
    } else {
      auto fresh = randomKey();
      if (!fresh) {
        return Fail(fresh.error());
      }
      if (keyringStore(*fresh)) {
        c.sealKey = *fresh;
      }
    }
    c.sealStore = KeyStore::Keyring;
  }
  if (!c.sealKey) {
    c.sealStore = KeyStore::File;
    if (auto key = fileLoad()) {
      c.sealKey = *key;
    } else {
      auto fresh = randomKey();
      if (!fresh) {
        return Fail(fresh.error());
      }
      auto created = fileCreate(*fresh);
      if (!created) {
        return Fail(created.error());
      }
      c.sealKey = *created;
    }
  }
  remember(c, *c.sealKey);
  return *c.sealKey;
}

std::optional<Bytes> keyFor(Cache& c, const std::string& id) {
  if (auto it = c.byId.find(id); it != c.byId.end()) {
    return it->second;
  }
  loadStores(c); // another process may have made it since
  if (auto it = c.byId.find(id); it != c.byId.end()) {
    return it->second;
  }
  return std::nullopt;
}

// ---- AES-256-GCM -----------------------------------------------------------

std::optional<Bytes> gcm(bool encrypt, const Bytes& key, const Bytes& nonce, std::string_view aad,
                         const unsigned char* in, std::size_t n, unsigned char* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) {
    return std::nullopt;
  }
  Bytes out(n + 16);
  int len = 0;
  int total = 0;
  bool ok =
      EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) ==
          1 &&
      EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data(), -1) == 1 &&
      EVP_CipherUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                       static_cast<int>(aad.size())) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &len, in, static_cast<int>(n)) == 1;
  total = len;
  if (ok && !encrypt) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
  }
  ok = ok && EVP_CipherFinal_ex(ctx, out.data() + total, &len) == 1;
  total += len;
  if (ok && encrypt) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(total));
  return out;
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
  Bytes nonce(kNonceSize);
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return Fail("api key protection: no random source for a nonce");
  }
  unsigned char tag[kTagSize];
  auto sealed = gcm(true, *key, nonce, header, reinterpret_cast<const unsigned char*>(plain.data()),
                    plain.size(), tag);
  if (!sealed) {
    return Fail("api key protection: encryption failed");
  }
  Bytes blob = nonce;
  blob.insert(blob.end(), sealed->begin(), sealed->end());
  blob.insert(blob.end(), tag, tag + kTagSize);
  return header + base64(blob);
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
  Bytes nonce(blob->begin(), blob->begin() + kNonceSize);
  std::size_t n = blob->size() - kNonceSize - kTagSize;
  std::string header = std::string(kSealedPrefix) + id + ":";
  auto plain =
      gcm(false, *key, nonce, header, blob->data() + kNonceSize, n, blob->data() + kNonceSize + n);
  if (!plain) {
    return {};
  }
  return std::string(plain->begin(), plain->end());
}

KeyStore ActiveKeyStore() {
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
