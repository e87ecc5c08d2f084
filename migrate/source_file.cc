/*
 * Finds whether SOURCE leads to a regular file and, if so, splits its path into the folder to open
 * and the name within it. Outside Windows a link is followed before the split, so both parts are
 * those of the real file.
 */
#include "migrate/source_file.h"

#include <stdlib.h>

#include "migrate/folders.h"
#include "platform/tree.h"

std::string followed_source(const std::string& source) {
#ifndef _WIN32
  platform::FileStatus status;
  if (platform::status_of_path(source.c_str(), status) &&
      status.kind == platform::FileKind::kSymbolicLink) {
    // realpath allocates the text, which is freed once copied. When it fails, the link's own path
    // is returned, and source_is_file finds no regular file there.
    char* real = realpath(source.c_str(), nullptr);
    if (real != nullptr) {
      const std::string resolved = real;
      free(real);
      return resolved;
    }
  }
#endif
  return source;
}

bool source_is_file(const std::string& source) {
  platform::FileStatus status;
  return platform::status_of_path(followed_source(source).c_str(), status) &&
         status.kind == platform::FileKind::kRegular;
}

bool archive_source_job(const std::string& given, FileJob& job) {
  const std::string source = followed_source(given);
  if (!source_is_file(source)) return false;
  const std::size_t slash = source.find_last_of(platform::kPathSeparators);
  // a.zip gives ".", /a.zip gives "/", and /d/a.zip gives "/d".
  std::string folder = slash == std::string::npos ? "."
                       : slash == 0               ? "/"
                                                  : source.substr(0, slash);
#ifdef _WIN32
  if (slash == 2 && source[1] == ':') folder = source.substr(0, 3);  // "C:\\"
#endif
  job = FileJob();
  job.name = slash == std::string::npos ? source : source.substr(slash + 1);
  job.source_folder = open_top_folder(folder);
  if (job.source_folder == nullptr) return false;
  return platform::status_in(job.source_folder->handle, job.name.c_str(),
                             job.status) &&
         job.status.kind == platform::FileKind::kRegular;
}
