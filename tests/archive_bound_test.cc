// A decompression bomb against the bound of its archive: a zip whose
// entries overlap one compressed block, each member under the bound but
// all of them together far past it, made here byte by byte. INCMIGRATE and
// INCSCAN end it as one failure line, keep what came before, never write
// past the bound, go on where --expansion allows more, and refuse a value
// of --expansion that is no count.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/incmigrate.h"
#include "tests/support/incscan.h"

namespace {

std::string le16(unsigned value) {
  return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

std::string le32(std::uint32_t value) {
  return le16(value & 0xffff) + le16(value >> 16);
}

// The zip format's CRC-32 (reflected, polynomial 0xEDB88320).
std::uint32_t crc32_of(const std::string& bytes) {
  static std::uint32_t table[256];
  if (table[1] == 0) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit)
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
  std::uint32_t crc = 0xffffffffu;
  for (const char byte : bytes)
    crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

// Deflate's last block, of its fixed codes, giving zeros and then tail: a
// literal zero, copies of 258 bytes from one back, and literals for the
// rest.
std::string deflated(std::size_t zeros, const std::string& tail) {
  std::string out;
  unsigned pending = 0, used = 0;
  const auto bits = [&](unsigned value, unsigned width) {  // least first
    for (unsigned n = 0; n < width; ++n) {
      pending |= ((value >> n) & 1u) << used;
      if (++used == 8) {
        out += static_cast<char>(pending);
        pending = used = 0;
      }
    }
  };
  const auto code = [&](unsigned value, unsigned width) {  // most first
    for (unsigned n = width; n-- > 0;)
      bits(value >> n, 1);
  };
  bits(1, 1);     // the last block
  bits(1, 2);     // of fixed codes
  code(0x30, 8);  // a literal zero
  std::size_t left = zeros - 1;
  for (; left >= 258; left -= 258) {
    code(0xc5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (; left > 0; --left)
    code(0x30, 8);
  for (const char byte : tail) {
    const unsigned value = static_cast<unsigned char>(byte);
    if (value < 144) {
      code(0x30 + value, 8);
    } else {
      code(0x190 + value - 144, 9);
    }
  }
  code(0, 7);  // the end of the block
  if (used > 0) out += static_cast<char>(pending);
  return out;
}

std::string member_name(std::size_t n) {
  return "m" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".INC";
}

// A record of the current layout, of no lead, blocks or word, whose data
// of this length follows it.
std::string record_head(std::size_t length) {
  return std::string(38, '\0') + le16(static_cast<unsigned>(length));
}

struct Bomb {
  std::string zip;
  std::vector<std::string> contents;  // what each member gives
};

// A zip of count members whose entries overlap: the data of each begins
// with a stored block that quotes the local header of the next member,
// and so on into the one deflated block that ends them all. Each member's
// bytes are records of the current layout alone: a record that holds the
// next local header, then records of zeros, then one whose fields are all
// 0xff but its length of 0, where versions 1 and 2, at whatever record
// they reach it, find a length past the end.
Bomb overlapping_zip(std::size_t count, std::size_t zeros) {
  Bomb bomb;
  bomb.contents.resize(count);
  std::vector<std::string> heads(count), data(count);
  const std::string last = std::string(38, '\xff') + le16(0);
  const std::string kernel = deflated(zeros, last);
  std::size_t after = 0;  // the bytes from the next local header on
  for (std::size_t n = count; n-- > 0;) {
    if (n + 1 == count) {
      data[n] = kernel;
      bomb.contents[n] = std::string(zeros, '\0') + last;
    } else {
      const std::string record = record_head(heads[n + 1].size());
      const std::size_t quoted = record.size() + heads[n + 1].size();
      data[n] = std::string(1, '\0') + le16(static_cast<unsigned>(quoted)) +
                le16(static_cast<unsigned>(quoted) ^ 0xffff) + record;
      bomb.contents[n] = record + heads[n + 1] + bomb.contents[n + 1];
    }
    const std::size_t packed = data[n].size() + after;
    heads[n] = le32(0x04034b50) + le16(20) + le16(0) + le16(8) + le16(0) +
               le16(0x21) + le32(crc32_of(bomb.contents[n])) +
               le32(static_cast<std::uint32_t>(packed)) +
               le32(static_cast<std::uint32_t>(bomb.contents[n].size())) +
               le16(static_cast<unsigned>(member_name(n).size())) + le16(0) +
               member_name(n);
    after += heads[n].size() + data[n].size();
  }
  std::string directory;
  for (std::size_t n = 0; n < count; ++n) {
    // The entry repeats the local header's fields, at its offset.
    directory += le32(0x02014b50) + le16(0x0314) + heads[n].substr(4, 26) +
                 le16(0) + le16(0) + le16(0) + le32(0100644u << 16) +
                 le32(static_cast<std::uint32_t>(bomb.zip.size())) +
                 member_name(n);
    bomb.zip += heads[n] + data[n];
  }
  bomb.zip += directory + le32(0x06054b50) + le16(0) + le16(0) +
              le16(static_cast<unsigned>(count)) +
              le16(static_cast<unsigned>(count)) +
              le32(static_cast<std::uint32_t>(directory.size())) +
              le32(static_cast<std::uint32_t>(bomb.zip.size())) + le16(0);
  return bomb;
}

std::uint64_t bound_of(std::size_t archive_size, std::uint64_t expansion) {
  return expansion * archive_size + (1u << 20);
}

// How many members come whole before the one that passes the bound.
std::size_t members_within(const Bomb& bomb, std::uint64_t bound) {
  std::uint64_t given = 0;
  for (std::size_t n = 0; n < bomb.contents.size(); ++n) {
    given += bomb.contents[n].size();
    if (given > bound) return n;
  }
  return bomb.contents.size();
}

std::uint64_t bytes_below(const fs::path& folder) {
  std::uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// The tree below folder is expected: the same paths, each of the same
// bytes, told briefly where they are not.
void expect_tree(const fs::path& folder, const Tree& expected) {
  const Tree written = read_tree(folder);
  std::vector<std::string> paths, expected_paths;
  for (const auto& file : written)
    paths.push_back(file.first);
  for (const auto& file : expected)
    expected_paths.push_back(file.first);
  EXPECT_EQ(paths, expected_paths);
  for (const auto& [path, bytes] : expected) {
    const auto found = written.find(path);
    if (found != written.end()) {
      EXPECT_TRUE(same_bytes(found->second, bytes)) << path;
    }
  }
}

std::string passed_line(const std::string& who, const std::string& archive,
                        std::size_t member, std::uint64_t expansion = 1000) {
  return who + ": " + archive + "/" + member_name(member) +
         ": the members of " + archive + " together expand more than " +
         std::to_string(expansion) +
         "-fold the archive; not written, nor any member after it" TOVARK_EOL;
}

class ArchiveBound : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "src");
    write_bytes(dir_ / "src/bomb.zip", bomb_.zip);
    write_bytes(dir_ / "src/good.INC", good_);
    options_.working_directory = dir_.path().string();
  }

  RunResult migrate(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(),
                     {"--archives", "--no-progress", "-j", "4", "src", "out"});
    return run_incmigrate(arguments, options_);
  }

  TempDir dir_;
  // Members of a mebibyte of zeros and the records before them.
  const Bomb bomb_ = overlapping_zip(30, 26214 * 40);
  const std::string good_ = model::old_file_of(1, {3, 0, 70});
  RunOptions options_;
};

// The default bound ends the zip at the member that would pass it: one
// line names it, the archive and the bound; the members before it are
// whole and in the manifest, none after it is, and TARGET holds no more
// than the bound. The file after the archive is converted all the same.
// The same command again ends at the same member, its outputs kept, as an
// output kept counts as read; a higher bound goes on to the end, and its
// record keeps the next run from reading the archive at all.
TEST_F(ArchiveBound, OverlappingZipEndsAtTheBoundOfItsArchive) {
  const std::uint64_t bound = bound_of(bomb_.zip.size(), 1000);
  const std::size_t within = members_within(bomb_, bound);
  // The fixture is a bomb: several members fit, many more do not.
  ASSERT_GE(within, 3u);
  ASSERT_LE(within + 10, bomb_.contents.size());
  Tree expected = {{"good.INC", model::expected_conversion(good_, 1)}};
  for (std::size_t n = 0; n < within; ++n)
    expected["bomb.zip/" + member_name(n)] = bomb_.contents[n];
  const std::string line = passed_line("INCMIGRATE", "src/bomb.zip", within);

  for (const char* run : {"first", "again"}) {
    SCOPED_TRACE(run);
    const RunResult result = migrate({});
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_EQ(result.err.rfind(line, 0), 0u) << result.err;
    EXPECT_EQ(result.err.find("expand", line.size()), std::string::npos)
        << result.err;
    expect_tree(dir_ / "out", expected);
    EXPECT_LE(bytes_below(dir_ / "out/bomb.zip"), bound);
    EXPECT_FALSE(holds_temporaries(dir_ / "out"));
    const auto manifest =
        manifest_by_path(read_bytes(dir_ / "out/.incmigrate/manifest.jsonl"));
    EXPECT_EQ(manifest.size(), within + 2);
    for (std::size_t n = 0; n <= within; ++n) {
      const std::string path = "bomb.zip/" + member_name(n);
      ASSERT_EQ(manifest.count(path), 1u) << path;
      const nlohmann::json object = nlohmann::json::parse(manifest.at(path));
      if (n < within) {
        EXPECT_EQ(object["sha256"], sha256_of(bomb_.contents[n])) << path;
      } else {
        EXPECT_EQ(object["action"], "failed") << path;
      }
    }
  }

  const RunResult raised = migrate({"--expansion", "100000"});
  EXPECT_EQ(raised.exit_status, 0) << raised.err;
  EXPECT_EQ(raised.err.find("expand"), std::string::npos) << raised.err;
  for (std::size_t n = 0; n < bomb_.contents.size(); ++n)
    expected["bomb.zip/" + member_name(n)] = bomb_.contents[n];
  expect_tree(dir_ / "out", expected);
  EXPECT_FALSE(holds_temporaries(dir_ / "out"));

  const RunResult after = migrate({});
  EXPECT_EQ(after.exit_status, 0) << after.err;
  EXPECT_EQ(after.err.rfind("INCMIGRATE: 0 converted (0 version 1, 0 version "
                            "2), 0 copied, " +
                                std::to_string(bomb_.contents.size() + 1) +
                                " up to date, 0 skipped, 0 failed;",
                            0),
            0u)
      << after.err;
  expect_tree(dir_ / "out", expected);
}

// INCSCAN reads the members through the same walk: their lines up to the
// bound, then the one failure line on standard error, of the bound in
// force, and status 2; with a bound high enough every member's line.
TEST_F(ArchiveBound, IncscanTellsOfTheMembersUpToTheBound) {
  std::vector<std::string> told;
  for (std::size_t n = 0; n < bomb_.contents.size(); ++n) {
    // Its record of each header after its own, of zeros, and the last.
    const std::size_t records = bomb_.contents.size() - 1 - n + 26214 + 1;
    told.push_back("src/bomb.zip/" + member_name(n) + ": current, " +
                   std::to_string(records) +
                   " records, new_block not zero in at least one record");
  }
  for (const std::uint64_t expansion : {1000u, 1700u, 100000u}) {
    SCOPED_TRACE(expansion);
    const std::size_t within =
        members_within(bomb_, bound_of(bomb_.zip.size(), expansion));
    const bool all = within == bomb_.contents.size();
    std::vector<std::string> arguments = {"--archives", "src/bomb.zip"};
    if (expansion != 1000) {
      arguments.insert(arguments.begin(),
                       "--expansion=" + std::to_string(expansion));
    }
    const RunResult result = run_incscan(arguments, options_);
    EXPECT_EQ(result.exit_status, all ? 0 : 2) << result.err;
    EXPECT_EQ(
        result.out,
        lines(std::vector<std::string>(
            told.begin(), told.begin() + static_cast<std::ptrdiff_t>(within))));
    EXPECT_EQ(
        result.err,
        all ? "" : passed_line("INCSCAN", "src/bomb.zip", within, expansion));
  }
}

// --expansion takes a count from 1 to 1000000000, in both programs, and
// nothing else: no sign, fraction, exponent, blank or wrap-around.
TEST(ExpansionOption, RefusesWhatIsNoCount) {
  const std::string problem =
      "--expansion takes how many times its archive's size the members of an "
      "archive may give, from 1 to 1000000000, not ";
  for (const std::string value :
       {"0", "-5", "x", "1.5", "1e3", " 4", "4 ", "+4", "1000000001",
        "18446744073709551617", "99999999999999999999999", ""}) {
    SCOPED_TRACE(value);
    const std::string shown = value.empty() ? "an empty value" : value;
    const RunResult migrate =
        run_incmigrate({"--expansion", value, "--archives", "a", "b"});
    EXPECT_EQ(migrate.exit_status, 2);
    EXPECT_EQ(migrate.out, "");
    EXPECT_EQ(migrate.err, "INCMIGRATE: " + problem + shown +
                               TOVARK_EOL
                               "Usage: INCMIGRATE [OPTIONS] SOURCE "
                               "TARGET" TOVARK_EOL);
    const RunResult scan =
        run_incscan({"--archives", "--expansion", value, "a"});
    EXPECT_EQ(scan.exit_status, 2);
    EXPECT_EQ(scan.out, "");
    EXPECT_EQ(scan.err, "INCSCAN: " + problem + shown + TOVARK_EOL +
                            std::string(kIncscanUsage));
  }
  const struct {
    bool incscan;
    std::vector<std::string> arguments;
    std::string problem;
  } refused[] = {
      {true, {"--expansion", "5", "a"}, "--expansion needs --archives"},
      {true, {"--archives", "--expansion"}, "--expansion takes N"},
      {false,
       {"--verify", "--expansion", "5", "a", "b"},
       "--verify does not take --expansion"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.problem);
    const RunResult result =
        c.incscan ? run_incscan(c.arguments) : run_incmigrate(c.arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.err.rfind((c.incscan ? "INCSCAN: " : "INCMIGRATE: ") +
                                   c.problem + TOVARK_EOL,
                               0),
              0u)
        << result.err;
  }
}

}  // namespace
