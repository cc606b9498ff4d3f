#include "agent/signing/credentials/linux_credentials.hpp"
#include "agent/signing/credentials/secret_api.hpp"
#include "agent/signing/signing_codes.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"

#include <string_view>

namespace lumivexora::signing {
namespace {

constexpr char kUnavailable[] = "Не удалось проверить доступ к Связке ключей";
constexpr char kAccessNeeded[] =
    "Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте";
constexpr char kNotSaved[] = "Не удалось сохранить подключение в связке ключей";
constexpr char kItemLabel[] = "Lumivexora print agent: portal connection";

// The entry with a null name ends the attribute list. SECRET_SCHEMA_DONT_MATCH_NAME makes searches
// ignore the schema name, which is needed because set() creates its item without one.
const SecretSchema kSchema = {CREDENTIAL_SERVICE,
                              SECRET_SCHEMA_DONT_MATCH_NAME,
                              {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                               {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Owners of the GLib objects one call uses.
struct ObjectUnref {
  // Serves the service, collection and item alike, as all are GObjects. unique_ptr does not call a
  // deleter for null, so none of these owners checks for it.
  void operator()(gpointer p) const { secret_api().object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;
struct ErrorFree {
  void operator()(GError* e) const { secret_api().error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct HashTableUnref {
  void operator()(GHashTable* t) const { secret_api().hash_table_unref(t); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_api().value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
struct ItemListFree {
  // Releases the list nodes and also the reference held on each item, so an item taken from the
  // list must not be used after it.
  void operator()(GList* l) const { secret_api().list_free_full(l, secret_api().object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Keeps libsecret's own reason in the log; the user sees the Russian message it is replaced by.
void log_failure(const char* what, const ErrorPtr& error,
                 const char* otherwise = "no reason given") {
  // A call can fail without setting an error, so both the error and its message are tested before
  // use.
  log::warning(std::string("Secret Service: ") + what +
               " failed: " + (error && error->message ? error->message : otherwise));
}

AttributesPtr attributes_for(const std::string& account) {
  // The arguments are name and value pairs of a variadic call, and the final null ends them. The
  // names must be those declared in kSchema.
  return AttributesPtr(secret_api().attributes_build(&kSchema, "service", CREDENTIAL_SERVICE,
                                                     "account", account.c_str(), nullptr));
}

GObjectPtr<SecretService> connect() {
  // GLib expects the error pointer to be null on entry and sets it only on failure.
  GError* raw = nullptr;
  SecretService* service =
      secret_api().service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  // Takes ownership before any throw, so the error is freed on every path.
  ErrorPtr error(raw);
  if (!service) {
    log_failure("connecting to the service", error);
    throw SigningError(kUnavailable, SigningCode::keychain_locked);
  }
  return GObjectPtr<SecretService>(service);
}

// The collection named by an alias or an object path; null when the alias names none.
GObjectPtr<SecretCollection> collection_of(SecretService* service, const std::string& name) {
  GError* raw = nullptr;
  // D-Bus object paths begin with a slash and aliases such as "default" do not, so the first
  // character picks the call.
  SecretCollection* collection =
      name.starts_with('/') ? secret_api().collection_new_for_dbus_path_sync(
                                  service, name.c_str(), SECRET_COLLECTION_NONE, nullptr, &raw)
                            : secret_api().collection_for_alias_sync(
                                  service, name.c_str(), SECRET_COLLECTION_NONE, nullptr, &raw);
  ErrorPtr error(raw);
  // The error is tested rather than the collection, because null without an error is a valid
  // answer: no keyring stands behind the alias. read() then reports no token, and set() creates
  // the keyring.
  if (error) {
    log_failure("opening the keyring", error);
    throw SigningError(kUnavailable, SigningCode::keychain_locked);
  }
  return GObjectPtr<SecretCollection>(collection);
}

// Deletes the items of this account other than `kept`: those an earlier version stored
// without the schema, which replacing does not match. A failure only leaves them behind.
void remove_other_items(SecretCollection* collection, GHashTable* attributes, SecretItem* kept) {
  GError* raw = nullptr;
  ItemListPtr items(secret_api().collection_search_sync(collection, &kSchema, attributes,
                                                        SECRET_SEARCH_ALL, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) {
    log_failure("listing earlier items", error);
    return;
  }
  const std::string_view kept_path =
      secret_api().dbus_proxy_get_object_path(&kept->parent_instance);
  for (GList* entry = items.get(); entry; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    if (secret_api().dbus_proxy_get_object_path(&item->parent_instance) == kept_path) continue;
    if (!secret_api().item_delete_sync(item, nullptr, &raw)) {
      const ErrorPtr delete_error(raw);
      raw = nullptr;
      log_failure("deleting an earlier item", delete_error);
    }
  }
}

}  // namespace

LinuxCredentials::LinuxCredentials(std::string account, std::string collection)
    : account_(std::move(account)), collection_(std::move(collection)) {}

std::optional<std::string> LinuxCredentials::read(Interaction interaction) {
  // Held through the whole call, including a prompt, so a get() on another thread waits until the
  // user has answered an unlock().
  const std::lock_guard lock(mutex_);
  // Only a found token is cached. After "not found" or an error the next call searches again and
  // can see an item stored in the meantime.
  if (cached_) return cached_;
  const auto service = connect();
  const auto collection = collection_of(service.get(), collection_);
  if (!collection) return std::nullopt;  // no keyring yet, so no item either
  const auto attributes = attributes_for(account_);
  // Without SECRET_SEARCH_UNLOCK a locked item is returned locked instead of prompting.
  const auto flags = static_cast<SecretSearchFlags>(
      SECRET_SEARCH_LOAD_SECRETS |
      (interaction == Interaction::allowed ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE));
  GError* raw = nullptr;
  ItemListPtr items(secret_api().collection_search_sync(collection.get(), &kSchema,
                                                        attributes.get(), flags, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) {
    log_failure("searching the keyring", error);
    throw SigningError(kAccessNeeded, SigningCode::keychain_locked);
  }
  // GLib represents an empty list as null, so this means that no item matched, not that the search
  // failed.
  if (!items) return std::nullopt;
  // The first match is used. The pointer is borrowed from items, which keeps it alive to the end
  // of the function.
  auto* item = static_cast<SecretItem*>(items->data);
  // Reached without permission to prompt, or when the item is still locked after the attempt to
  // unlock. Throwing keeps a locked token apart from a missing one.
  if (secret_api().item_get_locked(item))
    throw SigningError(kAccessNeeded, SigningCode::keychain_locked);
  const ValuePtr value(secret_api().item_get_secret(item));
  // An item can be unlocked and still come without its secret loaded.
  if (!value) throw SigningError(kAccessNeeded, SigningCode::keychain_locked);
  gsize length = 0;
  // The bytes belong to value, and their length is given apart, so they are turned into a string
  // of our own before value is released.
  const gchar* bytes = secret_api().value_get(value.get(), &length);
  cached_ = utf8::with_replacement(std::string_view(bytes, length));
  return cached_;
}

std::optional<std::string> LinuxCredentials::get() {
  return read(Interaction::denied);
}

std::optional<std::string> LinuxCredentials::unlock() {
  return read(Interaction::allowed);
}

void LinuxCredentials::set(const std::string& token) {
  const std::lock_guard lock(mutex_);
  const auto service = connect();
  const auto collection = collection_of(service.get(), collection_);
  const auto attributes = attributes_for(account_);
  GError* raw = nullptr;
  if (collection) {
    if (secret_api().collection_get_locked(collection.get())) {
      // Storing may ask the user to unlock the keyring, as pairing is the user's own action.
      // The proxy's own Locked property is not refreshed without a main loop; the count of
      // unlocked objects is the answer.
      GList* objects = secret_api().list_append(nullptr, collection.get());
      const gint unlocked =
          secret_api().service_unlock_sync(service.get(), objects, nullptr, nullptr, &raw);
      secret_api().list_free(objects);
      ErrorPtr unlock_error(raw);
      raw = nullptr;
      if (unlock_error || unlocked < 1) {
        log_failure("unlocking the keyring", unlock_error, "it stayed locked");
        throw SigningError(kNotSaved, SigningCode::keychain_locked);
      }
    }
    const ValuePtr value(
        secret_api().value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
    // With the schema the item carries "xdg:schema" = CREDENTIAL_SERVICE, which gnome-keyring
    // keeps in its file too; an item without one reads back as a generic secret once the daemon
    // reloads the keyring from disk, so its attributes would depend on the daemon's timing.
    GObjectPtr<SecretItem> item(
        secret_api().item_create_sync(collection.get(), &kSchema, attributes.get(), kItemLabel,
                                      value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!item) {
      log_failure("storing the item", error);
      throw SigningError(kNotSaved, SigningCode::keychain_locked);
    }
    remove_other_items(collection.get(), attributes.get(), item.get());
  } else {
    // No collection under this alias yet: libsecret creates the default one (the desktop asks
    // for its password).
    const ValuePtr value(
        secret_api().value_new(token.data(), static_cast<gssize>(token.size()), "text/plain"));
    const bool stored = secret_api().service_store_sync(service.get(), &kSchema, attributes.get(),
                                                        collection_.c_str(), kItemLabel,
                                                        value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!stored) {
      log_failure("creating the keyring and storing the item", error);
      throw SigningError(kNotSaved, SigningCode::keychain_locked);
    }
  }
  cached_ = token;
}

}  // namespace lumivexora::signing
