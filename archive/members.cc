#include "archive/members.h"

std::uint64_t member_bound(bool sized, std::uint64_t archive_size) {
  return sized ? kMostExpansion * archive_size + (1u << 20) : ~std::uint64_t(0);
}

MemberFate member_fate(const Member& member, bool named,
                       const std::string& reason, const std::string& shown,
                       std::uint64_t bound, std::string& detail) {
  detail.clear();
  if (member.kind == MemberKind::kFolder && !member.folder_with_data) {
    return MemberFate::kFolder;
  }
  if (!named) {
    detail = shown + ": " + reason;
    return MemberFate::kFailed;
  }
  switch (member.kind) {
    case MemberKind::kFolder:
      detail = shown +
               ": the member is named as a folder but holds data; not written";
      return MemberFate::kFailed;
    case MemberKind::kSymbolicLink:
      detail = "symbolic link, not followed";
      return MemberFate::kSkipped;
    case MemberKind::kHardLink:
      detail = "hard link, not created";
      return MemberFate::kSkipped;
    case MemberKind::kOther:
      detail = "not a regular file, not opened";
      return MemberFate::kSkipped;
    case MemberKind::kFile:
      break;
  }
  // A sparse member of a terabyte says so before it is read.
  if (member.has_size && member.size > bound) {
    detail = member_unbounded(shown);
    return MemberFate::kFailed;
  }
  if (member.encrypted) {
    detail = member_unreadable(shown, "the member is encrypted");
    return MemberFate::kFailed;
  }
  return MemberFate::kRead;
}

std::string member_unreadable(const std::string& shown,
                              const std::string& failure) {
  return "Unable to read " + shown + ": " + failure;
}

std::string member_unbounded(const std::string& shown) {
  return shown + " expands more than a thousandfold its archive; not written";
}

std::string member_short(const std::string& shown, std::uint64_t got,
                         std::uint64_t size) {
  return member_unreadable(shown, "the archive holds " + std::to_string(got) +
                                      " of its " + std::to_string(size) +
                                      " bytes");
}
