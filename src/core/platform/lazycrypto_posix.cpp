// libcrypto, loaded on its first use, in the same way as lazycurl_posix.cpp:
// the agent server needs it only to seal or open an API key, to name a history
// entry and to check a download, and binding its twenty thousand relocations
// at start-up was the largest part of the server's start-up time. Without
// libcrypto every call fails as the library reports its own failures (no
// context, no random bytes), which the callers already answer.

#include "platform/lazyload.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#ifndef RILLO_LIBCRYPTO_NAME
#define RILLO_LIBCRYPTO_NAME "libcrypto.so.3"
#endif

namespace {

using rillo::platform::lazyload::Bind;

struct Library {
  decltype(&::RAND_bytes) randBytes = nullptr;
  decltype(&::EVP_aes_256_gcm) aes256Gcm = nullptr;
  decltype(&::EVP_CIPHER_CTX_new) cipherCtxNew = nullptr;
  decltype(&::EVP_CIPHER_CTX_free) cipherCtxFree = nullptr;
  decltype(&::EVP_CIPHER_CTX_ctrl) cipherCtxCtrl = nullptr;
  decltype(&::EVP_CipherInit_ex) cipherInit = nullptr;
  decltype(&::EVP_CipherUpdate) cipherUpdate = nullptr;
  decltype(&::EVP_CipherFinal_ex) cipherFinal = nullptr;
  decltype(&::EVP_sha256) sha256Md = nullptr;
  decltype(&::EVP_MD_CTX_new) mdCtxNew = nullptr;
  decltype(&::EVP_MD_CTX_free) mdCtxFree = nullptr;
  decltype(&::EVP_DigestInit_ex) digestInit = nullptr;
  decltype(&::EVP_DigestUpdate) digestUpdate = nullptr;
  decltype(&::EVP_DigestFinal_ex) digestFinal = nullptr;
};

// Either every function or none: a half-loaded library is not used.
Library load() {
  void* handle = dlopen(RILLO_LIBCRYPTO_NAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return {};
  }
  Library lib;
  bool complete = true;
  complete &= Bind(handle, "RAND_bytes", lib.randBytes);
  complete &= Bind(handle, "EVP_aes_256_gcm", lib.aes256Gcm);
  complete &= Bind(handle, "EVP_CIPHER_CTX_new", lib.cipherCtxNew);
  complete &= Bind(handle, "EVP_CIPHER_CTX_free", lib.cipherCtxFree);
  complete &= Bind(handle, "EVP_CIPHER_CTX_ctrl", lib.cipherCtxCtrl);
  complete &= Bind(handle, "EVP_CipherInit_ex", lib.cipherInit);
  complete &= Bind(handle, "EVP_CipherUpdate", lib.cipherUpdate);
  complete &= Bind(handle, "EVP_CipherFinal_ex", lib.cipherFinal);
  complete &= Bind(handle, "EVP_sha256", lib.sha256Md);
  complete &= Bind(handle, "EVP_MD_CTX_new", lib.mdCtxNew);
  complete &= Bind(handle, "EVP_MD_CTX_free", lib.mdCtxFree);
  complete &= Bind(handle, "EVP_DigestInit_ex", lib.digestInit);
  complete &= Bind(handle, "EVP_DigestUpdate", lib.digestUpdate);
  complete &= Bind(handle, "EVP_DigestFinal_ex", lib.digestFinal);
  // The library stays loaded for the life of the process.
  return complete ? lib : Library{};
}

const Library& crypto() {
  static const Library lib = load(); // thread-safe, once
  return lib;
}

} // namespace

extern "C" {

int RAND_bytes(unsigned char* buffer, int count) {
  return crypto().randBytes ? crypto().randBytes(buffer, count) : 0;
}

const EVP_CIPHER* EVP_aes_256_gcm() {
  return crypto().aes256Gcm ? crypto().aes256Gcm() : nullptr;
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new() {
  return crypto().cipherCtxNew ? crypto().cipherCtxNew() : nullptr;
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) {
  if (crypto().cipherCtxFree) {
    crypto().cipherCtxFree(ctx);
  }
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  return crypto().cipherCtxCtrl ? crypto().cipherCtxCtrl(ctx, type, arg, ptr) : 0;
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* engine,
                      const unsigned char* key, const unsigned char* iv, int encrypt) {
  return crypto().cipherInit ? crypto().cipherInit(ctx, cipher, engine, key, iv, encrypt) : 0;
}

int EVP_CipherUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outCount,
                     const unsigned char* in, int inCount) {
  return crypto().cipherUpdate ? crypto().cipherUpdate(ctx, out, outCount, in, inCount) : 0;
}

int EVP_CipherFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outCount) {
  return crypto().cipherFinal ? crypto().cipherFinal(ctx, out, outCount) : 0;
}

const EVP_MD* EVP_sha256() {
  return crypto().sha256Md ? crypto().sha256Md() : nullptr;
}

EVP_MD_CTX* EVP_MD_CTX_new() {
  return crypto().mdCtxNew ? crypto().mdCtxNew() : nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  if (crypto().mdCtxFree) {
    crypto().mdCtxFree(ctx);
  }
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* engine) {
  return crypto().digestInit ? crypto().digestInit(ctx, type, engine) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  return crypto().digestUpdate ? crypto().digestUpdate(ctx, data, count) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* digest, unsigned int* count) {
  return crypto().digestFinal ? crypto().digestFinal(ctx, digest, count) : 0;
}

} // extern "C"
