# 32-bit ARM, hard-float ABI (armhf): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
# Needs g++-arm-linux-gnueabihf, qemu-user and the :armhf development packages (scripts/deps.sh cross).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TOLVANE_CROSS_TRIPLET arm-linux-gnueabihf)
set(TOLVANE_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
