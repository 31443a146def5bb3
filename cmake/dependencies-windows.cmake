# Third-party libraries of the Windows build: zlib from Debian's mingw-w64
# package, the others built by scripts/setup-windows into
# RILLO_WINDOWS_PREFIX, all static. The targets carry the names the Linux
# lookups give, so the modules link them the same way.
find_package(Threads REQUIRED)

if(NOT EXISTS "${RILLO_WINDOWS_PREFIX}/include/nlohmann/json.hpp")
  message(FATAL_ERROR "No Windows libraries in ${RILLO_WINDOWS_PREFIX}: run scripts/setup-windows")
endif()

# rillo_windows_library(<target> <include folder> <library names, first to last>...)
function(rillo_windows_library target include)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(files)
  foreach(name IN LISTS ARGN)
    find_library(RILLO_WIN_LIB_${name} NAMES ${name} PATHS "${RILLO_WINDOWS_PREFIX}/lib"
                 /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    list(APPEND files "${RILLO_WIN_LIB_${name}}")
  endforeach()
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${include}"
                                             INTERFACE_LINK_LIBRARIES "${files}")
endfunction()

set(prefix_include "${RILLO_WINDOWS_PREFIX}/include")
# Header-only libraries: the prefix holds links to their own folders only.
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${prefix_include}")
add_library(tl::expected INTERFACE IMPORTED GLOBAL)
set_target_properties(tl::expected PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${prefix_include}")
set(RILLO_TOMLPLUSPLUS_INCLUDE_DIR "${prefix_include}")

rillo_windows_library(SQLite::SQLite3 "${prefix_include}" libsqlite3.a)
rillo_windows_library(PkgConfig::RE2 "${prefix_include}" libre2.a)
rillo_windows_library(ICU::uc "${prefix_include}" libicuuc.a libicudata.a)
target_compile_definitions(ICU::uc INTERFACE U_STATIC_IMPLEMENTATION)
# The transliterator's calls are answered by src/core/platform/translit_win.cpp.
add_library(ICU::i18n INTERFACE IMPORTED GLOBAL)
target_link_libraries(ICU::i18n INTERFACE ICU::uc)
rillo_windows_library(ZLIB::ZLIB "${prefix_include}" libz.a)
rillo_windows_library(PkgConfig::LIBZIP "${prefix_include}" libzip.a)
target_link_libraries(PkgConfig::LIBZIP INTERFACE ZLIB::ZLIB)
rillo_windows_library(CURL::libcurl "${prefix_include}" libcurl.a)
target_compile_definitions(CURL::libcurl INTERFACE CURL_STATICLIB)
target_link_libraries(CURL::libcurl INTERFACE ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)

if(RILLO_BUILD_TESTS)
  rillo_windows_library(GTest::gtest "${prefix_include}" libgtest.a)
  rillo_windows_library(GTest::gtest_main "${prefix_include}" libgtest_main.a)
  target_link_libraries(GTest::gtest_main INTERFACE GTest::gtest)
  rillo_windows_library(GTest::gmock "${prefix_include}" libgmock.a)
  target_link_libraries(GTest::gmock INTERFACE GTest::gtest)
  include(GoogleTest)
endif()
