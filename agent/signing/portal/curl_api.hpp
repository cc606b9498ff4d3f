#pragma once

// Calls go through the table below, so libcurl's type-checking macros do not apply.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

namespace lumivexora::signing {

// The libcurl functions the portal client calls, resolved when the first portal request is made:
// an agent that only prints never maps libcurl, OpenSSL's TLS side and their dependencies.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_global_cleanup) global_cleanup;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// Loads libcurl once. Throws PortalTransportError when it is not installed.
const CurlApi& curl_api();

}  // namespace lumivexora::signing
