# Cross-compiles for 64-bit Windows with Debian's mingw-w64 and runs the
# results under Wine. The -posix compilers have std::thread and std::jthread
# (the -win32 ones do not); -static keeps the GCC runtime DLLs out of the way.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The libraries Debian does not ship for mingw, built by scripts/setup-windows.
if(NOT RILLO_WINDOWS_PREFIX)
  if(DEFINED ENV{RILLO_WINDOWS_CACHE})
    set(RILLO_WINDOWS_PREFIX "$ENV{RILLO_WINDOWS_CACHE}/prefix")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(RILLO_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/tessaly-rillo-windows/prefix")
  else()
    set(RILLO_WINDOWS_PREFIX "$ENV{HOME}/.cache/tessaly-rillo-windows/prefix")
  endif()
endif()
set(RILLO_WINDOWS_PREFIX "${RILLO_WINDOWS_PREFIX}" CACHE PATH "Windows libraries (scripts/setup-windows)")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${RILLO_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and generators run under Wine in a prefix of the build's own, quietly
# and without a display.
find_program(RILLO_WINE wine)
if(RILLO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;DISPLAY=;${RILLO_WINE}")
endif()
