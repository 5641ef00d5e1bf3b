# Cross-building the Windows DLLs on Debian: x86_64-w64-mingw32 with the POSIX
# thread model (g++-mingw-w64-x86-64-posix), for std::thread and std::mutex.
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VANTSDK_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VANTSDK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VANTSDK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VANTSDK_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VANTSDK_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${VANTSDK_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries for the target: the MinGW sysroot, then a prefix with what was
# built for it (LZO; see scripts/build-lzo-mingw.sh).
set(VANTSDK_WINDOWS_DEPS "" CACHE PATH "Prefixes with libraries built for the Windows target (LZO; an installed SDK for a host)")
set(CMAKE_FIND_ROOT_PATH /usr/${VANTSDK_MINGW_TRIPLET} ${VANTSDK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime, the C++ library, winpthread and zlib go into each binary,
# so that a host needs only the DLLs this project builds beside its .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# zlib goes into each binary as well.
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run under Wine when it is there.
find_program(VANTSDK_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VANTSDK_WINE64 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VANTSDK_WINE64})
endif()
