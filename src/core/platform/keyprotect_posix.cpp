// The desktop keyring (Secret Service) for the master key; where no keyring
// answers, the key file holds the key as hex text and only its mode 600
// guards it.

#include "platform/crypto.hpp"
#include "platform/keyprotect_system.hpp"

#include <cerrno>
#include <cstdlib>
#include <libsecret/secret.h>
#include <unistd.h>

namespace rillo::platform::keysystem {

namespace {

constexpr std::size_t kKeySize = 32;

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

} // namespace

bool KeyringAllowed() {
  const char* off = std::getenv("TESSALY_RILLO_KEYRING");
  if (off != nullptr && std::string_view(off) == "off") {
    return false;
  }
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus != nullptr && bus[0] != '\0';
}

std::optional<std::string> KeyringLoad() {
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
  std::string key;
  for (GList* it = items; it != nullptr && key.empty(); it = it->next) {
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(it->data));
    if (value != nullptr) {
      if (auto decoded = FromHex(secret_value_get_text(value));
          decoded && decoded->size() == kKeySize) {
        key = *decoded;
      }
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return key;
}

bool KeyringStore(std::string_view key) {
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
    std::string hex = ToHex(key);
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

Result<std::string> KeyFileText(std::string_view key) {
  return ToHex(key) + "\n";
}

std::optional<std::string> KeyFromFileText(std::string_view text) {
  return FromHex(text.substr(0, kKeySize * 2));
}

Status PlaceKeyFile(const std::string& temp, const std::string& path) {
  if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    return Fail(SystemError("link", path, errno));
  }
  return {};
}

} // namespace rillo::platform::keysystem
