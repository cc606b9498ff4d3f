/*
 * Loads libsecret at run time and fills the table of function pointers through which the Secret
 * Service store makes its calls. The first secret_api() call loads the library and resolves the
 * names; later calls return the same table. A SharedLibraryError on the way is logged and reaches
 * the caller as a SigningError.
 */
#include "agent/signing/credentials/secret_api.hpp"

#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/log.hpp"
#include "common/shared_library.hpp"

namespace lumivexora::signing {
namespace {

SecretApi load() {
  // Static, so the library object outlives this call: the pointers in the returned table lead into
  // it.
  static const SharedLibrary library("libsecret-1.so.0");
  SecretApi api;
// decltype takes the pointer type from the libsecret and GLib headers, and #function makes the
// name to look up: (value_get, secret_value_get) asks for the symbol "secret_value_get".
#define LUMIVEXORA_RESOLVE(member, function) \
  api.member = library.symbol<decltype(api.member)>(#function)
  LUMIVEXORA_RESOLVE(service_get_sync, secret_service_get_sync);
  LUMIVEXORA_RESOLVE(service_unlock_sync, secret_service_unlock_sync);
  LUMIVEXORA_RESOLVE(service_store_sync, secret_service_store_sync);
  LUMIVEXORA_RESOLVE(collection_for_alias_sync, secret_collection_for_alias_sync);
  LUMIVEXORA_RESOLVE(collection_new_for_dbus_path_sync, secret_collection_new_for_dbus_path_sync);
  LUMIVEXORA_RESOLVE(collection_search_sync, secret_collection_search_sync);
  LUMIVEXORA_RESOLVE(collection_get_locked, secret_collection_get_locked);
  LUMIVEXORA_RESOLVE(item_create_sync, secret_item_create_sync);
  LUMIVEXORA_RESOLVE(item_delete_sync, secret_item_delete_sync);
  LUMIVEXORA_RESOLVE(item_get_locked, secret_item_get_locked);
  LUMIVEXORA_RESOLVE(item_get_secret, secret_item_get_secret);
  LUMIVEXORA_RESOLVE(value_new, secret_value_new);
  LUMIVEXORA_RESOLVE(value_get, secret_value_get);
  LUMIVEXORA_RESOLVE(value_unref, secret_value_unref);
  LUMIVEXORA_RESOLVE(attributes_build, secret_attributes_build);
  // GLib's own functions come from libsecret's dependencies, loaded with it.
  LUMIVEXORA_RESOLVE(object_unref, g_object_unref);
  LUMIVEXORA_RESOLVE(dbus_proxy_get_object_path, g_dbus_proxy_get_object_path);
  LUMIVEXORA_RESOLVE(error_free, g_error_free);
  LUMIVEXORA_RESOLVE(hash_table_unref, g_hash_table_unref);
  LUMIVEXORA_RESOLVE(list_append, g_list_append);
  LUMIVEXORA_RESOLVE(list_free, g_list_free);
  LUMIVEXORA_RESOLVE(list_free_full, g_list_free_full);
#undef LUMIVEXORA_RESOLVE
  return api;
}

}  // namespace

const SecretApi& secret_api() {
  try {
    // Concurrent first calls wait for one load(). If load() throws, the static stays uninitialised
    // and the next call tries again.
    static const SecretApi api = load();
    return api;
  } catch (const SharedLibraryError& error) {
    log::error("Secret Service store unavailable", error.what());
    throw SigningError("Не удалось проверить доступ к Связке ключей", SigningCode::keychain_locked);
  }
}

}  // namespace lumivexora::signing
