# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
# PELLIDOR_WINDOWS_DEPS names the folder where scripts/build-windows-deps put SQLite, nettle,
# OpenSSL and GoogleTest, and the folder through which the Boost headers are seen.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

if(NOT PELLIDOR_WINDOWS_DEPS)
  set(PELLIDOR_WINDOWS_DEPS "$ENV{PELLIDOR_WINDOWS_DEPS}")
endif()
# Try-compiles run in their own projects: hand the folder on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELLIDOR_WINDOWS_DEPS)

# Libraries and headers only from the cross-built folder (and the Boost folder, which holds
# nothing but boost/); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH ${PELLIDOR_WINDOWS_DEPS}/prefix ${PELLIDOR_WINDOWS_DEPS}/boost /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(Boost_NO_BOOST_CMAKE ON)
set(OPENSSL_ROOT_DIR ${PELLIDOR_WINDOWS_DEPS}/prefix)
set(OPENSSL_USE_STATIC_LIBS ON)
set(ENV{PKG_CONFIG_LIBDIR} ${PELLIDOR_WINDOWS_DEPS}/prefix/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Every program stands alone: the C and C++ runtimes and winpthreads linked in, so neither
# Wine nor an installed server needs the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
