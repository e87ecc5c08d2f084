// libarchive itself, in the process that calls it: what the reader
// process runs on the archive it is handed, and what reader.h is on a
// system where no such process is started. The functions are those of
// reader.h, on a reader of this process's own.
#ifndef TOVARK_ARCHIVE_READER_IN_PROCESS_H_
#define TOVARK_ARCHIVE_READER_IN_PROCESS_H_

#include <cstddef>
#include <string>

#include "archive/reader.h"

namespace in_process {

struct ArchiveReader;

ArchiveOpen open_archive(ArchiveReader*& reader, platform::FileHandle file,
                         const std::string& path, std::string& failure,
                         ArchiveFormats formats = ArchiveFormats::kAll);
ArchiveOpen open_archive_bytes(ArchiveReader*& reader,
                               const unsigned char* bytes, std::size_t size,
                               const std::string& path, std::string& failure);
void close_archive(ArchiveReader* reader);
MemberStep current_member(ArchiveReader* reader, Member& member,
                          std::string& failure);
MemberStep next_member(ArchiveReader* reader, Member& member,
                       std::string& failure);
long read_member(ArchiveReader* reader, unsigned char* buffer, std::size_t size,
                 std::string& failure);

// Loads what reading needs on first use (its locale), for a process that
// can open no file later.
void prepare_reading();

}  // namespace in_process

#endif  // TOVARK_ARCHIVE_READER_IN_PROCESS_H_
