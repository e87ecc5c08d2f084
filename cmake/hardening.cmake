# The hardening a distribution builds its packages with (Debian's
# dpkg-buildflags with hardening=+all), in each compiler's spelling: these
# programs read files from anywhere. Every target gets it, the tests too, so
# that they run what is shipped.

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# Position-independent executables, so that the loader can place them at
# random (the i686 build is linked statically, which leaves them fixed).
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
# Stack clash probes, and the machine's own guard of indirect branches
# (x86's CET, arm64's pointer authentication and branch targets) where it has
# one: each machine is asked only of its own flag, so that a build on x86
# does not report Arm's as failed. A compiler that only warns of a flag
# (clang) does not take it. Windows code probes every page of a large frame
# anyway (___chkstk_ms), and MinGW's GCC 12 fails inside on
# -fstack-clash-protection.
set(hardening_flags -fstack-clash-protection)
if(WIN32)
  set(hardening_flags "")
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" machine)
if(machine MATCHES "^(x86_64|amd64|i[3-6]86|x86)$")
  list(APPEND hardening_flags -fcf-protection)
elseif(machine MATCHES "^(aarch64|arm64)$")
  list(APPEND hardening_flags -mbranch-protection=standard)
endif()
set(CMAKE_REQUIRED_FLAGS -Werror)
set(CMAKE_REQUIRED_QUIET ON)
set(hardening_taken -fstack-protector-strong)
foreach(flag ${hardening_flags})
  string(MAKE_C_IDENTIFIER "TOVARK_COMPILER_TAKES${flag}" takes_flag)
  check_cxx_compiler_flag(${flag} ${takes_flag})
  if(${takes_flag})
    add_compile_options(${flag})
    list(APPEND hardening_taken ${flag})
  endif()
endforeach()
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_QUIET)
list(JOIN hardening_taken " " hardening_taken)
message(STATUS "Hardening for ${CMAKE_SYSTEM_PROCESSOR}: ${hardening_taken}")

# The checked variants of the C library's buffer functions. They need the
# optimiser, which a Debug or coverage build turns off, and AddressSanitizer
# checks the same calls its own way. A compiler that defines the macro
# itself gets this value.
string(FIND "${TOVARK_SANITIZE}" address sanitizes_addresses)
if(NOT TOVARK_COVERAGE AND sanitizes_addresses EQUAL -1)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
                      "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()

if(WIN32)
  # Relocatable at a random address, data not executable, and a 64-bit
  # address space to place it in. Told of the stack protector, MinGW's
  # driver links its runtime, libssp, which the checked functions use too,
  # statically like the rest.
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase
                   LINKER:--nxcompat LINKER:--high-entropy-va)
else()
  # Relocations read-only once the loader has made them, all of them at
  # start.
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
