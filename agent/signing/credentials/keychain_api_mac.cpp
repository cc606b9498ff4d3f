/*
 * Carries out the keychain calls with the Security framework. Each password call turns the item's
 * names into CoreFoundation objects, puts them into a query dictionary, makes one SecItem call and
 * returns its status unchanged. Failures are reported as status codes, including those met while
 * building the query, and turning them into errors is left to the caller. The class takes no lock
 * itself: callers hold operation_lock() around the flag change, the call and the restore.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include "agent/signing/credentials/keychain_api.hpp"

// SecKeychainGetUserInteractionAllowed and its setter are deprecated, yet they remain the only
// way to keep a background read from showing a dialog.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace lumivexora::signing {
namespace {

// Releases one CoreFoundation object at the end of its scope. Declared in the order of
// creation, the objects of a call are released in the reverse order.
class CfOwned {
 public:
  // Takes over the reference that a Create or Copy function returned, without retaining it again.
  // Constants such as kSecClass are not owned and must not be wrapped.
  explicit CfOwned(CFTypeRef ref = nullptr) : ref_(ref) {}
  ~CfOwned() {
    // CFRelease crashes on null, and a failed creation leaves null here.
    if (ref_) CFRelease(ref_);
  }
  // A copy would release the same reference twice.
  CfOwned(const CfOwned&) = delete;
  CfOwned& operator=(const CfOwned&) = delete;
  CFTypeRef get() const { return ref_; }
  // For functions that return an object through a pointer. It overwrites ref_ without releasing
  // it, so it may be used only on an empty owner.
  CFTypeRef* receive() { return &ref_; }

 private:
  CFTypeRef ref_;
};

CFTypeRef make_string(std::string_view text) {
  // A string_view need not end in a zero byte, which the C string call requires, hence the copy.
  // The result is null when the text is not valid UTF-8.
  const std::string terminated(text);
  return CFStringCreateWithCString(kCFAllocatorDefault, terminated.c_str(), kCFStringEncodingUTF8);
}

CFTypeRef make_data(std::string_view bytes) {
  // The length is passed explicitly, so zero bytes inside the secret are kept. CFDataCreate copies
  // the bytes.
  return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                      static_cast<CFIndex>(bytes.size()));
}

// Without key and value callbacks the dictionary does not retain its members; they must
// outlive it, which the declaration order of the callers guarantees.
CFTypeRef make_dictionary(const void** keys, const void** values, CFIndex count) {
  return CFDictionaryCreate(kCFAllocatorDefault, keys, values, count, nullptr, nullptr);
}

CFDictionaryRef as_dictionary(const CfOwned& owned) {
  return static_cast<CFDictionaryRef>(owned.get());
}

class SecurityFramework final : public KeychainApi {
 public:
  KeychainStatus get_user_interaction_allowed(bool& allowed) override {
    // The framework writes a Boolean, which is a byte type of its own, so it is received
    // separately and then converted.
    Boolean value = false;
    const OSStatus status = SecKeychainGetUserInteractionAllowed(&value);
    allowed = value != 0;
    return status;
  }

  KeychainStatus set_user_interaction_allowed(bool allowed) override {
    return SecKeychainSetUserInteractionAllowed(allowed ? true : false);
  }

  KeychainStatus copy_password(const GenericPassword& item, std::string& data) override {
    const CfOwned service(make_string(item.service));
    const CfOwned account(make_string(item.account));
    // A null value must not reach the dictionary. Whatever was already created is released by its
    // owner on return.
    if (!service.get() || !account.get()) return errSecAllocate;
    // Keys and values pair up by position, and the count given to make_dictionary must match both
    // arrays.
    const void* keys[] = {kSecClass, kSecAttrService, kSecAttrAccount, kSecReturnData,
                          kSecMatchLimit};
    const void* values[] = {kSecClassGenericPassword, service.get(), account.get(), kCFBooleanTrue,
                            kSecMatchLimitOne};
    const CfOwned query(make_dictionary(keys, values, 5));
    if (!query.get()) return errSecAllocate;
    // Declared after the query, so it is released first; it stays null unless the search returns
    // something.
    CfOwned result;
    const OSStatus status = SecItemCopyMatching(as_dictionary(query), result.receive());
    // A missing item leaves here as errSecItemNotFound, which the caller tells apart from a
    // refusal. data is left untouched on every failure.
    if (status != errSecSuccess) return status;
    // The type is checked before the cast, because the CFData functions may not be given another
    // kind of object.
    if (!result.get() || CFGetTypeID(result.get()) != CFDataGetTypeID()) return errSecDecode;
    const auto bytes = static_cast<CFDataRef>(result.get());
    // The byte pointer belongs to result, so the bytes are copied before result is released.
    data.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                static_cast<size_t>(CFDataGetLength(bytes)));
    return status;
  }

  KeychainStatus add_password(const GenericPassword& item, std::string_view bytes) override {
    const CfOwned service(make_string(item.service));
    const CfOwned account(make_string(item.account));
    const CfOwned data(make_data(bytes));
    if (!service.get() || !account.get() || !data.get()) return errSecAllocate;
    const void* keys[] = {kSecClass, kSecAttrService, kSecAttrAccount, kSecValueData};
    const void* values[] = {kSecClassGenericPassword, service.get(), account.get(), data.get()};
    const CfOwned query(make_dictionary(keys, values, 4));
    if (!query.get()) return errSecAllocate;
    // An item with the same service and account makes this return errSecDuplicateItem and stays
    // unchanged; the caller then turns to update_password. The null argument says that the added
    // item is not wanted back.
    return SecItemAdd(as_dictionary(query), nullptr);
  }

  KeychainStatus update_password(const GenericPassword& item, std::string_view bytes) override {
    const CfOwned service(make_string(item.service));
    const CfOwned account(make_string(item.account));
    if (!service.get() || !account.get()) return errSecAllocate;
    const void* query_keys[] = {kSecClass, kSecAttrService, kSecAttrAccount};
    const void* query_values[] = {kSecClassGenericPassword, service.get(), account.get()};
    // The query only selects the item. The new secret goes into a second dictionary, which lists
    // just the attributes to change.
    const CfOwned query(make_dictionary(query_keys, query_values, 3));
    const CfOwned data(make_data(bytes));
    if (!query.get() || !data.get()) return errSecAllocate;
    const void* update_keys[] = {kSecValueData};
    const void* update_values[] = {data.get()};
    const CfOwned update(make_dictionary(update_keys, update_values, 1));
    if (!update.get()) return errSecAllocate;
    return SecItemUpdate(as_dictionary(query), as_dictionary(update));
  }
};

}  // namespace

std::shared_ptr<KeychainApi> system_keychain_api() {
  // The framework's interaction flag is one per process, so is this object and its lock.
  static const std::shared_ptr<KeychainApi> api = std::make_shared<SecurityFramework>();
  // The static is initialised once even when several threads arrive together, and the copy of the
  // pointer kept in it makes the object last until the process ends.
  return api;
}

}  // namespace lumivexora::signing

#pragma clang diagnostic pop
