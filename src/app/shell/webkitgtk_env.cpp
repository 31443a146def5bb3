#include "app/shell/webkitgtk_env.hpp"

#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>

namespace rillo::shell {

namespace {

constexpr const char* kEglVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";

constexpr const char* kEglVendorDirs = "__EGL_VENDOR_LIBRARY_DIRS";

// Makes EGL in this process load its vendor list now, while the list names no
// vendor. The list is read once per process, so EGL here stays without a
// driver; libEGL is already loaded with WebKit, or nothing is done.
void loadNoEglVendor() {
  setenv(kEglVendorFiles, "/nonexistent/egl-vendor.json", 1);
  if (void* egl = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
    using QueryString = const char* (*)(void* display, std::int32_t name);
    constexpr std::int32_t kEglExtensions = 0x3055;
    if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) {
      query(nullptr, kEglExtensions);
    }
    dlclose(egl);
  }
  unsetenv(kEglVendorFiles);
}

} // namespace

void skipGpuProbes() {
  setenv("GDK_GL", "disable", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (getenv(kEglVendorFiles) == nullptr && getenv(kEglVendorDirs) == nullptr) {
    loadNoEglVendor();
  }
}

void interpretScripts() {
  setenv("JSC_useJIT", "0", 0);
}

} // namespace rillo::shell
