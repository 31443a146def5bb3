// libsecret (and the GLib libraries under it), loaded on first use, in the
// same way as lazycurl_posix.cpp: the forwarders below stand in for the few
// functions the keyring code calls, so a program that links them in front of
// libsecret (with --as-needed) maps none of those libraries until an API key
// is sealed or opened. Without libsecret every call answers as an unreachable
// keyring does, which the keyring code already handles.

#include "platform/lazyload.hpp"

#include <cstdarg>
#include <libsecret/secret.h>

#ifndef RILLO_LIBSECRET_NAME
#define RILLO_LIBSECRET_NAME "libsecret-1.so.0"
#endif

namespace {

using rillo::platform::lazyload::Bind;

struct Library {
  decltype(&::secret_service_get_sync) serviceGetSync = nullptr;
  decltype(&::secret_service_search_sync) serviceSearchSync = nullptr;
  decltype(&::secret_attributes_buildv) attributesBuildv = nullptr;
  decltype(&::secret_item_get_secret) itemGetSecret = nullptr;
  decltype(&::secret_item_get_type) itemGetType = nullptr;
  decltype(&::secret_value_get_text) valueGetText = nullptr;
  decltype(&::secret_value_unref) valueUnref = nullptr;
  decltype(&::secret_collection_for_alias_sync) collectionForAliasSync = nullptr;
  decltype(&::secret_collection_get_locked) collectionGetLocked = nullptr;
  decltype(&::secret_password_storev_sync) passwordStorevSync = nullptr;
  decltype(&::g_clear_error) clearError = nullptr;
  decltype(&::g_hash_table_unref) hashTableUnref = nullptr;
  decltype(&::g_list_free_full) listFreeFull = nullptr;
  decltype(&::g_object_unref) objectUnref = nullptr;
  decltype(&::g_type_check_instance_cast) typeCheckInstanceCast = nullptr;
};

// Either every function or none: a half-loaded library is not used. The GLib
// functions are found through libsecret's own dependencies.
Library load() {
  void* handle = dlopen(RILLO_LIBSECRET_NAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return {};
  }
  Library lib;
  bool complete = true;
  complete &= Bind(handle, "secret_service_get_sync", lib.serviceGetSync);
  complete &= Bind(handle, "secret_service_search_sync", lib.serviceSearchSync);
  complete &= Bind(handle, "secret_attributes_buildv", lib.attributesBuildv);
  complete &= Bind(handle, "secret_item_get_secret", lib.itemGetSecret);
  complete &= Bind(handle, "secret_item_get_type", lib.itemGetType);
  complete &= Bind(handle, "secret_value_get_text", lib.valueGetText);
  complete &= Bind(handle, "secret_value_unref", lib.valueUnref);
  complete &= Bind(handle, "secret_collection_for_alias_sync", lib.collectionForAliasSync);
  complete &= Bind(handle, "secret_collection_get_locked", lib.collectionGetLocked);
  complete &= Bind(handle, "secret_password_storev_sync", lib.passwordStorevSync);
  complete &= Bind(handle, "g_clear_error", lib.clearError);
  complete &= Bind(handle, "g_hash_table_unref", lib.hashTableUnref);
  complete &= Bind(handle, "g_list_free_full", lib.listFreeFull);
  complete &= Bind(handle, "g_object_unref", lib.objectUnref);
  complete &= Bind(handle, "g_type_check_instance_cast", lib.typeCheckInstanceCast);
  // The library stays loaded for the life of the process.
  return complete ? lib : Library{};
}

const Library& secret() {
  static const Library lib = load(); // thread-safe, once
  return lib;
}

} // namespace

extern "C" {

SecretService* secret_service_get_sync(SecretServiceFlags flags, GCancellable* cancellable,
                                       GError** error) {
  return secret().serviceGetSync ? secret().serviceGetSync(flags, cancellable, error) : nullptr;
}

GList* secret_service_search_sync(SecretService* service, const SecretSchema* schema,
                                  GHashTable* attributes, SecretSearchFlags flags,
                                  GCancellable* cancellable, GError** error) {
  return secret().serviceSearchSync
             ? secret().serviceSearchSync(service, schema, attributes, flags, cancellable, error)
             : nullptr;
}

GHashTable* secret_attributes_build(const SecretSchema* schema, ...) {
  if (!secret().attributesBuildv) {
    return nullptr;
  }
  va_list args;
  va_start(args, schema);
  GHashTable* attributes = secret().attributesBuildv(schema, args);
  va_end(args);
  return attributes;
}

SecretValue* secret_item_get_secret(SecretItem* self) {
  return secret().itemGetSecret ? secret().itemGetSecret(self) : nullptr;
}

GType secret_item_get_type() {
  return secret().itemGetType ? secret().itemGetType() : 0;
}

const gchar* secret_value_get_text(SecretValue* value) {
  return secret().valueGetText ? secret().valueGetText(value) : nullptr;
}

void secret_value_unref(gpointer value) {
  if (secret().valueUnref) {
    secret().valueUnref(value);
  }
}

SecretCollection* secret_collection_for_alias_sync(SecretService* service, const gchar* alias,
                                                   SecretCollectionFlags flags,
                                                   GCancellable* cancellable, GError** error) {
  return secret().collectionForAliasSync
             ? secret().collectionForAliasSync(service, alias, flags, cancellable, error)
             : nullptr;
}

gboolean secret_collection_get_locked(SecretCollection* self) {
  return secret().collectionGetLocked ? secret().collectionGetLocked(self) : TRUE;
}

// The attributes follow `error` as name/value pairs up to a null name.
gboolean secret_password_store_sync(const SecretSchema* schema, const gchar* collection,
                                    const gchar* label, const gchar* password,
                                    GCancellable* cancellable, GError** error, ...) {
  if (!secret().passwordStorevSync) {
    return FALSE;
  }
  va_list args;
  va_start(args, error);
  GHashTable* attributes = secret().attributesBuildv(schema, args);
  va_end(args);
  if (attributes == nullptr) {
    return FALSE;
  }
  gboolean stored = secret().passwordStorevSync(schema, attributes, collection, label, password,
                                                cancellable, error);
  secret().hashTableUnref(attributes);
  return stored;
}

void g_clear_error(GError** error) {
  if (secret().clearError) {
    secret().clearError(error);
  }
}

void g_hash_table_unref(GHashTable* table) {
  if (secret().hashTableUnref && table != nullptr) {
    secret().hashTableUnref(table);
  }
}

void g_list_free_full(GList* list, GDestroyNotify freeItem) {
  if (secret().listFreeFull) {
    secret().listFreeFull(list, freeItem);
  }
}

void g_object_unref(gpointer object) {
  if (secret().objectUnref) {
    secret().objectUnref(object);
  }
}

GTypeInstance* g_type_check_instance_cast(GTypeInstance* instance, GType type) {
  return secret().typeCheckInstanceCast ? secret().typeCheckInstanceCast(instance, type) : instance;
}

} // extern "C"
