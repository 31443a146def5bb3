// ICU's break iterators from the shared libicuuc, loaded on first use in the
// same way as lazyicu_posix.cpp: the agent server links ICU's common library
// statically without its 30 MB data, which break rules need; the shared
// library brings its data along. Only learning a voice and checking a draft
// split text into words and sentences. Without the library every iterator
// fails to open, and the caller counts words between spaces instead.

#include "platform/lazyload.hpp"

#include <unicode/ubrk.h>

#define RILLO_ICU_TEXT(name) #name
#define RILLO_ICU_NAME(name) RILLO_ICU_TEXT(name)

#ifndef RILLO_LIBICUUC_NAME
#define RILLO_LIBICUUC_NAME "libicuuc.so." RILLO_ICU_NAME(U_ICU_VERSION_MAJOR_NUM)
#endif

namespace {

using rillo::platform::lazyload::Bind;

struct Library {
  decltype(&::ubrk_open) open = nullptr;
  decltype(&::ubrk_close) close = nullptr;
  decltype(&::ubrk_setText) setText = nullptr;
  decltype(&::ubrk_first) first = nullptr;
  decltype(&::ubrk_next) next = nullptr;
  decltype(&::ubrk_getRuleStatus) ruleStatus = nullptr;
};

// Either every function or none: a half-loaded library is not used.
Library load() {
  void* handle = dlopen(RILLO_LIBICUUC_NAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return {};
  }
  Library lib;
  bool complete = true;
  complete &= Bind(handle, RILLO_ICU_NAME(ubrk_open), lib.open);
  complete &= Bind(handle, RILLO_ICU_NAME(ubrk_close), lib.close);
  complete &= Bind(handle, RILLO_ICU_NAME(ubrk_setText), lib.setText);
  complete &= Bind(handle, RILLO_ICU_NAME(ubrk_first), lib.first);
  complete &= Bind(handle, RILLO_ICU_NAME(ubrk_next), lib.next);
  complete &= Bind(handle, RILLO_ICU_NAME(ubrk_getRuleStatus), lib.ruleStatus);
  // The library stays loaded for the life of the process.
  return complete ? lib : Library{};
}

const Library& uc() {
  static const Library lib = load(); // thread-safe, once
  return lib;
}

} // namespace

extern "C" {

UBreakIterator* ubrk_open(UBreakIteratorType type, const char* locale, const UChar* text,
                          int32_t textLength, UErrorCode* status) {
  if (!uc().open) {
    *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  return uc().open(type, locale, text, textLength, status);
}

// The rest are reached only through an iterator that ubrk_open gave.
void ubrk_close(UBreakIterator* bi) {
  uc().close(bi);
}

void ubrk_setText(UBreakIterator* bi, const UChar* text, int32_t textLength, UErrorCode* status) {
  uc().setText(bi, text, textLength, status);
}

int32_t ubrk_first(UBreakIterator* bi) {
  return uc().first(bi);
}

int32_t ubrk_next(UBreakIterator* bi) {
  return uc().next(bi);
}

int32_t ubrk_getRuleStatus(UBreakIterator* bi) {
  return uc().ruleStatus(bi);
}

} // extern "C"
