# One precompiled header for the core and every target that links it: nlohmann
# json, tl::expected and the standard headers most units include, compiled once
# (with tessaly_core) instead of parsed again in every unit.
#
# GCC uses a precompiled header only in units compiled with the macros it was
# made with. The core's pkg-config dependencies (GLib, GMime, RE2) give its
# units -pthread and _LARGEFILE64_SOURCE, so the core passes both on to what
# links it. Windows keeps the header to the core for now: its build cannot be
# checked on the machines we build on.
set(RILLO_PCH_HEADERS
    <nlohmann/json.hpp> <tl/expected.hpp> <algorithm> <chrono> <cstdint> <functional> <map>
    <memory> <mutex> <optional> <string> <string_view> <thread> <utility> <vector>)

# rillo_reuse_core_pch(<target>...): compiles the targets' units against the
# core's precompiled header. Each must link tessaly_core.
function(rillo_reuse_core_pch)
  if(WIN32)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM tessaly_core)
  endforeach()
endfunction()
