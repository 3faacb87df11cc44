# Cross build for 32-bit Windows; see cmake/mingw-w64.cmake.
set(CORVANA_WIN_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Floating point in SSE registers, at each type's own precision as on the
# device, not in the x87 unit's wider one: the equalizer's results are
# defined to the bit.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
