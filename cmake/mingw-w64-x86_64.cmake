# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model,
# needed for std::thread).
#   cmake -S . -B build/win -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMOARC_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMOARC_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMOARC_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMOARC_MINGW_TRIPLE}-windres)

# Headers and libraries (zlib from libz-mingw-w64-dev) come from the target
# sysroot only; programs (wine, tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LUMOARC_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
