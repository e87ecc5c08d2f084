// The member walk on archives made here in memory: the order and the
// levels of what it gives, the depth rule, repeated names, the words of
// each member's fate, a member past kHeldMember held, spooled or only
// passed on, its bytes whole in each way, and the bound of all the
// members together.
#include "archive/members.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Made {
  const char* name;
  std::string data;
  unsigned type = AE_IFREG;
};

// A tar of the members, in memory.
std::string tar_of(const std::vector<Made>& members) {
  std::vector<char> buffer(64u << 20);
  std::size_t used = 0;
  struct archive* out = archive_write_new();
  archive_write_set_format_pax_restricted(out);
  archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
  for (const Made& made : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, made.name);
    archive_entry_set_filetype(entry, made.type);
    archive_entry_set_perm(entry, 0644);
    if (made.type == AE_IFLNK) archive_entry_set_symlink(entry, "elsewhere");
    archive_entry_set_size(entry, static_cast<la_int64_t>(made.data.size()));
    archive_write_header(out, entry);
    archive_write_data(out, made.data.data(), made.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
  return std::string(buffer.data(), used);
}

// A zip of empty members stored under the names, written here byte by
// byte, as libarchive's writer takes no name with a NUL in it.
std::string zip_of(const std::vector<std::string>& names) {
  const auto number = [](std::string& to, std::size_t value, int bytes) {
    // Little-endian, and zeros past the value's own eight bytes.
    for (int i = 0; i < bytes; ++i)
      to += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xff : 0);
  };
  std::string local, central;
  for (const std::string& name : names) {
    const std::size_t offset = local.size();
    local += "PK\3\4";
    number(local, 20, 2);  // the version needed
    number(local, 0, 20);  // flags, method, time, date, CRC, sizes
    number(local, name.size(), 2);
    number(local, 0, 2);
    local += name;
    central += "PK\1\2";
    number(central, 20, 2);  // the version made by
    number(central, 20, 2);
    number(central, 0, 20);
    number(central, name.size(), 2);
    number(central, 0, 12);  // extra, comment, disk, attributes
    number(central, offset, 4);
    central += name;
  }
  std::string end = "PK\5\6";
  number(end, 0, 4);
  number(end, names.size(), 2);
  number(end, names.size(), 2);
  number(end, central.size(), 4);
  number(end, local.size(), 4);
  number(end, 0, 2);
  return local + central + end;
}

// A gzip of data, which holds no size of what it gives.
std::string gzip_of(const std::string& data) {
  std::vector<char> buffer(1u << 20);
  std::size_t used = 0;
  struct archive* out = archive_write_new();
  archive_write_set_format_raw(out);
  archive_write_add_filter_gzip(out);
  archive_write_open_memory(out, buffer.data(), buffer.size(), &used);
  struct archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "z");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_write_header(out, entry);
  archive_write_data(out, data.data(), data.size());
  archive_entry_free(entry);
  archive_write_close(out);
  archive_write_free(out);
  return std::string(buffer.data(), used);
}

// Each step of a walk of the archive as a line: a member's level, path
// and fate (read ones with what was read, "archive" for one opened), and
// the damage said.
std::string walk_of(const std::string& archive, Keep keep,
                    std::uint64_t bound = ~std::uint64_t(0)) {
  ArchiveReader* reader = nullptr;
  std::string failure, lines;
  if (open_archive_bytes(
          reader, reinterpret_cast<const unsigned char*>(archive.data()),
          archive.size(), "A", failure) != ArchiveOpen::kArchive) {
    close_archive(reader);
    return "no archive: " + failure;
  }
  MemberWalk walk;
  WalkedMember walked;
  start_walk(walk, reader, "A", "A", bound, kDefaultExpansion);
  std::string passed;
  const auto take = [&](const unsigned char* piece, std::size_t size) {
    passed.append(reinterpret_cast<const char*>(piece), size);
    return true;
  };
  for (;;) {
    const WalkStep step = next_walked(walk, walked);
    if (step == WalkStep::kEnd) break;
    lines += std::to_string(walked.level) + " " + walked.path + ": ";
    if (step == WalkStep::kDamage) {
      lines += "damage " + walked.detail + "\n";
      continue;
    }
    if (walked.repeated) lines += "again, ";
    if (walked.fate != MemberFate::kRead || walked.repeated) {
      lines += walked.fate == MemberFate::kFolder ? std::string("folder")
                                                  : walked.detail;
      lines += "\n";
      continue;
    }
    passed.clear();
    FILE* spool = nullptr;
    BytesStep read = read_walked(walk, walked, keep, take);
    if (read == BytesStep::kSpool) {
      spool = tmpfile();
      walk.bytes.spool = fileno(spool);
      lines += "spooled, ";
      read = read_walked(walk, walked, keep, take);
    }
    std::string kept =
        std::string(walk.bytes.held.begin(), walk.bytes.held.end());
    if (spool != nullptr) {
      fflush(spool);
      rewind(spool);
      char piece[65536];
      std::size_t count;
      while ((count = fread(piece, 1, sizeof piece, spool)) > 0)
        kept.append(piece, count);
    }
    const bool whole = walk.bytes.whole && kept == passed;
    if (read != BytesStep::kRead) {
      lines += walk.bytes.detail + "\n";
    } else if (walk.bytes.whole && opens_below(walked) && spool == nullptr &&
               open_walked(walk, walked, platform::kNoFile, failure) ==
                   ArchiveOpen::kArchive) {
      lines += "archive\n";
    } else {
      lines += std::to_string(passed.size()) + " bytes" +
               (whole              ? ", whole"
                : walk.bytes.whole ? ", not as read"
                                   : "") +
               "\n";
    }
    if (spool != nullptr) fclose(spool);
  }
  end_walk(walk);
  close_archive(reader);
  return lines;
}

TEST(MemberWalk, GivesEachMemberOnceInOrderToTheDepthRule) {
  const std::string deepest = tar_of({{"x.INC", "x"}});
  const std::string inner =
      tar_of({{"in.INC", "inner"}, {"deeper.tar", deepest}});
  const std::string archive = tar_of({{"a.INC", "abc"},
                                      {"d/", "", AE_IFDIR},
                                      {"d/i.tar", inner},
                                      {"link", "", AE_IFLNK},
                                      {"../up.INC", "u"},
                                      {"a.INC", "again"},
                                      {"z.INC", ""}});
  EXPECT_EQ(walk_of(archive, Keep::kHold),
            "0 A/a.INC: 3 bytes, whole\n"
            "0 A/d: folder\n"
            "0 A/d/i.tar: archive\n"
            "1 A/d/i.tar/in.INC: 5 bytes, whole\n"
            "1 A/d/i.tar/deeper.tar: " +
                std::to_string(deepest.size()) +
                " bytes, whole\n"
                "0 A/link: symbolic link, not followed\n"
                "0 A/../up.INC: A/../up.INC: the member's name climbs out "
                "with '..'; not written\n"
                "0 A/a.INC: again, \n"
                "0 A/z.INC: 0 bytes, whole\n");
}

TEST(MemberWalk, MemberPastWhatIsHeldIsSpooledOrPassedOn) {
  std::string big(kHeldMember + 3, 'b');
  big[kHeldMember] = 'e';
  const std::string archive = tar_of({{"big", big}, {"after.INC", "a"}});
  const std::string size = std::to_string(big.size());
  const struct {
    Keep keep;
    std::string lines;
  } cases[] = {
      {Keep::kHoldOrSpool, "0 A/big: spooled, " + size +
                               " bytes, whole\n0 A/after.INC: 1 bytes, "
                               "whole\n"},
      {Keep::kHold,
       "0 A/big: " + size + " bytes\n0 A/after.INC: 1 bytes, whole\n"},
      {Keep::kPassOn, "0 A/big: " + size + " bytes\n0 A/after.INC: 1 bytes\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(walk_of(archive, c.keep), c.lines);
}

// A zip member whose name libarchive cannot give is named from its local
// header, whose bytes may hold a NUL: a name cut short there would have
// two members written at the one path "A/", neither of them repeated. Its
// message spells the NUL.
TEST(MemberWalk, ZipNameHoldingANulIsRefused) {
  const std::string cut("\0a.INC", 6), other("\0b.INC", 6);
  EXPECT_EQ(walk_of(zip_of({cut, other, "c.INC"}), Keep::kHold),
            "0 A/" + cut +
                ": 'A/'$'\\000''a.INC': the member's name holds a "
                "NUL byte; not written\n"
                "0 A/" +
                other +
                ": 'A/'$'\\000''b.INC': the member's name holds a "
                "NUL byte; not written\n"
                "0 A/c.INC: 0 bytes, whole\n");
}

// The members together give at most the bound, those of an archive among
// them too: the member that would pass it fails, by its header's size or
// as it is read, and the walk ends there. One whose header alone passes
// it is not read, and costs nothing of it.
TEST(MemberWalk, MembersTogetherStopAtTheBound) {
  const std::string four(4, 'x');
  const std::string gzip = gzip_of(std::string(100, '\0'));
  const std::string passed =
      ": the members of A together expand more than 1000-fold the archive; "
      "not written, nor any member after it\n";
  const struct {
    std::vector<Made> members;
    std::uint64_t bound;
    std::string lines;
  } cases[] = {
      {{{"a", four}, {"b", four}, {"c", four}},
       12,
       "0 A/a: 4 bytes, whole\n0 A/b: 4 bytes, whole\n0 A/c: 4 bytes, "
       "whole\n"},
      {{{"a", four}, {"b", four}, {"c", four}, {"d", four}},
       11,
       "0 A/a: 4 bytes, whole\n0 A/b: 4 bytes, whole\n0 A/c: A/c" + passed},
      {{{"a", four}, {"big", std::string(20, 'x')}, {"b", four}, {"c", four}},
       10,
       "0 A/a: 4 bytes, whole\n0 A/big: A/big expands more than 1000-fold "
       "its archive; not written\n0 A/b: 4 bytes, whole\n0 A/c: A/c" +
           passed},
      {{{"a", four}, {"z.gz", gzip}, {"after", four}},
       4 + gzip.size() + 99,
       "0 A/a: 4 bytes, whole\n0 A/z.gz: archive\n1 A/z.gz/z: A/z.gz/z" +
           passed},
      {{{"a", four}, {"z.gz", gzip}, {"after", four}},
       4 + gzip.size() + 100 + 4,
       "0 A/a: 4 bytes, whole\n0 A/z.gz: archive\n1 A/z.gz/z: 100 bytes, "
       "whole\n0 A/after: 4 bytes, whole\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bound);
    EXPECT_EQ(walk_of(tar_of(c.members), Keep::kHold, c.bound), c.lines);
  }
}

}  // namespace
