# Cross-compiling for 64-bit Windows with mingw-w64 (Debian's
# g++-mingw-w64-x86-64 and libz-mingw-w64-dev):
#
#   bash scripts/windows-deps.sh build-windows
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Debian has no mingw build of libdeflate or libpng: scripts/windows-deps.sh
# cross-builds both from Debian's source packages into deps/ of the build
# tree, where they are looked for first (KOPRA_WINDOWS_DEPS names another
# folder).
#
# The programs link statically (see the top-level CMakeLists.txt), so they
# need no mingw DLL on the target machine. When wine is installed, the test
# programs run through it (ctest uses it as the emulator).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOPRA_MINGW_TRIPLET x86_64-w64-mingw32)

# The "posix" flavour of the compiler has std::thread and std::this_thread
# in gcc 12; the "win32" flavour does not. Fall back to the plain names.
find_program(KOPRA_MINGW_CC NAMES ${KOPRA_MINGW_TRIPLET}-gcc-posix ${KOPRA_MINGW_TRIPLET}-gcc REQUIRED)
find_program(KOPRA_MINGW_CXX NAMES ${KOPRA_MINGW_TRIPLET}-g++-posix ${KOPRA_MINGW_TRIPLET}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${KOPRA_MINGW_CC})
set(CMAKE_CXX_COMPILER ${KOPRA_MINGW_CXX})
set(CMAKE_RC_COMPILER ${KOPRA_MINGW_TRIPLET}-windres)

if(NOT KOPRA_WINDOWS_DEPS)
  set(KOPRA_WINDOWS_DEPS ${CMAKE_BINARY_DIR}/deps)
endif()
set(CMAKE_FIND_ROOT_PATH ${KOPRA_WINDOWS_DEPS} /usr/${KOPRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz.a rather than the import library of zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
# libpng's static library is all that deps/ holds; never a DLL's import
# library should one be installed elsewhere.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# Debian's wine64 package installs its loader outside PATH.
find_program(KOPRA_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(KOPRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOPRA_WINE})
endif()
