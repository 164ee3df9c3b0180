# Cross-compiles 32-bit Windows binaries with Debian's Clang 14, against
# the mingw-w64 headers and libraries and the C++ library of mingw-w64's
# GCC in its posix thread model (as the GCC toolchain file uses), linked
# with LLD. Resources go through llvm-windres, which preprocesses with
# Clang and compiles with llvm-rc. It is named by its path in LLVM's own
# folder: llvm-rc looks for an unversioned clang beside itself, then on
# PATH, where only the package clang (not clang-14) puts one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_PREFIX})
set(CMAKE_RC_COMPILER /usr/lib/llvm-14/bin/llvm-windres)
set(CMAKE_RC_FLAGS_INIT "--target=${MINGW_PREFIX}")
set(CMAKE_SYSROOT /usr/${MINGW_PREFIX})

# Clang does not find GCC's folder by itself: Debian names it
# <version>-posix, which is not a version to Clang. Ask GCC where its
# runtime library is.
execute_process(COMMAND ${MINGW_PREFIX}-gcc-posix -print-libgcc-file-name
                OUTPUT_VARIABLE MINGW_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE MINGW_GCC_RESULT)
if(NOT MINGW_GCC_RESULT EQUAL 0 OR NOT EXISTS "${MINGW_LIBGCC}")
    message(FATAL_ERROR "${MINGW_PREFIX}-gcc-posix does not tell where its libgcc is")
endif()
get_filename_component(MINGW_GCC_DIR ${MINGW_LIBGCC} DIRECTORY)
set(CMAKE_CXX_FLAGS_INIT "-stdlib++-isystem ${MINGW_GCC_DIR}/include/c++ \
-stdlib++-isystem ${MINGW_GCC_DIR}/include/c++/${MINGW_PREFIX} \
-stdlib++-isystem ${MINGW_GCC_DIR}/include/c++/backward")
# -fuse-ld=lld-14 runs ld.lld-14, which the package lld-14 installs (the
# unversioned ld.lld of -fuse-ld=lld comes from another package). -B finds
# crtbegin.o and crtend.o, -L libstdc++ and libgcc; -pthread links
# winpthread, on which the posix thread model's libraries build.
set(MINGW_LINK_FLAGS "-fuse-ld=lld-14 -B${MINGW_GCC_DIR} -L${MINGW_GCC_DIR} -pthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT ${MINGW_LINK_FLAGS})
set(CMAKE_SHARED_LINKER_FLAGS_INIT ${MINGW_LINK_FLAGS})
set(CMAKE_MODULE_LINKER_FLAGS_INIT ${MINGW_LINK_FLAGS})

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
