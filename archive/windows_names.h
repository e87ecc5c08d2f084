// Which names Windows cannot give a file, whatever the file system: those
// it takes for a device (CON, aux.INC), drops the end of (a trailing dot
// or blank), or parses (':' names a stream of a file, '*' and '?' match,
// '\\' parts folders).
// Windows builds refuse such archive members instead of writing them.
#ifndef TOVARK_ARCHIVE_WINDOWS_NAMES_H_
#define TOVARK_ARCHIVE_WINDOWS_NAMES_H_

#include <string>

// Whether Windows can hold name, one part of a path in UTF-8, as a file's
// or folder's name; false, with reason, when it cannot.
bool windows_holds(const std::string& name, std::string& reason);

#endif  // TOVARK_ARCHIVE_WINDOWS_NAMES_H_
