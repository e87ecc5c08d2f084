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
# Build trees, git's files and what the benchmark and fuzzing leave behind.
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_regex
       "${PROJECT_SOURCE_DIR}")
string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" binary_regex
       "${PROJECT_BINARY_DIR}")
set(CPACK_SOURCE_IGNORE_FILES "^${source_regex}/\\\\.git(/|$)"
    "^${source_regex}/build[^/]*/" "^${binary_regex}/"
    "^${source_regex}/tovark-bench\\\\.csv$"
    "^${source_regex}/incscan-bench\\\\.csv$"
    "^${source_regex}/incmigrate-bench\\\\.csv$" "^${source_regex}/fuzz-corpus/")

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
    COMMAND ${GZIP} -9nc ${input} > ${file}.gz
    DEPENDS ${input})
  list(APPEND compressed ${PROJECT_BINARY_DIR}/${file}.gz)
endforeach()
add_custom_target(compressed_documents ALL DEPENDS ${compressed})

install(TARGETS ${TOVARK_INSTALLED_PROGRAMS}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${TOVARK_MAINTAINER}")
# Directories that the system owns; the package owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1)
include(CPack)
