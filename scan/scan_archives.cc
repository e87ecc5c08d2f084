#include "scan/scan_archives.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "archive/reader.h"
#include "platform/transfer.h"
#include "platform/tree.h"

namespace {

// Held in memory up to this size; a larger member goes to an unnamed
// temporary file, to be opened as an archive of its own when it is one.
constexpr std::size_t kHeldMember = 16u << 20;
constexpr std::size_t kPiece = 1u << 20;

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

std::string last_part(const std::string& path) {
  const std::size_t slash = path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void scan_members(ArchiveReader* reader, const std::string& path, int depth,
                  std::uint64_t bound,
                  const std::function<void(const MemberScan&)>& tell);

// Reads the member, then tells it, or its members when it is an archive
// and depth allows.
void scan_member(ArchiveReader* reader, MemberScan& scan, int depth,
                 std::uint64_t bound,
                 const std::function<void(const MemberScan&)>& tell) {
  std::vector<unsigned char> held, piece(kPiece);
  std::FILE* spool = nullptr;
  Scan bytes;
  std::string failure;
  for (;;) {
    const long count = read_member(reader, piece.data(), kPiece, failure);
    if (count < 0 || bytes.size > bound) {
      scan.failed = true;
      scan.detail = count < 0 ? "Unable to read " + scan.path + ": " + failure
                              : scan.path +
                                    " expands more than a thousandfold its "
                                    "archive; not read on";
      if (spool != nullptr) std::fclose(spool);
      return tell(scan);
    }
    if (count == 0) break;
    const std::size_t got = static_cast<std::size_t>(count);
    scan_bytes(bytes, piece.data(), got);
    if (depth >= kArchiveDepth) continue;
    if (spool == nullptr && held.size() + got <= kHeldMember) {
      held.insert(held.end(), piece.begin(), piece.begin() + count);
      continue;
    }
    if (spool == nullptr) {
      spool = std::tmpfile();
      if (spool == nullptr ||
          std::fwrite(held.data(), 1, held.size(), spool) != held.size()) {
        if (spool != nullptr) std::fclose(spool);
        spool = nullptr;
        depth = kArchiveDepth;  // scanned as a plain file
        continue;
      }
      held.clear();
    }
    if (std::fwrite(piece.data(), 1, got, spool) != got) {
      std::fclose(spool);
      spool = nullptr;
      depth = kArchiveDepth;
    }
  }
  if (depth < kArchiveDepth) {
    ArchiveReader* inner = nullptr;
    ArchiveOpen opened = ArchiveOpen::kPlain;
    if (spool != nullptr) {
      if (std::fflush(spool) == 0) {
        const platform::FileHandle file = fileno(spool);
        lseek(file, 0, SEEK_SET);
        opened = open_archive(inner, file, scan.path, failure);
      }
    } else {
      opened = open_archive_bytes(inner, held.data(), held.size(), scan.path,
                                  failure);
    }
    if (opened == ArchiveOpen::kArchive) {
      scan_members(inner, scan.path, depth + 1, bound, tell);
    } else if (opened == ArchiveOpen::kFailed) {
      scan.failed = true;
      scan.detail = failure;
      tell(scan);
    }
    close_archive(inner);
    if (spool != nullptr) std::fclose(spool);
    if (opened != ArchiveOpen::kPlain) return;
  }
  scan.scanned = true;
  scan.facts = finish_scan(bytes);
  tell(scan);
}

void scan_members(ArchiveReader* reader, const std::string& path, int depth,
                  std::uint64_t bound,
                  const std::function<void(const MemberScan&)>& tell) {
  Member member;
  std::string failure;
  MemberStep step = current_member(reader, member, failure);
  for (; step == MemberStep::kMember;
       step = next_member(reader, member, failure)) {
    if (member.kind == MemberKind::kFolder) continue;
    MemberScan scan;
    std::string inner, reason;
    const std::string stored =
        member.single ? single_member_name(last_part(path)) : member.name;
    const bool named = member_path(stored, inner, reason);
    scan.path = joined(path, named ? inner : stored);
    if (!named) {
      scan.failed = true;
      scan.detail = scan.path + ": " + reason;
    } else if (member.kind == MemberKind::kSymbolicLink) {
      scan.detail = "symbolic link, not followed";
    } else if (member.kind == MemberKind::kHardLink) {
      scan.detail = "hard link, not created";
    } else if (member.kind != MemberKind::kFile) {
      scan.detail = "not a regular file, not opened";
    } else if (member.has_size && member.size > bound) {
      scan.failed = true;
      scan.detail =
          scan.path + " expands more than a thousandfold its archive; not read";
    } else if (member.encrypted) {
      scan.failed = true;
      scan.detail = "Unable to read " + scan.path + ": the member is encrypted";
    } else {
      scan_member(reader, scan, depth, bound, tell);
      continue;
    }
    tell(scan);
  }
  if (step == MemberStep::kFailed) {
    MemberScan scan;
    scan.path = path;
    scan.failed = true;
    scan.detail = failure;
    tell(scan);
  }
}

}  // namespace

bool scan_archive(platform::FileHandle file, const std::string& path,
                  const std::function<void(const MemberScan&)>& tell) {
  ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened = open_archive(reader, file, path, failure);
  if (opened == ArchiveOpen::kPlain) {
    close_archive(reader);
    return false;
  }
  if (opened == ArchiveOpen::kFailed) {
    MemberScan scan;
    scan.path = path;
    scan.failed = true;
    scan.detail = failure;
    tell(scan);
  } else {
    // A member of an archive read from a pipe, of no known size, is not
    // bounded: INCSCAN holds no more than a member's first 16 MiB and
    // writes nothing but to its temporary file.
    platform::FileStatus status;
    const bool sized = platform::status_of_file(file, status) &&
                       status.kind == platform::FileKind::kRegular;
    scan_members(
        reader, path, 1,
        sized ? kMostExpansion * status.size + (1u << 20) : ~std::uint64_t(0),
        tell);
  }
  close_archive(reader);
  return true;
}
