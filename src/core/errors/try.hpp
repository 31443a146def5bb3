#pragma once
// RILLO_TRY(expr): the one way to pass a failure up. `expr` gives a Result<T>
// or a Status; on failure the enclosing function returns its error unchanged,
// otherwise RILLO_TRY(expr) is the value (nothing for a Status):
//
//   auto cfg = RILLO_TRY(store.Get());
//   RILLO_TRY(platform::MakeDirs(dir));
//
// The enclosing function (or lambda) returns a Result or a Status. A failure
// that gets a prefix or another kind on its way up is still written out.

#include "errors/error.hpp"

#include <utility>

namespace rillo::detail {

template <class T> T TryValue(Result<T>&& result) {
  return std::move(*result);
}
inline void TryValue(Status&&) {}

} // namespace rillo::detail

// A GNU statement expression (GCC and clang); __extension__ keeps -Wpedantic
// quiet about it. Each use has its own name, so a RILLO_TRY inside another
// shadows nothing.
#define RILLO_TRY(...) RILLO_TRY_IN_(RILLO_TRY_NAME_(__COUNTER__), __VA_ARGS__)
#define RILLO_TRY_NAME_(n) RILLO_TRY_JOIN_(rillo_try_, n)
#define RILLO_TRY_JOIN_(a, b) a##b
#define RILLO_TRY_IN_(name, ...)                                                                   \
  __extension__({                                                                                  \
    auto name = (__VA_ARGS__);                                                                     \
    if (!name) {                                                                                   \
      return ::rillo::Fail(std::move(name).error());                                               \
    }                                                                                              \
    ::rillo::detail::TryValue(std::move(name));                                                    \
  })
