/*
 * Tests the Linux token store against a real gnome-keyring on a private D-Bus session, and
 * compiles to nothing on other systems. Most tests create a throwaway keyring, hand its object
 * path to the store, and then check the result by asking the daemon directly and not through the
 * store's own view. The session check has to come first in a test, because creating a keyring
 * connects to whichever session bus the environment names. One test uses the default keyring
 * through the platform factory instead.
 */
#if defined(__linux__)

// libsecret's pkg-config flags select its unstable interface, which these tests need to make
// keyrings of their own without a password dialog.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/signing/credentials/credential_store.hpp"
#include "agent/signing/credentials/linux_credentials.hpp"
#include "agent/signing/signing_error.hpp"
#include "common/uuid.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/signing_error_of.hpp"
#include "tests/support/test_environment.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kToken[] = "tok_BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
constexpr char kAccessNeeded[] =
    "Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте";

// The private session bus of scripts/test-env/start.sh, never the user's own.
bool private_keyring_running() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* env = std::getenv("LUMIVEXORA_TEST_ENV");
  // The bus address must contain the test environment's folder: with "/tmp/lv",
  // "unix:path=/tmp/lv/bus" passes and "unix:path=/run/user/1000/bus" does not. The check for an
  // empty value matters because an empty string is found in every address.
  return bus && env && *env && std::string_view(bus).find(env) != std::string_view::npos;
}

// Put this ahead of a TestKeyring or a store, so that the bus is checked before something connects
// to it.
#define REQUIRE_PRIVATE_KEYRING()                                               \
  LUMIVEXORA_REQUIRE_ENVIRONMENT(private_keyring_running(),                     \
                                 "the private D-Bus session and gnome-keyring " \
                                 "(LUMIVEXORA_TEST_ENV and a DBUS_SESSION_BUS_ADDRESS inside it)")

template <typename T>
struct GObjectDeleter {
  // Gives up one reference and does not destroy the object outright; GLib frees it when the last
  // reference goes.
  void operator()(T* p) const { g_object_unref(p); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// A keyring of the test's own in the private gnome-keyring, made and unlocked with a password
// through the daemon's master-password calls (no dialog), deleted at the end. Tests running in
// parallel never lock each other's keyring.
class TestKeyring {
 public:
  TestKeyring() {
    GError* error = nullptr;
    // The open session is needed later: master_password() encodes the password for it.
    service_.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    check(error, "connect to the Secret Service");
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string("lvtest"));
    // '@' in the format takes a ready-made GVariant. The second one is the password in the Secret
    // Service's own (oayays) form.
    GVariant* reply = call(
        "CreateWithMasterPassword",
        g_variant_new("(@a{sv}@(oayays))", g_variant_builder_end(&properties), master_password()));
    const char* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // "&o" lends a pointer into the reply, so the path has to be copied before the reply is
    // released.
    path_ = path;
    g_variant_unref(reply);
    // error can be used again here because check() returns only when it is still null.
    collection_.reset(secret_collection_new_for_dbus_path_sync(
        service_.get(), path_.c_str(), SECRET_COLLECTION_NONE, nullptr, &error));
    check(error, "open the test keyring");
  }
  ~TestKeyring() {
    // Failures are ignored by passing no error pointer, since a destructor must not throw.
    // Deleting the collection removes the keyring itself, not just this object's reference.
    if (collection_) secret_collection_delete_sync(collection_.get(), nullptr, nullptr);
  }
  // The object owns a keyring in the daemon, and a second owner would delete it again.
  TestKeyring(const TestKeyring&) = delete;
  TestKeyring& operator=(const TestKeyring&) = delete;

  const std::string& path() const { return path_; }

  void store_without_schema(const std::string& account, const char* token) {
    // Created without free functions, so the table only borrows the literals and the account
    // string, which must outlive the call. The casts are there because GLib's tables take
    // non-const pointers.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"),
                        const_cast<char*>("ru.lumivexora.ostrivel-agent"));
    g_hash_table_insert(attributes, const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    SecretValue* value = secret_value_new(token, -1, "text/plain");
    GError* error = nullptr;
    SecretItem* item =
        secret_item_create_sync(collection_.get(), nullptr, attributes, "earlier item", value,
                                SECRET_ITEM_CREATE_NONE, nullptr, &error);
    // Both are released before check(), which may throw and would otherwise leak them.
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    check(error, "store an item without a schema");
    g_object_unref(item);
  }

  // Makes the daemon read the keyring back from its file, as gnome-keyring does whenever the
  // file's time changes (another client's write, a keyring of another test beside it).
  void reload_from_disk() {
    // Needs LUMIVEXORA_TEST_ENV to be set, since a path cannot be built from a null pointer.
    const auto file = std::filesystem::path(std::getenv("LUMIVEXORA_TEST_ENV")) / "keyring" /
                      "data" / "keyrings" / (file_name() + ".keyring");
    // Moves the time five seconds on from the file's own value, so it changes even if the file was
    // written a moment ago. The locked() call that follows is made for its request to the daemon,
    // and its answer is dropped.
    std::filesystem::last_write_time(
        file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
    (void)locked();
  }

  void lock() {
    GList* objects = g_list_append(nullptr, collection_.get());
    GError* error = nullptr;
    secret_service_lock_sync(service_.get(), objects, nullptr, nullptr, &error);
    // Frees only the list cells; the collection in them still belongs to collection_. This also
    // comes before check(), which may throw.
    g_list_free(objects);
    check(error, "lock the test keyring");
  }
  void unlock_with_password() {
    g_variant_unref(call("UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", path_.c_str(), master_password())));
  }
  // Asked of the daemon itself, not of libsecret's cached properties.
  bool locked() {
    GVariant* reply =
        dbus_call(path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
    GVariant* value = nullptr;
    // "(v)" opens the outer tuple and hands back the inner variant with a reference of its own, so
    // both value and reply have to be released.
    g_variant_get(reply, "(v)", &value);
    const bool result = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return result;
  }

  // The attributes of the keyring's items of our service, asked of the daemon itself.
  std::vector<std::map<std::string, std::string>> item_attributes() {
    GVariantBuilder query;
    g_variant_builder_init(&query, G_VARIANT_TYPE("a{ss}"));
    // Searches by service alone, so items stored without a schema or for another account are
    // returned too. That lets the tests notice a leftover item that the store would not show.
    g_variant_builder_add(&query, "{ss}", "service", "ru.lumivexora.ostrivel-agent");
    GVariant* found = dbus_call(path_.c_str(), "org.freedesktop.Secret.Collection", "SearchItems",
                                g_variant_new("(@a{ss})", g_variant_builder_end(&query)));
    std::vector<std::map<std::string, std::string>> out;
    GVariantIter* paths = nullptr;
    g_variant_get(found, "(ao)", &paths);
    const char* item = nullptr;
    while (g_variant_iter_loop(paths, "&o", &item)) {
      GVariant* reply =
          dbus_call(item, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"));
      GVariant* attributes = nullptr;
      g_variant_get(reply, "(v)", &attributes);
      std::map<std::string, std::string> entry;
      // The keys and values read with "&s" point into attributes. The map copies them into
      // strings, so attributes may be released only after the loop.
      GVariantIter it;
      g_variant_iter_init(&it, attributes);
      const char* key = nullptr;
      const char* value = nullptr;
      while (g_variant_iter_next(&it, "{&s&s}", &key, &value)) entry[key] = value;
      g_variant_unref(attributes);
      g_variant_unref(reply);
      out.push_back(entry);
    }
    g_variant_iter_free(paths);
    g_variant_unref(found);
    return out;
  }

 private:
  // The keyring's file name: the last part of its object path, "_xx" escapes decoded.
  std::string file_name() const {
    const std::string escaped = path_.substr(path_.rfind('/') + 1);
    std::string name;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      // Decodes an escape only if two characters follow the underscore. For "lv_2dtest" the '_' is
      // at index 2, "2d" is 45 or '-', and i moves past both digits, giving "lv-test".
      if (escaped[i] == '_' && i + 2 < escaped.size()) {
        name += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        name += escaped[i];
      }
    }
    return name;
  }
  // Takes over the error: the message is copied, the error freed and an exception thrown. Null
  // means success. Callers release their own GLib objects first, because nothing after a failing
  // check() runs.
  static void check(GError* error, const char* what) {
    if (!error) return;
    const std::string message = std::string(what) + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
  GVariant* master_password() {
    SecretValue* value = secret_value_new("lvtest keyring password", -1, "text/plain");
    // The encoded secret is tied to the open session, so service_ must be connected first.
    // Creating and unlocking both come through here and therefore use the same password.
    GVariant* encoded = secret_service_encode_dbus_secret(service_.get(), value);
    secret_value_unref(value);
    return encoded;
  }
  GDBusConnection* connection() {
    return g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()));
  }
  // Waits at most 10000 ms, so a daemon that does not answer fails the test instead of hanging it.
  // On success the caller owns the reply and must release it; on failure the exception names the
  // method.
  GVariant* dbus_call(const char* object, const char* interface, const char* method,
                      GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection(), "org.freedesktop.secrets", object,
                                                  interface, method, arguments, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    check(error, method);
    return reply;
  }
  // gnome-keyring's own calls that take the keyring password directly instead of prompting.
  GVariant* call(const char* method, GVariant* arguments) {
    return dbus_call("/org/freedesktop/secrets",
                     "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", method,
                     arguments);
  }

  // Members are destroyed in reverse order, so the collection is let go before the service it came
  // from.
  GObjectPtr<SecretService> service_;
  GObjectPtr<SecretCollection> collection_;
  std::string path_;
};

using test::signing_error_of;

// The item's attributes: the same right after the write and once the daemon has read the
// keyring back from its file.
std::map<std::string, std::string> item_of(const std::string& device) {
  // xdg:schema is the attribute libsecret adds when an item is stored under a schema. Tests
  // compare the whole map, so a missing or extra attribute fails them.
  return {{"service", "ru.lumivexora.ostrivel-agent"},
          {"account", device},
          {"xdg:schema", "ru.lumivexora.ostrivel-agent"}};
}

TEST(LinuxCredentials, StoredToken_ReadByAnotherStoreWithTheSameAttributesBeforeAndAfterReload) {
  REQUIRE_PRIVATE_KEYRING();
  TestKeyring keyring;
  const std::string device = uuid::random_v4();
  LinuxCredentials writer(device, keyring.path());

  // The first token is there to be overwritten: the second set() must replace the item and not add
  // another beside it.
  writer.set("first-token");
  writer.set(kToken);

  EXPECT_EQ(writer.get(), kToken);
  ASSERT_EQ(keyring.item_attributes().size(), 1u) << "pairing again must replace the item";
  EXPECT_EQ(keyring.item_attributes()[0], item_of(device));
  keyring.reload_from_disk();
  // A new store object has nothing cached, so its token must come from the reloaded keyring. The
  // next line uses another device id and must find nothing, although the service is the same.
  EXPECT_EQ(LinuxCredentials(device, keyring.path()).get(), kToken);
  EXPECT_EQ(LinuxCredentials(uuid::random_v4(), keyring.path()).get(), std::nullopt);
  ASSERT_EQ(keyring.item_attributes().size(), 1u);
  EXPECT_EQ(keyring.item_attributes()[0], item_of(device));
}

TEST(LinuxCredentials, ItemOfAnEarlierVersion_ReadThenReplacedByPairingAgain) {
  REQUIRE_PRIVATE_KEYRING();
  TestKeyring keyring;
  const std::string device = uuid::random_v4();
  // Earlier versions stored the item without a schema.
  keyring.store_without_schema(device, "old-token");

  // Temporary stores are used throughout this test, so a token remembered by one cannot hide what
  // is in the keyring.
  EXPECT_EQ(LinuxCredentials(device, keyring.path()).get(), "old-token");
  LinuxCredentials(device, keyring.path()).set(kToken);

  EXPECT_EQ(LinuxCredentials(device, keyring.path()).get(), kToken);
  // An item without a schema differs in its attributes from the new one, so simply storing the new
  // one could leave two for the same account.
  ASSERT_EQ(keyring.item_attributes().size(), 1u) << "the earlier item must go";
  EXPECT_EQ(keyring.item_attributes()[0], item_of(device));
}

TEST(LinuxCredentials, NoItem_AbsentFromGetAndUnlock) {
  REQUIRE_PRIVATE_KEYRING();
  TestKeyring keyring;
  LinuxCredentials store(uuid::random_v4(), keyring.path());

  EXPECT_EQ(store.get(), std::nullopt);
  // An absent token is an empty result and not an error, even from the call that may ask the user
  // for access.
  EXPECT_EQ(store.unlock(), std::nullopt);
}

TEST(LinuxCredentials, LockedKeyring_GetRefusedWithoutPromptThenCachedAfterUnlock) {
  REQUIRE_PRIVATE_KEYRING();
  TestKeyring keyring;
  const std::string device = uuid::random_v4();
  LinuxCredentials(device, keyring.path()).set(kToken);
  keyring.lock();
  // Created after the lock and separate from the store that wrote the token, so it has no cached
  // value to fall back on.
  LinuxCredentials store(device, keyring.path());

  const auto refused = signing_error_of([&] { store.get(); });

  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), kAccessNeeded);
  EXPECT_EQ(to_string(refused->code()), "keychain_locked");
  EXPECT_TRUE(keyring.locked()) << "get() must not unlock";

  keyring.unlock_with_password();
  // The same object that was refused succeeds now, so a refusal must not be remembered.
  EXPECT_EQ(store.get(), kToken);
  keyring.lock();
  // The keyring is locked again, so the value can only come from the store's memory.
  EXPECT_EQ(store.get(), kToken) << "a token once read stays cached";
}

TEST(LinuxCredentials, LockedKeyringAndNoAnswer_UnlockAndSetRefused) {
  REQUIRE_PRIVATE_KEYRING();
  // The private session has no prompter, so the desktop's question ends unanswered, as when the
  // user cancels it.
  TestKeyring keyring;
  const std::string device = uuid::random_v4();
  LinuxCredentials(device, keyring.path()).set(kToken);
  keyring.lock();
  LinuxCredentials store(device, keyring.path());

  const auto unlock_error = signing_error_of([&] { store.unlock(); });
  const auto set_error = signing_error_of([&] { store.set("new-token"); });

  ASSERT_TRUE(unlock_error && set_error);
  EXPECT_STREQ(unlock_error->what(), kAccessNeeded);
  // A failed write has its own wording, while its code is the same one a refused read reports.
  EXPECT_STREQ(set_error->what(), "Не удалось сохранить подключение в связке ключей");
  EXPECT_EQ(to_string(set_error->code()), "keychain_locked");
  keyring.unlock_with_password();
  // Still the old token: the refused set() neither changed the keyring nor left "new-token" in the
  // store's cache.
  EXPECT_EQ(store.get(), kToken);
}

TEST(LinuxCredentials, DefaultKeyring_RoundTripThroughPlatformFactory) {
  REQUIRE_PRIVATE_KEYRING();
  const std::string device = uuid::random_v4();
  const auto store = make_credential_store(device);
  // Confirms that the factory chose the Secret Service store here; the round trip alone would also
  // pass with another kind.
  ASSERT_NE(dynamic_cast<LinuxCredentials*>(store.get()), nullptr);

  store->set(kToken);

  // Read through a second store from the factory, so the token must have reached the keyring. The
  // random device id keeps the test clear of other items in the shared default keyring.
  EXPECT_EQ(make_credential_store(device)->get(), kToken);
}

TEST(LinuxCredentials, UnknownKeyring_ReportedAsUnavailable) {
  REQUIRE_PRIVATE_KEYRING();
  // Has the form of a keyring's object path, but no test makes one by this name. Creating the
  // store does not fail; the error comes from get().
  LinuxCredentials store(uuid::random_v4(), "/org/freedesktop/secrets/collection/lvtest_missing");
  const test::LogCapture log;

  const auto error = signing_error_of([&] { store.get(); });

  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "Не удалось проверить доступ к Связке ключей");
  EXPECT_EQ(to_string(error->code()), "keychain_locked");
  // libsecret's own reason stays in the log.
  const auto logged = log.records_with("WARNING Secret Service: opening the keyring failed: ");
  ASSERT_EQ(logged.size(), 1u);
  // The fallback wording would mean that libsecret's explanation was lost on its way to the log.
  EXPECT_EQ(logged[0].find("no reason given"), std::string::npos) << logged[0];
}

}  // namespace
}  // namespace lumivexora::signing

#endif  // __linux__
