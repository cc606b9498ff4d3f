#pragma once

// libsecret's pkg-config flags select its unstable interface; acknowledging it keeps the header
// from warning.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

namespace lumivexora::signing {

// The libsecret and GLib functions the Secret Service store calls, resolved when the store is
// first used: an agent that is not paired never maps GLib and the D-Bus machinery.
struct SecretApi {
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_service_unlock_sync) service_unlock_sync;
  decltype(&::secret_service_store_sync) service_store_sync;
  decltype(&::secret_collection_for_alias_sync) collection_for_alias_sync;
  decltype(&::secret_collection_new_for_dbus_path_sync) collection_new_for_dbus_path_sync;
  decltype(&::secret_collection_search_sync) collection_search_sync;
  decltype(&::secret_collection_get_locked) collection_get_locked;
  decltype(&::secret_item_create_sync) item_create_sync;
  decltype(&::secret_item_delete_sync) item_delete_sync;
  decltype(&::secret_item_get_locked) item_get_locked;
  decltype(&::secret_item_get_secret) item_get_secret;
  decltype(&::secret_value_new) value_new;
  decltype(&::secret_value_get) value_get;
  decltype(&::secret_value_unref) value_unref;
  decltype(&::secret_attributes_build) attributes_build;
  decltype(&::g_object_unref) object_unref;
  decltype(&::g_dbus_proxy_get_object_path) dbus_proxy_get_object_path;
  decltype(&::g_error_free) error_free;
  decltype(&::g_hash_table_unref) hash_table_unref;
  decltype(&::g_list_append) list_append;
  decltype(&::g_list_free) list_free;
  decltype(&::g_list_free_full) list_free_full;
};

// Loads libsecret once. Throws SigningError "keychain_locked" when it is not installed.
const SecretApi& secret_api();

}  // namespace lumivexora::signing
