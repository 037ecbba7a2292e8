# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (the posix thread model, so that
# std::thread and std::mutex work). Libraries come only from the system's mingw folder and the
# prefix that script/windows-deps fills: set TOLVAN_WINDOWS_PREFIX (in the environment or the
# cache) to it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVAN_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVAN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVAN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVAN_MINGW}-windres)
set(CMAKE_AR /usr/bin/${TOLVAN_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${TOLVAN_MINGW}-ranlib CACHE FILEPATH "")

if(NOT TOLVAN_WINDOWS_PREFIX)
  set(TOLVAN_WINDOWS_PREFIX "$ENV{TOLVAN_WINDOWS_PREFIX}")
endif()
if(NOT TOLVAN_WINDOWS_PREFIX)
  message(FATAL_ERROR "TOLVAN_WINDOWS_PREFIX is not set (script/windows-deps --prefix prints it)")
endif()
set(TOLVAN_WINDOWS_PREFIX "${TOLVAN_WINDOWS_PREFIX}" CACHE PATH "Prefix of the cross-built dependencies")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLVAN_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLVAN_MINGW} ${TOLVAN_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the Windows libraries alone, with what their static link needs.
set(ENV{PKG_CONFIG_LIBDIR} "${TOLVAN_WINDOWS_PREFIX}/lib/pkgconfig:${TOLVAN_WINDOWS_PREFIX}/share/pkgconfig:/usr/${TOLVAN_MINGW}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_EXECUTABLE /usr/bin/pkg-config CACHE FILEPATH "")
set(PKG_CONFIG_ARGN --static CACHE STRING "")
