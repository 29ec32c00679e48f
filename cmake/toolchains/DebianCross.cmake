# Shared part of the cross toolchain files: Debian's cross compiler for TOLVANE_CROSS_TRIPLET,
# and the target's libraries from Debian's multiarch packages (libgtest-dev:ARCH and friends
# in /usr/lib/TRIPLET), never the build machine's. Programs built for the target run through
# qemu-user (TOLVANE_CROSS_QEMU) wherever CMake or CTest starts one: test discovery, tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TOLVANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVANE_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOLVANE_CROSS_TRIPLET})

# Headers and libraries only from the target's multiarch folders and the cross toolchain's own
# (/usr/TRIPLET); programs (help2man, pkg-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVANE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TOLVANE_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The target's dynamic loader and C and C++ runtimes come from the multiarch packages
# (libc6:ARCH, libstdc++6:ARCH, which libgtest-dev:ARCH brings), where the loader looks for
# them. Pointing qemu at the cross toolchain's copies (-L /usr/TRIPLET) instead mixes two sets
# of runtime libraries, and every program that starts a thread crashes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_CROSS_QEMU})
