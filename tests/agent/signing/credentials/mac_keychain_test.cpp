/*
 * Exercises MacKeychain against an in-memory KeychainApi, so no real keychain or dialog is
 * involved. A test fills the fake's state, calls get, unlock or set on a store, then checks the
 * token or SigningError together with what the fake recorded. What links the tests is the
 * interaction flag: the store reads it, turns it off for get and on for unlock and set, calls the
 * keychain, then puts the earlier value back. Stores built on the same fake share that flag, as
 * they would within one process.
 */
#include "agent/signing/credentials/mac_keychain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>

#include "agent/signing/signing_error.hpp"
#include "tests/support/signing_error_of.hpp"

namespace lumivexora::signing {
namespace {

constexpr char kDevice[] = "5b0f2c1e-8d3a-4f6b-9c2d-7e1a0b3c4d5e";
constexpr char kToken[] = "tok_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr char kFlagUnavailable[] = "Не удалось проверить доступ к Связке ключей";
constexpr char kFlagNotRestored[] = "Не удалось восстановить режим Связки ключей";
constexpr char kAccessNeeded[] =
    "Нужен доступ к Связке ключей. Нажмите «Разрешить доступ» в агенте";
constexpr char kNotSaved[] = "Не удалось сохранить подключение в связке ключей macOS";

// The fake returns the first when the flag forbids a dialog, the second when the user declines
// one. On a read the store turns both into kAccessNeeded, whereas a failing add ends in kNotSaved.
constexpr KeychainStatus kInteractionNotAllowed = -25308;
constexpr KeychainStatus kUserCanceled = -128;

// A keychain in memory with the behaviour the store relies on: items that need the user's
// permission, a dialog only when interaction is allowed, the process-wide flag.
class FakeKeychain final : public KeychainApi {
 public:
  // State, set by the test before acting.
  std::map<std::string, std::string> items;  // account -> data
  bool needs_permission = false;
  bool user_allows = true;
  bool interaction_allowed = true;
  bool fail_flag_read = false;
  int fail_flag_write_number = 0;  // the n-th flag write fails (1-based); 0: none
  std::optional<KeychainStatus> add_status;
  // Runs with the mutex released while the dialog counts as open, so a test can hold it there and
  // act from another thread.
  std::function<void()> during_dialog;

  // Observations.
  int copy_calls = 0;
  int dialogs = 0;
  int flag_writes = 0;
  // The flag's value at each copy, add or update, in call order. An add that falls back to an
  // update leaves two entries.
  std::vector<bool> flag_during_calls;
  std::vector<std::string> services;

  KeychainStatus get_user_interaction_allowed(bool& allowed) override {
    const std::lock_guard lock(mutex_);
    if (fail_flag_read) return -1;
    allowed = interaction_allowed;
    return KEYCHAIN_SUCCESS;
  }
  KeychainStatus set_user_interaction_allowed(bool allowed) override {
    const std::lock_guard lock(mutex_);
    // Failing writes are counted too, so with 2 the first write succeeds, the second fails and the
    // third succeeds. A failing write leaves the flag unchanged.
    if (++flag_writes == fail_flag_write_number) return -1;
    interaction_allowed = allowed;
    return KEYCHAIN_SUCCESS;
  }
  KeychainStatus copy_password(const GenericPassword& item, std::string& data) override {
    std::unique_lock lock(mutex_);
    record(item);
    ++copy_calls;
    const auto it = items.find(std::string(item.account));
    // Absence is reported before permission is considered, so a missing item never opens a dialog.
    if (it == items.end()) return KEYCHAIN_ITEM_NOT_FOUND;
    if (needs_permission) {
      if (!interaction_allowed) return kInteractionNotAllowed;
      ++dialogs;
      if (during_dialog) {
        // If the callback waits for a thread that needs this mutex, holding it would deadlock. The
        // iterator stays valid because std::map does not move its elements.
        lock.unlock();
        during_dialog();
        lock.lock();
      }
      if (!user_allows) return kUserCanceled;
    }
    data = it->second;
    return KEYCHAIN_SUCCESS;
  }
  KeychainStatus add_password(const GenericPassword& item, std::string_view data) override {
    const std::lock_guard lock(mutex_);
    record(item);
    if (add_status) return *add_status;
    const auto [it, added] = items.emplace(std::string(item.account), std::string(data));
    return added ? KEYCHAIN_SUCCESS : KEYCHAIN_DUPLICATE_ITEM;
  }
  KeychainStatus update_password(const GenericPassword& item, std::string_view data) override {
    const std::lock_guard lock(mutex_);
    record(item);
    items[std::string(item.account)] = std::string(data);
    return KEYCHAIN_SUCCESS;
  }

 private:
  void record(const GenericPassword& item) {
    flag_during_calls.push_back(interaction_allowed);
    services.emplace_back(item.service);
  }
  std::mutex mutex_;
};

using test::signing_error_of;

// Absence is an empty result, not an error, and it is not cached: three calls make three reads.
// get runs with the flag off and unlock with it on, hence false, true, false.
TEST(MacKeychain, NoItem_AbsentWithoutDialogAndAskedAgainNextTime) {
  auto keychain = std::make_shared<FakeKeychain>();
  MacKeychain store(kDevice, keychain);

  const auto first = store.get();
  const auto unlocked = store.unlock();
  const auto again = store.get();

  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(unlocked, std::nullopt);
  EXPECT_EQ(again, std::nullopt);
  EXPECT_EQ(keychain->copy_calls, 3);
  EXPECT_EQ(keychain->dialogs, 0);
  EXPECT_EQ(keychain->flag_during_calls, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(keychain->services.front(), "ru.lumivexora.ostrivel-agent");
}

// get turns interaction off, so the fake answers -25308 without a dialog. unlock succeeds after
// one dialog and caches the token. The later get calls work although needs_permission is still
// set, because they no longer reach the keychain.
TEST(MacKeychain, ItemNeedingPermission_GetRefusedSilentlyUnlockAsksThenCached) {
  auto keychain = std::make_shared<FakeKeychain>();
  keychain->items[kDevice] = kToken;
  keychain->needs_permission = true;
  MacKeychain store(kDevice, keychain);

  const auto refused = signing_error_of([&] { store.get(); });
  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), kAccessNeeded);
  EXPECT_EQ(to_string(refused->code()), "keychain_locked");
  EXPECT_EQ(keychain->dialogs, 0);

  EXPECT_EQ(store.unlock(), kToken);
  EXPECT_EQ(keychain->dialogs, 1);

  const int calls_before = keychain->copy_calls;
  EXPECT_EQ(store.get(), kToken);
  EXPECT_EQ(store.get(), kToken);
  EXPECT_EQ(keychain->copy_calls, calls_before);
}

TEST(MacKeychain, DialogRefused_AccessNeededAndNothingCached) {
  auto keychain = std::make_shared<FakeKeychain>();
  keychain->items[kDevice] = kToken;
  keychain->needs_permission = true;
  keychain->user_allows = false;
  MacKeychain store(kDevice, keychain);

  const auto refused = signing_error_of([&] { store.unlock(); });

  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), kAccessNeeded);
  keychain->user_allows = true;
  EXPECT_EQ(store.unlock(), kToken);
}

// The second set meets KEYCHAIN_DUPLICATE_ITEM and goes on to update_password, so the three
// recorded calls are add, add, update. copy_calls stays 0 because set fills the cache itself.
TEST(MacKeychain, SecondPairing_DuplicateUpdatedAndCacheHoldsNewToken) {
  auto keychain = std::make_shared<FakeKeychain>();
  MacKeychain store(kDevice, keychain);
  store.set("first-token");

  store.set(kToken);

  EXPECT_EQ(keychain->items.at(kDevice), kToken);
  EXPECT_EQ(store.get(), kToken);
  EXPECT_EQ(keychain->copy_calls, 0);
  EXPECT_EQ(keychain->flag_during_calls, (std::vector<bool>{true, true, true}));
  // Another store for the same device reads the updated item.
  EXPECT_EQ(MacKeychain(kDevice, keychain).get(), kToken);
}

// A status other than duplicate must not lead to an update. The refused token is not cached
// either, so get reads the stored value.
TEST(MacKeychain, AddRefused_NotSavedAndCacheUntouched) {
  auto keychain = std::make_shared<FakeKeychain>();
  keychain->items[kDevice] = "stored-token";
  MacKeychain store(kDevice, keychain);
  keychain->add_status = kInteractionNotAllowed;

  const auto refused = signing_error_of([&] { store.set(kToken); });

  ASSERT_TRUE(refused);
  EXPECT_STREQ(refused->what(), kNotSaved);
  EXPECT_EQ(to_string(refused->code()), "keychain_locked");
  EXPECT_EQ(store.get(), "stored-token");
}

// If the flag cannot be read or changed, the store must stop before calling the keychain, since a
// background get could otherwise open a dialog.
TEST(MacKeychain, FlagUnavailable_NothingReadOrWritten) {
  const struct {
    const char* name;
    bool fail_read;
    int fail_write;
  } cases[] = {{"flag not read", true, 0}, {"flag not set", false, 1}};
  for (const auto& c : cases) {
    auto keychain = std::make_shared<FakeKeychain>();
    keychain->items[kDevice] = kToken;
    keychain->fail_flag_read = c.fail_read;
    keychain->fail_flag_write_number = c.fail_write;
    MacKeychain store(kDevice, keychain);

    const auto read_error = signing_error_of([&] { store.get(); });
    // Restarts the count so that the first flag write made by set fails as well, not just the one
    // made by get.
    keychain->flag_writes = 0;
    const auto write_error = signing_error_of([&] { store.set("new"); });

    ASSERT_TRUE(read_error && write_error) << c.name;
    EXPECT_STREQ(read_error->what(), kFlagUnavailable) << c.name;
    EXPECT_STREQ(write_error->what(), kFlagUnavailable) << c.name;
    EXPECT_EQ(to_string(read_error->code()), "keychain_locked") << c.name;
    EXPECT_TRUE(keychain->services.empty()) << c.name << ": the keychain was called";
  }
}

// The first flag write turns interaction off and the second restores it. A failing second write
// outranks both a token already read and a refusal.
TEST(MacKeychain, FlagNotRestored_ReplacesOutcomeAndNothingCached) {
  const struct {
    const char* name;
    bool needs_permission;
  } cases[] = {{"after a successful read", false}, {"after a refused read", true}};
  for (const auto& c : cases) {
    auto keychain = std::make_shared<FakeKeychain>();
    keychain->items[kDevice] = kToken;
    keychain->needs_permission = c.needs_permission;
    keychain->fail_flag_write_number = 2;  // the restoring write
    MacKeychain store(kDevice, keychain);

    const auto error = signing_error_of([&] { store.get(); });

    ASSERT_TRUE(error) << c.name;
    EXPECT_STREQ(error->what(), kFlagNotRestored) << c.name;
    EXPECT_EQ(to_string(error->code()), "keychain_locked") << c.name;
    keychain->fail_flag_write_number = 0;
    keychain->needs_permission = false;
    // In the first case the token was already read when the restore failed; one more copy call
    // shows it was dropped.
    const int calls = keychain->copy_calls;
    EXPECT_EQ(store.get(), kToken) << c.name;
    EXPECT_EQ(keychain->copy_calls, calls + 1) << c.name << ": served from the cache";
  }
}

TEST(MacKeychain, EveryOperation_RestoresEarlierFlag) {
  for (const bool initial : {true, false}) {
    const std::function<void(MacKeychain&)> operations[] = {
        [](MacKeychain& s) { s.get(); },
        [](MacKeychain& s) { s.unlock(); },
        [](MacKeychain& s) { s.set(kToken); },
        [](MacKeychain& s) { s.set("second"); },
    };
    auto keychain = std::make_shared<FakeKeychain>();
    keychain->interaction_allowed = initial;
    // The operations share one fake, so their order matters: get and unlock find no item, the
    // first set adds it, the second updates it. A new store each time starts without a cached
    // token.
    for (const auto& operation : operations) {
      MacKeychain store(kDevice, keychain);

      operation(store);

      EXPECT_EQ(keychain->interaction_allowed, initial);
    }
    keychain->needs_permission = true;
    MacKeychain refused(kDevice, keychain);
    EXPECT_THROW(refused.get(), SigningError);
    EXPECT_EQ(keychain->interaction_allowed, initial);
  }
}

// The fake releases its mutex during the dialog, so the waiting has to come from the stores
// themselves. If get went ahead, it would turn the flag off while unlock's dialog was still open.
TEST(MacKeychain, BackgroundReadDuringDialog_WaitsForTheAnswer) {
  auto keychain = std::make_shared<FakeKeychain>();
  keychain->items[kDevice] = kToken;
  keychain->needs_permission = true;
  std::promise<void> dialog_open;
  std::promise<void> user_answered;
  keychain->during_dialog = [&] {
    dialog_open.set_value();
    user_answered.get_future().wait();
  };
  MacKeychain interactive(kDevice, keychain);
  MacKeychain background(kDevice, keychain);

  auto unlocking = std::async(std::launch::async, [&] { return interactive.unlock(); });
  dialog_open.get_future().wait();
  auto reading = std::async(std::launch::async, [&] { return background.get(); });
  const auto while_open = reading.wait_for(std::chrono::milliseconds(50));
  // Answering before the checks lets both tasks finish; futures from std::async would otherwise
  // block when destroyed.
  user_answered.set_value();

  EXPECT_EQ(while_open, std::future_status::timeout);
  EXPECT_EQ(unlocking.get(), kToken);
  // After the user allowed, the background read ran with interaction off: refused, no dialog.
  EXPECT_THROW(reading.get(), SigningError);
  EXPECT_EQ(keychain->dialogs, 1);
  EXPECT_EQ(keychain->flag_during_calls, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace lumivexora::signing
