# A new folder of Windows libraries (a new Debian source version, a changed build script) leaves
# the paths found in the old one in the cache: forget them, so that every library is found anew.
if(TW_WINDOWS_DEPS AND DEFINED CACHE{TW_WINDOWS_DEPS_SEEN} AND NOT TW_WINDOWS_DEPS STREQUAL TW_WINDOWS_DEPS_SEEN)
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(var ${cached})
    if("$CACHE{${var}}" MATCHES "^${TW_WINDOWS_DEPS_SEEN}/")
      unset(${var} CACHE)
    endif()
  endforeach()
endif()
set(TW_WINDOWS_DEPS_SEEN "${TW_WINDOWS_DEPS}" CACHE INTERNAL "The Windows library folder the cache's paths point into")

# The Windows build with mingw-w64 (toolchain: cmake/windows/mingw-w64.cmake, libraries:
# scripts/windows-deps.sh and windows-deps-stage2.sh): one static .exe with nothing beside it
# but Windows' own DLLs.
add_link_options(-static)
# mingw's GCC 12 at -O3 warns of overlapping copies inside std::string's own inlined code
# (GCC bug 105329), which -Werror would turn into a failed build.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
set(TW_BENCH OFF CACHE BOOL "" FORCE)

# The tests run under wine64, each in the build's own wine prefix; ctest and GoogleTest's test
# discovery both go through the emulator.
find_program(TW_WINE64 NAMES wine64 PATHS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_SOURCE_DIR}/tests/wine/wine-run.sh ${TW_WINE64} ${CMAKE_BINARY_DIR}/wineprefix)

# The unit suites that are not Linux-specific; the integration tests need the Linux services and
# test the Windows program from outside instead (tests/wine/).
set(TW_TEST_DIRS ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/unit/util
    ${CMAKE_SOURCE_DIR}/tests/unit/configuration ${CMAKE_SOURCE_DIR}/tests/unit/zpl
    ${CMAKE_SOURCE_DIR}/tests/unit/printer ${CMAKE_SOURCE_DIR}/tests/unit/httpd
    ${CMAKE_SOURCE_DIR}/tests/unit/templates ${CMAKE_SOURCE_DIR}/tests/unit/webserver ${CMAKE_SOURCE_DIR}/tests/unit/device
    ${CMAKE_SOURCE_DIR}/tests/unit/preview)

# GoogleTest from Debian's googletest package, which is its source.
macro(tw_windows_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -Wno-error)
    if(NOT TARGET GTest::${t})  # googletest 1.11 and later name them itself
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
endmacro()
