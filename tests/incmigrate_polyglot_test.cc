// Files that are an INC file and an archive at once, each made here byte by
// byte: with --archives they are converted as INC and say that they also
// read as an archive, in INCMIGRATE's line and manifest and in INCSCAN's
// line, and --open-as-archive opens them as the archive instead, in a run
// and in the runs after it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive/left_shut.h"
#include "tests/support/incmigrate.h"
#include "tests/support/incscan.h"

namespace {

std::string little(std::uint32_t value, int bytes) {
  std::string text;
  for (int i = 0; i < bytes; ++i)
    text += static_cast<char>((value >> (8 * i)) & 0xff);
  return text;
}

std::uint32_t crc32_of(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A version 1 INC file of one record, size bytes in all.
std::string inc_of_size(std::size_t size) {
  return model::old_file_of(1, {size - 6});
}

std::string padded(std::string bytes, std::size_t block) {
  bytes.resize((bytes.size() + block - 1) / block * block, '\0');
  return bytes;
}

// A ustar header whose name's fifth and sixth bytes are the length of the
// one version 1 record the file is, up to its zeros: the tar's end, and
// records of no data, six zeros each, to the end of its last block.
std::string tar_polyglot(const std::string& member) {
  for (char fifth = 'a'; fifth <= 'z'; ++fifth) {
    const std::string name = std::string("abcd") + fifth + "y.INC";
    const std::size_t record_end =
        6 + (std::size_t{static_cast<unsigned char>(name[4])} |
             std::size_t{static_cast<unsigned char>(name[5])} << 8);
    const std::size_t size = (record_end + 511) / 512 * 512;
    if ((size - record_end) % 6 != 0) continue;
    std::string header(512, '\0');
    header.replace(0, name.size(), name);
    header.replace(100, 8, std::string("0000644\0", 8));
    header.replace(108, 8, std::string("0000000\0", 8));
    header.replace(116, 8, std::string("0000000\0", 8));
    char field[16];
    std::snprintf(field, sizeof field, "%011lo",
                  static_cast<unsigned long>(member.size()));
    header.replace(124, 12, std::string(field, 12));
    header.replace(136, 12, std::string("14000000000\0", 12));
    header[156] = '0';
    header.replace(257, 8,
                   std::string("ustar\0"
                               "00",
                               8));
    header.replace(148, 8, std::string(8, ' '));
    unsigned long sum = 0;
    for (const char c : header)
      sum += static_cast<unsigned char>(c);
    std::snprintf(field, sizeof field, "%06lo", sum);
    header.replace(148, 8, std::string(field, 6) + std::string("\0 ", 2));
    std::string file = header + padded(member, 512);
    file.resize(size, '\0');
    return file;
  }
  return "";
}

// A zip of one member stored, after a version 1 record's header whose
// data it is: zips are read from their end.
std::string zip_polyglot(const std::string& member) {
  const std::string name = "m.INC";
  const std::string sizes =
      little(crc32_of(member), 4) +
      little(static_cast<std::uint32_t>(member.size()), 4) +
      little(static_cast<std::uint32_t>(member.size()), 4);
  const std::string common =
      little(20, 2) + little(0, 2) + little(0, 2) + little(0, 2) +
      little(0x21, 2) + sizes +
      little(static_cast<std::uint32_t>(name.size()), 2) + little(0, 2);
  const std::string local = "PK\x03\x04" + common + name + member;
  const std::string central = "PK\x01\x02" + little(20, 2) + common +
                              little(0, 2) + little(0, 2) + little(0, 2) +
                              little(0, 4) + little(0, 4) + name;
  const std::string zip =
      local + central + "PK\x05\x06" + little(0, 4) + little(1, 2) +
      little(1, 2) + little(static_cast<std::uint32_t>(central.size()), 4) +
      little(static_cast<std::uint32_t>(local.size()), 4) + little(0, 2);
  return "ABCD" + little(static_cast<std::uint32_t>(zip.size()), 2) + zip;
}

// A cpio of the new ASCII format: "070701", whose "01" is the length of
// the one version 1 record the file is, the archive's end and zeros.
std::string cpio_polyglot(const std::string& member) {
  const auto entry = [](const std::string& name, unsigned mode,
                        const std::string& data) {
    char header[111];
    std::snprintf(header, sizeof header,
                  "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X",
                  1u, mode, 0u, 0u, 1u, 0u, static_cast<unsigned>(data.size()),
                  0u, 0u, 0u, 0u, static_cast<unsigned>(name.size() + 1), 0u);
    return padded(std::string(header, 110) + name + '\0', 4) + padded(data, 4);
  };
  std::string file =
      entry("m.INC", 0100644, member) + entry("TRAILER!!!", 0, "");
  file.resize(6 + (std::size_t{'0'} | std::size_t{'1'} << 8), '\0');
  return file;
}

// An ar archive: "!<arch>\n" and its member's header, whose name's last two
// bytes, blanks, are the length of the one version 2 record the file is,
// ending with the one member's data. (Of version 1, "ch" would make it a
// record of an odd size, and ar's members are of even ones.)
std::string ar_polyglot() {
  const std::size_t size = 24 + (std::size_t{' '} | std::size_t{' '} << 8);
  const std::string member = inc_of_size(size - 8 - 60);
  char header[61];
  std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10lu`\n",
                "m.INC/", "0", "0", "0", "100644",
                static_cast<unsigned long>(member.size()));
  return "!<arch>\n" + std::string(header, 60) + member;
}

// A gzip of one stored block, whose time's two low bytes are the length of
// the one version 1 record the file is.
std::string gzip_polyglot(const std::string& member) {
  const std::uint32_t size = static_cast<std::uint32_t>(member.size());
  std::string file = std::string("\x1f\x8b\x08\x00", 4) + little(0, 4) +
                     std::string("\x00\x03", 2) + '\x01' + little(size, 2) +
                     little(~size & 0xffff, 2) + member +
                     little(crc32_of(member), 4) + little(size, 4);
  file.replace(4, 2, little(static_cast<std::uint32_t>(file.size() - 6), 2));
  return file;
}

// compress's stream of codes of 9 bits, each a byte as it is, after its
// header ("\x1f\x9d", and 0x90: codes up to 16 bits, cleared in blocks).
std::string compressed_literals(const std::string& bytes) {
  std::string file = "\x1f\x9d\x90";
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << held;
    for (held += 9; held >= 8; held -= 8, bits >>= 8)
      file += static_cast<char>(bits & 0xff);
  }
  if (held > 0) file += static_cast<char>(bits & 0xff);
  return file;
}

// A compressed file of 100 bytes that is one version 1 record: its codes
// put the record's length, 110, at bytes 4 and 5.
std::string compress_polyglot() {
  std::string bytes = "C7@";
  while (bytes.size() < 100)
    bytes += static_cast<char>('a' + bytes.size() % 26);
  return compressed_literals(bytes);
}

// A zstd frame of one raw block, its window descriptor the high byte of
// the length of the one version 1 record the file is, filled to that
// length by a skippable frame.
std::string zstd_polyglot(const std::string& member) {
  const std::uint32_t size = static_cast<std::uint32_t>(member.size());
  // No content size, no checksum; a window of 4 KiB.
  std::string file = std::string("\x28\xb5\x2f\xfd\x00\x10", 6) +
                     little(size << 3 | 1, 3) + member;  // the last block
  const std::size_t record_end = 6 + (std::size_t{0x10} << 8);
  file += "\x50\x2a\x4d\x18" +
          little(static_cast<std::uint32_t>(record_end - file.size() - 8), 4);
  file.resize(record_end, '\0');
  return file;
}

// An LHA archive of one member stored ("-lh0-") with a header of level 0,
// whose "h0" is the length of the one version 1 record the file is, up to
// the archive's end, a byte of 0.
std::string lha_polyglot(std::string& member) {
  const std::string name = "m.INC";
  const std::size_t size = 6 + (std::size_t{'h'} | std::size_t{'0'} << 8);
  member = inc_of_size(size - 2 - 22 - name.size() - 1);
  std::uint32_t crc = 0;  // CRC-16 of LHA: 0x8005, reflected, from 0
  for (const char c : member) {
    crc ^= static_cast<unsigned char>(c);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xa001u & (0u - (crc & 1u)));
  }
  const std::uint32_t length = static_cast<std::uint32_t>(member.size());
  const std::string header =
      "-lh0-" + little(length, 4) + little(length, 4) + little(0x00210000, 4) +
      '\x20' + '\x00' + static_cast<char>(name.size()) + name + little(crc, 2);
  unsigned sum = 0;
  for (const char c : header)
    sum += static_cast<unsigned char>(c);
  return static_cast<char>(header.size()) +
         std::string(1, static_cast<char>(sum)) + header + member + '\0';
}

bool have(const std::string& tool) {
  return build_machine_shell(fs::temp_directory_path(), "command -v " + tool);
}

// An ISO 9660 image of one member, as xorriso writes it, whose first
// record of version 1 begins in the system area and ends among the zeros
// before the member's data; records of no data, six zeros each, lead to
// the member, itself of version 1, and follow it to the image's end.
std::string iso_polyglot(const fs::path& folder, std::string& member) {
  fs::create_directories(folder / "in");
  // The member ends its image's last sector, of 2048 bytes: of a size that
  // leaves a multiple of 6 of it.
  member = inc_of_size(602);
  write_bytes(folder / "in/m.INC", member);
  if (!build_machine_shell(folder,
                           "xorriso -as mkisofs -quiet -R -no-pad "
                           "-o image.iso in")) {
    return "";
  }
  std::string file = read_bytes(folder / "image.iso");
  const std::size_t data = file.rfind(member);
  if (data == std::string::npos || (file.size() - data) % 2048 != 0) {
    return "";
  }
  std::size_t record_end = data;
  while (record_end > 6 + 65535)
    record_end -= 6;
  // What the image holds before its member ends before the first record.
  if (file.find_last_not_of('\0', data - 1) >= record_end) return "";
  file.replace(0, 6,
               "ABCD" + little(static_cast<std::uint32_t>(record_end - 6), 2));
  return file;
}

struct Polyglot {
  const char* name;
  std::string bytes;
  std::string member;  // the member's name below the archive's folder
  std::string inside;  // its bytes
  int version = 1;     // of the polyglot's layout
  std::size_t records = 0;
};

// The polyglots of every format that one can be made of here; folder is
// where a tool may write.
std::vector<Polyglot> polyglots(const fs::path& folder) {
  const std::string small = inc_of_size(600);
  std::vector<Polyglot> made = {
      {"poly-tar.INC", tar_polyglot(small), "", small},
      {"poly-zip.INC", zip_polyglot(small), "m.INC", small},
      {"poly-cpio.INC", cpio_polyglot(small), "m.INC", small},
      {"poly-ar.INC", ar_polyglot(), "m.INC", ""},
      // A compressed file's one member is named after it.
      {"poly-gzip.INC", gzip_polyglot(small), "poly-gzip.INC.out", small},
      {"poly-zstd.INC", zstd_polyglot(small), "poly-zstd.INC.out", small},
  };
  made[0].member = made[0].bytes.substr(0, 10);  // the name the tar holds
  made[3].inside = made[3].bytes.substr(68);
  made[3].version = 2;
  Polyglot lha = {"poly-lha.INC", "", "m.INC", ""};
  lha.bytes = lha_polyglot(lha.inside);
  made.push_back(lha);
  if (have("xorriso")) {
    Polyglot iso = {"poly-iso.INC", "", "m.INC", ""};
    iso.bytes = iso_polyglot(folder, iso.inside);
    made.push_back(iso);
  }
  for (Polyglot& polyglot : made)
    polyglot.records = model::split(polyglot.bytes, polyglot.version).records;
  return made;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The paths of a tree, for a message: its bytes are too many to show.
std::string names_of(const Tree& tree) {
  std::string names;
  for (const auto& [path, bytes] : tree)
    names += path + " (" + std::to_string(bytes.size()) + " bytes)\n";
  return names;
}

class Polyglots : public testing::Test {
 protected:
  TempDir dir_;
  const std::string source_ = dir_ / "tree";
};

TEST_F(Polyglots, EachIsConvertedAsIncAndSaysItAlsoReadsAsAnArchive) {
  fs::create_directories(source_);
  const std::vector<Polyglot> made = polyglots(dir_ / "made");
  // A plain INC file beside them says nothing of archives.
  const std::string plain = inc_of_size(900);
  write_bytes(fs::path(source_) / "plain.INC", plain);
  Tree as_inc = {{"plain.INC", model::expected_conversion(plain, 1)}};
  Tree as_archives = as_inc;
  std::vector<std::string> converted;
  for (const Polyglot& polyglot : made) {
    SCOPED_TRACE(polyglot.name);
    ASSERT_FALSE(polyglot.bytes.empty());
    const std::string path = source_ + "/" + polyglot.name;
    write_bytes(path, polyglot.bytes);
    as_inc[polyglot.name] =
        model::expected_conversion(polyglot.bytes, polyglot.version);
    as_archives[std::string(polyglot.name) + "/" + polyglot.member] =
        model::expected_conversion(polyglot.inside, 1);
    const std::string records =
        std::to_string(polyglot.records) +
        (polyglot.records == 1 ? " record" : " records");
    const std::string version = std::to_string(polyglot.version);
    converted.push_back("converted " + path + " (version " + version + ", " +
                        records + ")" + kAlsoArchive);

    // INCSCAN: an INC file, which also reads as an archive with --archives,
    // and of its members with --open-as-archive.
    const RunResult scanned = run_incscan({path});
    const std::string line = path + ": version " + version + ", " + records +
                             "; convert with: TOVARK " + path + " NEW.INC " +
                             version;
    EXPECT_EQ(lines_of(scanned.out), std::vector<std::string>{line});
    EXPECT_EQ(scanned.exit_status, 0) << scanned.err;
    const RunResult told = run_incscan({"--archives", path});
    EXPECT_EQ(lines_of(told.out),
              std::vector<std::string>{line + kAlsoArchive});
    EXPECT_EQ(told.exit_status, 0) << told.err;
    const RunResult json = run_incscan({"--archives", "--json", path});
    EXPECT_EQ(nlohmann::json::parse(json.out).value("also_archive", false),
              true)
        << json.out;
    const RunResult opened =
        run_incscan({"--archives", "--open-as-archive", polyglot.name, path});
    const std::string member_path = path + "/" + polyglot.member;
    EXPECT_EQ(lines_of(opened.out),
              std::vector<std::string>{member_path +
                                       ": version 1, 1 record; convert with: "
                                       "TOVARK " +
                                       member_path + " NEW.INC 1"});
    EXPECT_EQ(opened.exit_status, 0) << opened.err;
  }

  // INCMIGRATE --archives: each converted as INC, listed as also an archive,
  // "also_archive" in its manifest object; nothing where its output goes
  // but that output.
  const std::string target = dir_ / "out";
  const RunResult run =
      run_incmigrate({"--archives", "--no-progress", source_, target});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::sort(converted.begin(), converted.end());
  EXPECT_EQ(lines_of(run.out), converted);
  EXPECT_TRUE(read_tree(target) == as_inc) << names_of(read_tree(target));
  for (const Polyglot& polyglot : made) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(target) / polyglot.name));
  }
  const std::map<std::string, std::string> objects = manifest_by_path(
      read_bytes(fs::path(target) / ".incmigrate/manifest.jsonl"));
  ASSERT_EQ(objects.size(), made.size() + 1);
  for (const auto& [path, object] : objects) {
    const nlohmann::json read = nlohmann::json::parse(object);
    EXPECT_EQ(read.value("also_archive", false), path != "plain.INC") << object;
    EXPECT_EQ(read["action"], "converted") << object;
  }

  // --open-as-archive: the same target made of their members instead, the
  // manifest naming the rule; then up to date; then, without it, INC again.
  const std::vector<std::string> opening = {
      "--archives", "--no-progress", "--open-as-archive",
      "poly-*",     source_,         target};
  const RunResult reopened = run_incmigrate(opening);
  EXPECT_EQ(reopened.exit_status, 0) << reopened.err;
  EXPECT_EQ(reopened.out, "");
  EXPECT_TRUE(read_tree(target) == as_archives) << names_of(read_tree(target));
  const std::map<std::string, std::string> members = manifest_by_path(
      read_bytes(fs::path(target) / ".incmigrate/manifest.jsonl"));
  ASSERT_EQ(members.size(), made.size() + 1);
  for (const Polyglot& polyglot : made) {
    const std::string path = std::string(polyglot.name) + "/" + polyglot.member;
    ASSERT_EQ(members.count(path), 1u) << path;
    const nlohmann::json read = nlohmann::json::parse(members.at(path));
    EXPECT_EQ(read["archive"], polyglot.name);
    EXPECT_EQ(read["archive_rule"], "poly-*");
    EXPECT_FALSE(read.contains("also_archive"));
  }
  // --verify tells each as the run did: opened, of its members.
  const RunResult verified =
      run_incmigrate({"--verify", "--no-progress", source_, target});
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  const RunResult again = run_incmigrate(opening);
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_NE(again.err.find(" 0 converted (0 version 1, 0 version 2), 0 "
                           "copied, " +
                           std::to_string(made.size() + 1) + " up to date"),
            std::string::npos)
      << again.err;
  EXPECT_TRUE(read_tree(target) == as_archives) << names_of(read_tree(target));
  // Without it, the folders of their members stand where their outputs
  // as INC belong: each a failure that says so, until it is removed.
  const std::vector<std::string> plain_run = {"--archives", "--no-progress",
                                              source_, target};
  const RunResult back = run_incmigrate(plain_run);
  EXPECT_EQ(back.exit_status, 2) << back.err;
  EXPECT_EQ(back.out, "");
  for (const Polyglot& polyglot : made) {
    const std::string output = target + "/" + polyglot.name;
    EXPECT_NE(back.err.find("INCMIGRATE: Unable to write " + output +
                            ": a folder is in its place, as a run before "
                            "leaves the members of a file it opened as an "
                            "archive; remove it to have the file converted "
                            "as INC" TOVARK_EOL),
              std::string::npos)
        << back.err;
    EXPECT_TRUE(fs::is_directory(output));
    fs::remove_all(output);
  }
  const RunResult removed = run_incmigrate(plain_run);
  EXPECT_EQ(removed.exit_status, 0) << removed.err;
  const RunResult verified_as_inc =
      run_incmigrate({"--verify", "--no-progress", source_, target});
  EXPECT_EQ(verified_as_inc.exit_status, 0)
      << verified_as_inc.out << verified_as_inc.err;
  EXPECT_EQ(lines_of(removed.out), converted);
  EXPECT_TRUE(read_tree(target) == as_inc) << names_of(read_tree(target));
}

// compress, like raw LZMA, takes nearly any bytes: a file that a layout
// fits is never tried as either, and so is no archive, whatever the rules.
TEST_F(Polyglots, OnlyCompressTakingItMakesNoPolyglot) {
  fs::create_directories(source_);
  const std::string bytes = compress_polyglot();
  ASSERT_EQ(bytes.size(), 116u);
  const std::string path = source_ + "/weak.INC";
  write_bytes(path, bytes);
  const std::string line = path +
                           ": version 1, 1 record; convert with: TOVARK " +
                           path + " NEW.INC 1";
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{
           {path},
           {"--archives", path},
           {"--archives", "--open-as-archive", "weak.INC", path}}) {
    const RunResult scanned = run_incscan(arguments);
    EXPECT_EQ(lines_of(scanned.out), std::vector<std::string>{line});
    EXPECT_EQ(scanned.exit_status, 0) << scanned.err;
  }
  const std::string target = dir_ / "out";
  const RunResult run =
      run_incmigrate({"--archives", "--no-progress", "--open-as-archive",
                      "weak.INC", source_, target});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(read_tree(target) ==
              (Tree{{"weak.INC", model::expected_conversion(bytes, 1)}}))
      << names_of(read_tree(target));
  EXPECT_EQ(read_bytes(fs::path(target) / ".incmigrate/manifest.jsonl")
                .find("also_archive"),
            std::string::npos);
}

// The option is refused where it could open nothing, or is not whole.
TEST_F(Polyglots, OpenAsArchiveNeedsArchivesAndAWholeGlob) {
  fs::create_directories(source_);
  const RunResult alone =
      run_incmigrate({"--open-as-archive", "a.INC", source_, dir_ / "out"});
  EXPECT_EQ(alone.exit_status, 2);
  EXPECT_NE(alone.err.find("--open-as-archive needs --archives"),
            std::string::npos)
      << alone.err;
  const RunResult unclosed = run_incmigrate(
      {"--archives", "--open-as-archive", "[a", source_, dir_ / "out"});
  EXPECT_EQ(unclosed.exit_status, 2);
  EXPECT_NE(unclosed.err.find("--open-as-archive takes a GLOB whose [ is "
                              "closed by ], not [a"),
            std::string::npos)
      << unclosed.err;
  const RunResult scanned = run_incscan({"--open-as-archive", "a", "x"});
  EXPECT_EQ(scanned.exit_status, 2);
  EXPECT_NE(scanned.err.find("--open-as-archive needs --archives"),
            std::string::npos)
      << scanned.err;
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

}  // namespace
