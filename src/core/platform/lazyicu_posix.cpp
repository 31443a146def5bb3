// libicui18n, loaded on its first use, in the same way as lazycurl_posix.cpp:
// the agent server needs it only to spell a non-ASCII persona name in ASCII
// for its file name. Without it the transliterator cannot be opened, which
// the caller answers as it does when ICU lacks the rules.

#include "platform/lazyload.hpp"

#include <unicode/utrans.h>

// ICU's names carry its major version (utrans_openU is utrans_openU_72); the
// header's renaming gives the name to look up.
#define RILLO_ICU_TEXT(name) #name
#define RILLO_ICU_NAME(name) RILLO_ICU_TEXT(name)

#ifndef RILLO_LIBICUI18N_NAME
#define RILLO_LIBICUI18N_NAME "libicui18n.so." RILLO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM)
#endif

namespace {

using rillo::platform::lazyload::Bind;

struct Library {
  decltype(&::utrans_openU) open = nullptr;
  decltype(&::utrans_transUChars) transUChars = nullptr;
  decltype(&::utrans_close) close = nullptr;
};

// Either every function or none: a half-loaded library is not used.
Library load() {
  void* handle = dlopen(RILLO_LIBICUI18N_NAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return {};
  }
  Library lib;
  bool complete = true;
  complete &= Bind(handle, RILLO_ICU_NAME(utrans_openU), lib.open);
  complete &= Bind(handle, RILLO_ICU_NAME(utrans_transUChars), lib.transUChars);
  complete &= Bind(handle, RILLO_ICU_NAME(utrans_close), lib.close);
  // The library stays loaded for the life of the process.
  return complete ? lib : Library{};
}

const Library& i18n() {
  static const Library lib = load(); // thread-safe, once
  return lib;
}

} // namespace

extern "C" {

UTransliterator* utrans_openU(const UChar* id, int32_t idLength, UTransDirection dir,
                              const UChar* rules, int32_t rulesLength, UParseError* parseError,
                              UErrorCode* status) {
  if (!i18n().open) {
    *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  return i18n().open(id, idLength, dir, rules, rulesLength, parseError, status);
}

void utrans_transUChars(const UTransliterator* trans, UChar* text, int32_t* textLength,
                        int32_t textCapacity, int32_t start, int32_t* limit, UErrorCode* status) {
  if (!i18n().transUChars) {
    *status = U_MISSING_RESOURCE_ERROR;
    return;
  }
  i18n().transUChars(trans, text, textLength, textCapacity, start, limit, status);
}

void utrans_close(UTransliterator* trans) {
  if (i18n().close) {
    i18n().close(trans);
  }
}

} // extern "C"
