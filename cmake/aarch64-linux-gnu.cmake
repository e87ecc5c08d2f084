# Cross-builds for 64-bit Arm Linux and runs the tests under qemu-user:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOVARK_CROSS_TRIPLET aarch64-linux-gnu)
set(TOVARK_QEMU_MACHINE aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
