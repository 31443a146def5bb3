// libcurl, loaded on its first use. A program that links this file in front of
// libcurl (with --as-needed) gets these forwarders in place of the library, so
// libcurl and the two dozen libraries it pulls in are not mapped at start-up:
// for the agent server they are most of its start-up time and memory, and many
// sessions never reach a provider. Without libcurl every call fails as an
// out-of-memory or init failure would, which the callers already answer.

// The type-checking macros would hide the functions defined below.
#define CURL_DISABLE_TYPECHECK 1
#include "platform/lazyload.hpp"

#include <cstdarg>
#include <curl/curl.h>

#ifndef RILLO_LIBCURL_NAME
#define RILLO_LIBCURL_NAME "libcurl.so.4"
#endif

namespace {

using rillo::platform::lazyload::Bind;

using EasySetopt = CURLcode (*)(CURL*, CURLoption, ...);
using EasyGetinfo = CURLcode (*)(CURL*, CURLINFO, ...);

struct Library {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  EasySetopt easySetopt = nullptr;
  EasyGetinfo easyGetinfo = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_reset) easyReset = nullptr;
  decltype(&::curl_easy_header) easyHeader = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) urlSet = nullptr;
  decltype(&::curl_url_get) urlGet = nullptr;
  decltype(&::curl_url_cleanup) urlCleanup = nullptr;
  decltype(&::curl_url_strerror) urlStrerror = nullptr;
  decltype(&::curl_multi_init) multiInit = nullptr;
  decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&::curl_multi_perform) multiPerform = nullptr;
  decltype(&::curl_multi_poll) multiPoll = nullptr;
  decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
};

// Either every function or none: a half-loaded library is not used.
Library load() {
  void* handle = dlopen(RILLO_LIBCURL_NAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return {};
  }
  Library lib;
  bool complete = true;
  complete &= Bind(handle, "curl_global_init", lib.globalInit);
  complete &= Bind(handle, "curl_easy_init", lib.easyInit);
  complete &= Bind(handle, "curl_easy_setopt", lib.easySetopt);
  complete &= Bind(handle, "curl_easy_getinfo", lib.easyGetinfo);
  complete &= Bind(handle, "curl_easy_perform", lib.easyPerform);
  complete &= Bind(handle, "curl_easy_reset", lib.easyReset);
  complete &= Bind(handle, "curl_easy_header", lib.easyHeader);
  complete &= Bind(handle, "curl_easy_cleanup", lib.easyCleanup);
  complete &= Bind(handle, "curl_easy_strerror", lib.easyStrerror);
  complete &= Bind(handle, "curl_free", lib.free);
  complete &= Bind(handle, "curl_slist_append", lib.slistAppend);
  complete &= Bind(handle, "curl_slist_free_all", lib.slistFreeAll);
  complete &= Bind(handle, "curl_url", lib.url);
  complete &= Bind(handle, "curl_url_set", lib.urlSet);
  complete &= Bind(handle, "curl_url_get", lib.urlGet);
  complete &= Bind(handle, "curl_url_cleanup", lib.urlCleanup);
  complete &= Bind(handle, "curl_url_strerror", lib.urlStrerror);
  complete &= Bind(handle, "curl_multi_init", lib.multiInit);
  complete &= Bind(handle, "curl_multi_add_handle", lib.multiAddHandle);
  complete &= Bind(handle, "curl_multi_remove_handle", lib.multiRemoveHandle);
  complete &= Bind(handle, "curl_multi_perform", lib.multiPerform);
  complete &= Bind(handle, "curl_multi_poll", lib.multiPoll);
  complete &= Bind(handle, "curl_multi_info_read", lib.multiInfoRead);
  complete &= Bind(handle, "curl_multi_cleanup", lib.multiCleanup);
  // The library stays loaded for the life of the process.
  return complete ? lib : Library{};
}

const Library& curl() {
  static const Library lib = load(); // thread-safe, once
  return lib;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().globalInit ? curl().globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  return curl().easyInit ? curl().easyInit() : nullptr;
}

// The argument's type follows from the option's number range, as libcurl
// itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!curl().easySetopt) {
    return CURLE_FAILED_INIT;
  }
  EasySetopt setopt = curl().easySetopt;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().easyGetinfo) {
    return CURLE_FAILED_INIT;
  }
  va_list args;
  va_start(args, info);
  CURLcode rc = curl().easyGetinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
  return curl().easyPerform ? curl().easyPerform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* handle) {
  if (curl().easyReset) {
    curl().easyReset(handle);
  }
}

CURLHcode curl_easy_header(CURL* handle, const char* name, size_t index, unsigned int origin,
                           int request, struct curl_header** hout) {
  if (!curl().easyHeader) {
    return CURLHE_NOT_BUILT_IN;
  }
  return curl().easyHeader(handle, name, index, origin, request, hout);
}

void curl_easy_cleanup(CURL* handle) {
  if (curl().easyCleanup) {
    curl().easyCleanup(handle);
  }
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().easyStrerror ? curl().easyStrerror(code) : "libcurl could not be loaded";
}

void curl_free(void* pointer) {
  if (curl().free) {
    curl().free(pointer);
  }
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().slistAppend ? curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().slistFreeAll) {
    curl().slistFreeAll(list);
  }
}

CURLU* curl_url() {
  return curl().url ? curl().url() : nullptr;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart part, const char* content, unsigned int flags) {
  return curl().urlSet ? curl().urlSet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart part, char** content, unsigned int flags) {
  return curl().urlGet ? curl().urlGet(handle, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* handle) {
  if (curl().urlCleanup) {
    curl().urlCleanup(handle);
  }
}

const char* curl_url_strerror(CURLUcode code) {
  return curl().urlStrerror ? curl().urlStrerror(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init() {
  return curl().multiInit ? curl().multiInit() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().multiAddHandle ? curl().multiAddHandle(multi, handle) : CURLM_OUT_OF_MEMORY;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().multiRemoveHandle ? curl().multiRemoveHandle(multi, handle) : CURLM_OUT_OF_MEMORY;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().multiPerform ? curl().multiPerform(multi, running) : CURLM_OUT_OF_MEMORY;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeoutMs,
                          int* ready) {
  return curl().multiPoll ? curl().multiPoll(multi, extra, count, timeoutMs, ready)
                          : CURLM_OUT_OF_MEMORY;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().multiInfoRead ? curl().multiInfoRead(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return curl().multiCleanup ? curl().multiCleanup(multi) : CURLM_OK;
}

} // extern "C"
