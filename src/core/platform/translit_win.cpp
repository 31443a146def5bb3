// ICU's transliterator, as the Windows build answers it: the rules come with
// ICU's data, which this build leaves out (the common library's own tables
// serve everything else we ask of ICU). Every open fails as it does where the
// Linux library cannot be loaded, and callers fall back the same way.

#include <unicode/utrans.h>

extern "C" {

UTransliterator* utrans_openU(const UChar*, int32_t, UTransDirection, const UChar*, int32_t,
                              UParseError*, UErrorCode* status) {
  *status = U_MISSING_RESOURCE_ERROR;
  return nullptr;
}

void utrans_transUChars(const UTransliterator*, UChar*, int32_t*, int32_t, int32_t, int32_t*,
                        UErrorCode* status) {
  *status = U_MISSING_RESOURCE_ERROR;
}

void utrans_close(UTransliterator*) {}

} // extern "C"
