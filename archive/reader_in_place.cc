// Archives read in the program's own process, unbounded: on Windows, whose
// processes start no copy of themselves, and in a build without libarchive,
// which reads none.
#include "archive/reader.h"
#include "archive/reader_in_process.h"
#include "archive/signatures.h"

// Completes the type that reader.h only declares, as an owner of the in-process reader, which has
// the same name in another namespace.
struct ArchiveReader {
  in_process::ArchiveReader* reader = nullptr;
};

// No process is started here, so the bounds, the count and the source are ignored.
void start_archive_readers(const ReaderBounds&, unsigned, const std::string&) {}

namespace {

// The wrapper follows inner, not opened: the in-process open can leave a reader behind on kPlain
// or kFailed too, so the caller must close whatever it gets, whatever the outcome.
ArchiveOpen made(ArchiveReader*& reader, in_process::ArchiveReader* inner,
                 ArchiveOpen opened) {
  reader = inner == nullptr ? nullptr : new ArchiveReader{inner};
  return opened;
}

}  // namespace

ArchiveOpen open_archive(ArchiveReader*& reader, platform::FileHandle file,
                         const std::string& path, std::string& failure,
                         ArchiveFormats formats) {
  in_process::ArchiveReader* inner = nullptr;
  // Without a signature the in-process open is skipped: reader is null, nothing is allocated and
  // failure is left as it was.
  if (!file_shows_signature(file, formats)) {
    reader = nullptr;
    return ArchiveOpen::kPlain;
  }
  const ArchiveOpen opened =
      in_process::open_archive(inner, file, path, failure, formats);
  return made(reader, inner, opened);
}

ArchiveOpen open_archive_bytes(ArchiveReader*& reader,
                               const unsigned char* bytes, std::size_t size,
                               const std::string& path, std::string& failure) {
  in_process::ArchiveReader* inner = nullptr;
  // This call takes no formats, so all are looked for, matching the in-process open of bytes,
  // which tries them all.
  if (!bytes_show_signature(bytes, size, ArchiveFormats::kAll)) {
    reader = nullptr;
    return ArchiveOpen::kPlain;
  }
  const ArchiveOpen opened =
      in_process::open_archive_bytes(inner, bytes, size, path, failure);
  return made(reader, inner, opened);
}

void close_archive(ArchiveReader* reader) {
  if (reader == nullptr) return;
  // The inner reader goes first, since the wrapper holds the pointer to it.
  in_process::close_archive(reader->reader);
  delete reader;
}

MemberStep current_member(ArchiveReader* reader, Member& member,
                          std::string& failure) {
  // The wrapper is used unchecked, here and in the two functions below, so reader must not be
  // null, as it is after a file without a signature.
  return in_process::current_member(reader->reader, member, failure);
}

MemberStep next_member(ArchiveReader* reader, Member& member,
                       std::string& failure) {
  return in_process::next_member(reader->reader, member, failure);
}

long read_member(ArchiveReader* reader, unsigned char* buffer, std::size_t size,
                 std::string& failure) {
  return in_process::read_member(reader->reader, buffer, size, failure);
}
