// libm, loaded on its first use, in the same way as lazycurl_posix.cpp. The
// agent server takes sqlite and ICU from static archives, and only their
// seldom-used parts (SQL math functions, FTS5 ranking, ICU's number helpers)
// call libm: loading it at start-up costs more than the rest of the dynamic
// loader's work. Without libm every function answers NaN, as for an argument
// outside its domain.

#include "platform/lazyload.hpp"

#include <limits>
#include <math.h>

#ifndef RILLO_LIBM_NAME
#define RILLO_LIBM_NAME "libm.so.6"
#endif

namespace {

using rillo::platform::lazyload::Bind;

using Unary = double (*)(double);
using Binary = double (*)(double, double);
using Split = double (*)(double, double*);

struct Library {
  Unary acos = nullptr, acosh = nullptr, asin = nullptr, asinh = nullptr, atan = nullptr,
        atanh = nullptr, cos = nullptr, cosh = nullptr, exp = nullptr, log = nullptr, sin = nullptr,
        sinh = nullptr, sqrt = nullptr, tan = nullptr, tanh = nullptr, trunc = nullptr;
  Binary atan2 = nullptr, fmod = nullptr, pow = nullptr;
  Split modf = nullptr;
};

// Either every function or none: a half-loaded library is not used.
Library load() {
  void* handle = dlopen(RILLO_LIBM_NAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return {};
  }
  Library lib;
  bool complete = true;
  complete &= Bind(handle, "acos", lib.acos);
  complete &= Bind(handle, "acosh", lib.acosh);
  complete &= Bind(handle, "asin", lib.asin);
  complete &= Bind(handle, "asinh", lib.asinh);
  complete &= Bind(handle, "atan", lib.atan);
  complete &= Bind(handle, "atanh", lib.atanh);
  complete &= Bind(handle, "cos", lib.cos);
  complete &= Bind(handle, "cosh", lib.cosh);
  complete &= Bind(handle, "exp", lib.exp);
  complete &= Bind(handle, "log", lib.log);
  complete &= Bind(handle, "sin", lib.sin);
  complete &= Bind(handle, "sinh", lib.sinh);
  complete &= Bind(handle, "sqrt", lib.sqrt);
  complete &= Bind(handle, "tan", lib.tan);
  complete &= Bind(handle, "tanh", lib.tanh);
  complete &= Bind(handle, "trunc", lib.trunc);
  complete &= Bind(handle, "atan2", lib.atan2);
  complete &= Bind(handle, "fmod", lib.fmod);
  complete &= Bind(handle, "pow", lib.pow);
  complete &= Bind(handle, "modf", lib.modf);
  // The library stays loaded for the life of the process.
  return complete ? lib : Library{};
}

const Library& libm() {
  static const Library lib = load(); // thread-safe, once
  return lib;
}

double call(Unary fn, double x) {
  return fn ? fn(x) : std::numeric_limits<double>::quiet_NaN();
}

double call(Binary fn, double x, double y) {
  return fn ? fn(x, y) : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

extern "C" {

double acos(double x) noexcept {
  return call(libm().acos, x);
}
double acosh(double x) noexcept {
  return call(libm().acosh, x);
}
double asin(double x) noexcept {
  return call(libm().asin, x);
}
double asinh(double x) noexcept {
  return call(libm().asinh, x);
}
double atan(double x) noexcept {
  return call(libm().atan, x);
}
double atanh(double x) noexcept {
  return call(libm().atanh, x);
}
double cos(double x) noexcept {
  return call(libm().cos, x);
}
double cosh(double x) noexcept {
  return call(libm().cosh, x);
}
double exp(double x) noexcept {
  return call(libm().exp, x);
}
double log(double x) noexcept {
  return call(libm().log, x);
}
double sin(double x) noexcept {
  return call(libm().sin, x);
}
double sinh(double x) noexcept {
  return call(libm().sinh, x);
}
double sqrt(double x) noexcept {
  return call(libm().sqrt, x);
}
double tan(double x) noexcept {
  return call(libm().tan, x);
}
double tanh(double x) noexcept {
  return call(libm().tanh, x);
}
double trunc(double x) noexcept {
  return call(libm().trunc, x);
}
double atan2(double y, double x) noexcept {
  return call(libm().atan2, y, x);
}
double fmod(double x, double y) noexcept {
  return call(libm().fmod, x, y);
}
double pow(double x, double y) noexcept {
  return call(libm().pow, x, y);
}

double modf(double x, double* whole) noexcept {
  if (!libm().modf) {
    *whole = std::numeric_limits<double>::quiet_NaN();
    return *whole;
  }
  return libm().modf(x, whole);
}

} // extern "C"
