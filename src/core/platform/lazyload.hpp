#pragma once
// What the first-use loaders (lazycurl_posix.cpp, lazysecret_posix.cpp) share.

#include <dlfcn.h>

namespace rillo::platform::lazyload {

// Points `out` at the library's `name`; false when the library lacks it.
template <class Fn> bool Bind(void* library, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(library, name));
  return out != nullptr;
}

} // namespace rillo::platform::lazyload
