# Cross-builds for 32-bit x86 Linux and runs the tests under qemu-user:
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOVARK_CROSS_TRIPLET i686-linux-gnu)
set(TOVARK_QEMU_MACHINE i386)
# Linked statically: under qemu-i386 (7.2) the child of a dynamically linked
# program's fork spins before it returns from fork, and the tests fork to
# start TOVARK.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(TOVARK_LIBARCHIVE_STATIC TRUE)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
