/*
 * Opens the libcurl shared library while the process runs and fills a table of function pointers
 * from it. The first successful curl_api() call does the work and later calls return the same
 * table; a failed load is logged and turned into the portal's own transport error.
 */
#include "agent/signing/portal/curl_api.hpp"

#include "agent/signing/portal/portal_transport.hpp"
#include "common/log.hpp"
#include "common/shared_library.hpp"

namespace lumivexora::signing {
namespace {

#if defined(__APPLE__)
constexpr const char* kLibraryName = "libcurl.4.dylib";
#else
constexpr const char* kLibraryName = "libcurl.so.4";
#endif

CurlApi load() {
  // Static, so the library object outlives this function: the pointers in the table lead into its
  // code.
  static const SharedLibrary library(kLibraryName);
  CurlApi api;
  api.global_init = library.symbol<decltype(api.global_init)>("curl_global_init");
  api.global_cleanup = library.symbol<decltype(api.global_cleanup)>("curl_global_cleanup");
  api.easy_init = library.symbol<decltype(api.easy_init)>("curl_easy_init");
  api.easy_cleanup = library.symbol<decltype(api.easy_cleanup)>("curl_easy_cleanup");
  api.easy_setopt = library.symbol<decltype(api.easy_setopt)>("curl_easy_setopt");
  api.easy_getinfo = library.symbol<decltype(api.easy_getinfo)>("curl_easy_getinfo");
  api.easy_perform = library.symbol<decltype(api.easy_perform)>("curl_easy_perform");
  api.easy_strerror = library.symbol<decltype(api.easy_strerror)>("curl_easy_strerror");
  api.slist_append = library.symbol<decltype(api.slist_append)>("curl_slist_append");
  api.slist_free_all = library.symbol<decltype(api.slist_free_all)>("curl_slist_free_all");
  return api;
}

}  // namespace

const CurlApi& curl_api() {
  try {
    // If load() throws, the static stays uninitialised and the next call tries again; concurrent
    // first calls wait for one load.
    static const CurlApi api = load();
    return api;
  } catch (const SharedLibraryError& error) {
    log::write(log::Level::warning, "Portal not reachable",
               std::string("portal client: ") + error.what());
    throw PortalTransportError(
        "Не удалось связаться с кабинетом: не найдена библиотека libcurl. Переустановите "
        "приложение",
        std::string("portal client: ") + error.what());
  }
}

}  // namespace lumivexora::signing
