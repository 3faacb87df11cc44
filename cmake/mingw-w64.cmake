# Cross build for Windows with mingw-w64, included by the per-target files
# (cmake/i686-w64-mingw32.cmake, cmake/x86_64-w64-mingw32.cmake), which name
# the target in CORVANA_WIN_TRIPLE. CORVANA_WIN_DEPS is the folder that
# scripts/win-deps.sh built the target's liba52, libFLAC and GoogleTest into;
# tests run under wine.
set(CMAKE_SYSTEM_NAME Windows)
# The POSIX-thread flavour of the compilers: GCC 12's other one has no
# std::thread or std::mutex.
set(CMAKE_C_COMPILER ${CORVANA_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVANA_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVANA_WIN_TRIPLE}-windres)

set(CORVANA_WIN_DEPS "$ENV{CORVANA_WIN_DEPS}" CACHE PATH "the target's libraries")
# The checks CMake compiles while it configures load this file in-process as
# well: they get the same folder, so that none points pkg-config elsewhere.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANA_WIN_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${CORVANA_WIN_TRIPLE} ${CORVANA_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${CORVANA_WIN_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Every program and library carries its C and C++ run-time libraries and the
# thread library, so that each file stands alone beside the others.
set(static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${static_runtime}")
# A library without a list of exports exports its own functions, never those
# of the run-time libraries inside it: a program that links it has its own.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${static_runtime} -Wl,--exclude-libs,ALL")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${static_runtime}")

# wine's own loader, called directly: the `wine` front end may be another
# architecture's on a machine that has one as a foreign architecture.
find_program(CORVANA_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
# Programs outside bin/ (the tests) find the project's DLLs there.
if(CORVANA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPATH=${CMAKE_BINARY_DIR}/bin
                                    ${CORVANA_WINE})
endif()
