# TOVARK_FUZZ builds the libFuzzer targets. Only a fuzz target and its own
# copies of the libraries it links are instrumented for fuzzing: the
# instrumentation calls into the fuzzer's runtime, which only a fuzz target
# links, so TOVARK and the tests are built as they would be without it.

if(TOVARK_FUZZ)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
  check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) {
  return 0;
}]] TOVARK_CAN_BUILD_FUZZERS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT TOVARK_CAN_BUILD_FUZZERS)
    message(FATAL_ERROR
      "TOVARK_FUZZ needs a compiler that builds libFuzzer targets "
      "(-fsanitize=fuzzer), and ${CMAKE_CXX_COMPILER_ID} "
      "${CMAKE_CXX_COMPILER_VERSION} (${CMAKE_CXX_COMPILER}) cannot. Use "
      "clang with its runtime (Debian: clang, libclang-rt-N-dev) in a new "
      "build folder: CXX=clang++ cmake -S . -B build-fuzz -DTOVARK_FUZZ=ON")
  endif()
endif()

# tovark_add_fuzzer(NAME SOURCES source... LIBRARIES library...)
# A libFuzzer executable from the sources, linked with an instrumented copy
# of each library (LIBRARY_fuzzing), made once and shared between fuzzers.
function(tovark_add_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  foreach(library IN LISTS arg_LIBRARIES)
    if(TARGET ${library}_fuzzing)
      continue()
    endif()
    get_target_property(sources ${library} SOURCES)
    get_target_property(source_dir ${library} SOURCE_DIR)
    list(TRANSFORM sources PREPEND ${source_dir}/ REGEX "^[^/]")
    add_library(${library}_fuzzing STATIC ${sources})
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                     COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS
                     COMPILE_OPTIONS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(value ${library} ${property})
      if(NOT value)
        continue()
      endif()
      # A library that links another of the fuzzed ones links its copy.
      foreach(other IN LISTS arg_LIBRARIES)
        list(TRANSFORM value REPLACE "^${other}$" "${other}_fuzzing")
      endforeach()
      set_property(TARGET ${library}_fuzzing PROPERTY ${property} ${value})
    endforeach()
    target_compile_options(${library}_fuzzing PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()

  add_executable(${name} ${arg_SOURCES})
  list(TRANSFORM arg_LIBRARIES APPEND _fuzzing)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
