# Cross-compiling for Windows x64 with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). TW_WINDOWS_DEPS is the folder of static libraries that
# scripts/windows-deps.sh builds; it is searched before the compiler's own sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_MC_COMPILER x86_64-w64-mingw32-windmc)

if(NOT TW_WINDOWS_DEPS AND DEFINED ENV{TW_WINDOWS_DEPS})
  set(TW_WINDOWS_DEPS "$ENV{TW_WINDOWS_DEPS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TW_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH ${TW_WINDOWS_DEPS} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
# Some sources include <Winsock2.h> and <Iphlpapi.h> as spelt on Windows' case-insensitive file
# system; the deps folder carries links under those names.
if(TW_WINDOWS_DEPS)
  set(CMAKE_C_FLAGS_INIT "-I${TW_WINDOWS_DEPS}/winshim")
  set(CMAKE_CXX_FLAGS_INIT "-I${TW_WINDOWS_DEPS}/winshim")
endif()
