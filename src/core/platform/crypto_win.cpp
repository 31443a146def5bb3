#include "platform/crypto.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace rillo::platform {

namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

PUCHAR bytesOf(std::string_view text) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

bool ok(NTSTATUS status) {
  return status >= 0;
}

struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  explicit Algorithm(const wchar_t* name) {
    if (!ok(::BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) {
      handle = nullptr;
    }
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  ~Algorithm() {
    if (handle != nullptr) {
      ::BCryptCloseAlgorithmProvider(handle, 0);
    }
  }
};

// AES in GCM mode; opened once, used from any thread, kept for the life of
// the process.
BCRYPT_ALG_HANDLE aesGcm() {
  static const BCRYPT_ALG_HANDLE aes = [] {
    BCRYPT_ALG_HANDLE made = nullptr;
    if (!ok(::BCryptOpenAlgorithmProvider(&made, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{};
    }
    if (!ok(::BCryptSetProperty(
            made, BCRYPT_CHAINING_MODE,
            reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
            sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
      ::BCryptCloseAlgorithmProvider(made, 0);
      return BCRYPT_ALG_HANDLE{};
    }
    return made;
  }();
  return aes;
}

class Key {
public:
  explicit Key(std::string_view secret) {
    if (aesGcm() == nullptr ||
        !ok(::BCryptGenerateSymmetricKey(aesGcm(), &handle_, nullptr, 0, bytesOf(secret),
                                         static_cast<ULONG>(secret.size()), 0))) {
      handle_ = nullptr;
    }
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (handle_ != nullptr) {
      ::BCryptDestroyKey(handle_);
    }
  }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(std::string_view nonce, std::string_view aad,
                                               std::string& tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytesOf(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : bytesOf(aad);
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = reinterpret_cast<PUCHAR>(tag.data());
  info.cbTag = static_cast<ULONG>(tag.size());
  return info;
}

} // namespace

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (!ok(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(n),
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return Fail("no random source");
  }
  return out;
}

struct Sha256::State {
  Algorithm algorithm{BCRYPT_SHA256_ALGORITHM};
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) {
      ::BCryptDestroyHash(hash);
    }
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (state_->algorithm.handle != nullptr) {
    ::BCryptCreateHash(state_->algorithm.handle, &state_->hash, nullptr, 0, nullptr, 0, 0);
  }
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  if (state_->hash != nullptr) {
    ::BCryptHashData(state_->hash, bytesOf(bytes), static_cast<ULONG>(bytes.size()), 0);
  }
}

std::string Sha256::Finish() {
  std::string digest(32, '\0');
  if (state_->hash == nullptr ||
      !ok(::BCryptFinishHash(state_->hash, reinterpret_cast<PUCHAR>(digest.data()),
                             static_cast<ULONG>(digest.size()), 0))) {
    return {};
  }
  return digest;
}

std::string Sha256Of(std::string_view bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return hash.Finish();
}

Result<std::string> AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view aad,
                               std::string_view plain) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize) {
    return Fail("aes-gcm: wrong key or nonce size");
  }
  Key handle(key);
  std::string tag(kTagSize, '\0');
  auto info = modeInfo(nonce, aad, tag);
  std::string out(plain.size(), '\0');
  ULONG written = 0;
  if (handle.get() == nullptr ||
      !ok(::BCryptEncrypt(handle.get(), plain.empty() ? nullptr : bytesOf(plain),
                          static_cast<ULONG>(plain.size()), &info, nullptr, 0,
                          out.empty() ? nullptr : reinterpret_cast<PUCHAR>(out.data()),
                          static_cast<ULONG>(out.size()), &written, 0))) {
    return Fail("aes-gcm: encryption failed");
  }
  out.resize(written);
  return out + tag;
}

std::optional<std::string> AesGcmOpen(std::string_view key, std::string_view nonce,
                                      std::string_view aad, std::string_view sealed) {
  if (key.size() != kKeySize || nonce.size() != kNonceSize || sealed.size() < kTagSize) {
    return std::nullopt;
  }
  std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  std::string tag(sealed.substr(body.size()));
  Key handle(key);
  auto info = modeInfo(nonce, aad, tag);
  std::string out(body.size(), '\0');
  ULONG written = 0;
  if (handle.get() == nullptr ||
      !ok(::BCryptDecrypt(handle.get(), body.empty() ? nullptr : bytesOf(body),
                          static_cast<ULONG>(body.size()), &info, nullptr, 0,
                          out.empty() ? nullptr : reinterpret_cast<PUCHAR>(out.data()),
                          static_cast<ULONG>(out.size()), &written, 0))) {
    return std::nullopt;
  }
  out.resize(written);
  return out;
}

} // namespace rillo::platform
