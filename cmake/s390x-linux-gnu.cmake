# Cross-builds for 64-bit big-endian IBM Z Linux and runs the tests under
# qemu-user:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TOVARK_CROSS_TRIPLET s390x-linux-gnu)
set(TOVARK_QEMU_MACHINE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
