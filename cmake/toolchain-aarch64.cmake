# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu.
# Libraries come from the private sysroot that cmake/aarch64-sysroot.sh
# unpacks (build/aarch64-sysroot/root by default); the C library is the
# cross one under /usr/aarch64-linux-gnu. Binaries run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FX_CROSS_TRIPLE aarch64-linux-gnu)
set(FX_CROSS_LIBC /usr/${FX_CROSS_TRIPLE})
if(NOT FX_AARCH64_SYSROOT)
  if(DEFINED ENV{FX_AARCH64_SYSROOT})
    set(FX_AARCH64_SYSROOT $ENV{FX_AARCH64_SYSROOT})
  else()
    get_filename_component(FX_AARCH64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/aarch64-sysroot/root ABSOLUTE)
  endif()
endif()
if(NOT EXISTS ${FX_AARCH64_SYSROOT}/usr/include/mxml.h)
  message(FATAL_ERROR "no arm64 sysroot in ${FX_AARCH64_SYSROOT}: make test-aarch64 sets it up")
endif()
# try_compile projects read this file again; keep the sysroot they see the same.
set(ENV{FX_AARCH64_SYSROOT} ${FX_AARCH64_SYSROOT})

set(CMAKE_C_COMPILER ${FX_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FX_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${FX_AARCH64_SYSROOT} ${FX_CROSS_LIBC})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the sysroot's .pc files only, never the host's.
set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR} "${FX_AARCH64_SYSROOT}/usr/lib/${FX_CROSS_TRIPLE}/pkgconfig:${FX_AARCH64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${FX_AARCH64_SYSROOT})

# Tests and discovery run through qemu; -L is where it finds the cross
# dynamic loader and C library (the same as QEMU_LD_PREFIX).
find_program(FX_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FX_QEMU_AARCH64} -L ${FX_CROSS_LIBC})

# Shared libraries of the sysroot are found at run time through the build
# RPATH; some (zlib) keep their versioned file under lib/, not usr/lib/.
set(CMAKE_BUILD_RPATH ${FX_AARCH64_SYSROOT}/lib/${FX_CROSS_TRIPLE} ${FX_AARCH64_SYSROOT}/usr/lib/${FX_CROSS_TRIPLE}
    ${FX_AARCH64_SYSROOT}/usr/lib/${FX_CROSS_TRIPLE}/android)
