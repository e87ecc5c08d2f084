# Installs each program of TOVARK_INSTALLED_PROGRAMS with its manual page
# man/PROGRAM.1 and packages them: on Windows a zip with the pages as text;
# elsewhere a Debian package and an RPM that carry the licence, a changelog
# and compressed pages, as distributions want them. The source archive
# (cpack --config CPackSourceConfig.cmake) holds the sources alone.

set(CPACK_PACKAGE_NAME tovark)
set(CPACK_PACKAGE_VENDOR "The TOVARK developers")
set(TOVARK_MAINTAINER "The TOVARK developers <tovark@example.org>"
    CACHE STRING "Who maintains the packages, with an address")
set(CPACK_PACKAGE_CONTACT "${TOVARK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert INC files from the version 1 and 2 record layouts")
# Lines short enough for both package formats.
set(CPACK_PACKAGE_DESCRIPTION
    "TOVARK carries an INC file from an old record layout (version 1 or 2)
into the current layout with 40-byte record headers, copying every
complete record byte for byte. INCSCAN tells which layout a file is in
before it is converted. INCMIGRATE converts a whole folder tree of files
of mixed layouts, each by its own, many at a time, every output whole or
absent however the run ends, and resumable, with a manifest of SHA-256
sums that sha256sum -c checks.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
# CPack writes every CPACK_ value into its configuration files and reads them
# back; verbatim, a backslash or a $ in a value survives that.
set(CPACK_VERBATIM_VARIABLES ON)
# CPack reads the folder it packs and its ignore patterns as CMake lists, in
# which a [ without its ] holds the rest of the list together. So it packs
# the sources through a link in the build tree whose name closes or opens as
# many brackets as the build tree's path leaves open.
string(REGEX REPLACE "[^[]" "" opening "${PROJECT_BINARY_DIR}")
string(REGEX REPLACE "[^]]" "" closing "${PROJECT_BINARY_DIR}")
string(LENGTH "${opening}" opening)
string(LENGTH "${closing}" closing)
math(EXPR left_open "${opening} - ${closing}")
set(source_link ${PROJECT_BINARY_DIR}/source-tree)
if(left_open GREATER 0)
  string(REPEAT "]" ${left_open} evening)
elseif(left_open LESS 0)
  math(EXPR left_open "-${left_open}")
  string(REPEAT "[" ${left_open} evening)
endif()
string(APPEND source_link "${evening}")
file(REMOVE "${source_link}")
file(CREATE_LINK "${PROJECT_SOURCE_DIR}" "${source_link}" SYMBOLIC
     RESULT link_error)
if(link_error)
  # A Windows account without the right to make links packs the sources
  # where they are.
  set(source_link ${PROJECT_SOURCE_DIR})
endif()
set(CPACK_SOURCE_INSTALLED_DIRECTORIES "${source_link};/")
# Build trees, git's files and what the benchmark and fuzzing leave behind,
# below the link.
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_regex
       "${source_link}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_regex}/\\.git(/|$)"
    "^${source_regex}/build[^/]*/" "^${source_regex}/tovark-bench\\.csv$"
    "^${source_regex}/incscan-bench\\.csv$"
    "^${source_regex}/incmigrate-bench\\.csv$" "^${source_regex}/fuzz-corpus/")
file(RELATIVE_PATH build_below_source ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
if(build_below_source AND NOT build_below_source MATCHES "^\\.\\./")
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" build_regex
         "${build_below_source}")
  list(APPEND CPACK_SOURCE_IGNORE_FILES "^${source_regex}/${build_regex}/")
endif()

set(manual_pages "")
foreach(program IN LISTS TOVARK_INSTALLED_PROGRAMS)
  list(APPEND manual_pages ${program}.1)
endforeach()

if(WIN32)
  find_program(GROFF groff REQUIRED)
  set(manual_texts "")
  foreach(page IN LISTS manual_pages)
    string(REGEX REPLACE "\\.1$" ".txt" text ${page})
    add_custom_command(
      OUTPUT ${text}
      COMMAND sh -c "\"$0\" -man -t -Tascii -P-cbou \"$1\" | sed 's/$/\\r/' > \"$2\""
              ${GROFF} ${PROJECT_SOURCE_DIR}/man/${page} ${text}
      DEPENDS man/${page}
      VERBATIM)
    list(APPEND manual_texts ${PROJECT_BINARY_DIR}/${text})
  endforeach()
  add_custom_target(manual_text ALL DEPENDS ${manual_texts})
  install(TARGETS ${TOVARK_INSTALLED_PROGRAMS} RUNTIME DESTINATION .)
  install(FILES ${manual_texts} LICENSE DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})

# Debian's machine-readable copyright file, around the licence's own text.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${license}")
set(holders ${CMAKE_MATCH_1})
string(FIND "${license}" "Permission" terms_start)
string(SUBSTRING "${license}" ${terms_start} -1 terms)
string(STRIP "${terms}" terms)
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: TOVARK
Upstream-Contact: ${TOVARK_MAINTAINER}

Files: *
Copyright: ${holders}
License: Expat
 ${terms}
")

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/changelog @ONLY)

# Compressed as Debian wants them: best compression, no name or time stamp.
set(compressed "")
foreach(file IN LISTS manual_pages ITEMS changelog)
  if(file STREQUAL "changelog")
    set(input ${PROJECT_BINARY_DIR}/changelog)
  else()
    set(input ${PROJECT_SOURCE_DIR}/man/${file})
  endif()
  add_custom_command(
    OUTPUT ${file}.gz
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${GZIP} ${input} ${file}.gz
    DEPENDS ${input}
    VERBATIM)
  list(APPEND compressed ${PROJECT_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})

install(TARGETS ${TOVARK_INSTALLED_PROGRAMS}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the packages' and `cmake --install --strip`) also
# drops the compilers' names in .comment, which nothing reads, as Debian's
# packaging tools do.
foreach(program IN LISTS TOVARK_INSTALLED_PROGRAMS)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()
list(TRANSFORM manual_pages PREPEND ${PROJECT_BINARY_DIR}/
     OUTPUT_VARIABLE installed_pages)
list(TRANSFORM installed_pages APPEND .gz)
install(FILES ${installed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Sleuth Kit is loaded only by a reader that meets a disk image, so no
# program names it among the libraries it needs: the package does. Its
# Debian package is named after its run-time name (libtsk.so.19: libtsk19).
if(TOVARK_SLEUTH_KIT_SONAME)
  string(REGEX REPLACE "^lib(.+)\\.so\\.([0-9]+)$" "lib\\1\\2" sleuth_kit_package
                       "${TOVARK_SLEUTH_KIT_SONAME}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${sleuth_kit_package}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_RPM_PACKAGE_REQUIRES "${TOVARK_SLEUTH_KIT_SONAME}()(64bit)")
  else()
    set(CPACK_RPM_PACKAGE_REQUIRES "${TOVARK_SLEUTH_KIT_SONAME}")
  endif()
endif()
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${TOVARK_MAINTAINER}")
# Directories that the system owns; the package owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1)
include(CPack)
