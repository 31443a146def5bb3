#pragma once
// What this process sets in its environment for GTK and WebKit before they
// start; call these before GTK starts, while setenv is safe (only this thread
// runs).

namespace rillo::shell {

// The page is drawn on the CPU, so this process never needs OpenGL. Left
// alone, GTK (probing GLX visuals) and WebKit (asking EGL for a render
// device) each load the system's GL driver here; Mesa's brings LLVM with it,
// over 20 MiB that is never used. The page's own process needs EGL and still
// finds its driver. Settings already in the environment win.
void skipGpuProbes();

// The page's scripts are small and run on the user's clicks and a draft's
// parts: JavaScriptCore's interpreter runs them as fast as the eye needs. Its
// JIT compilers would cost the page's process about 3 MiB of code memory and
// compiler threads (and this process 1 MiB), and map memory both writable and
// executable. A setting already in the environment wins.
void interpretScripts();

} // namespace rillo::shell
