// INCMIGRATE and INCSCAN on disk images made by the real tools of each
// file system and container (tests/support/disk_images.h): each gives the
// outputs of the same tree as a folder; damaged ones end with their
// failures and keep what can be read; a real image no one here wrote is
// listed as The Sleuth Kit lists it.
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/inc_model.h"
#include "tests/support/disk_images.h"
#include "tests/support/fat_edit.h"
#include "tests/support/incmigrate.h"
#include "tests/support/incscan.h"

namespace {

// 2001-01-01 00:00:00 UTC: FAT keeps times from 1980 to the second's even
// number, and every time here is one.
constexpr long long kTimeBase = 978307200;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Every occurrence of from in text as to.
std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
       at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string without_time(const std::string& err) {
  const std::size_t in = err.rfind(" in ");
  return in == std::string::npos ? err : err.substr(0, in);
}

void write_file(const fs::path& folder, const std::string& path,
                const std::string& bytes, long long seconds) {
  const fs::path file = folder / fs::u8path(path);
  fs::create_directories(file.parent_path());
  write_bytes(file, bytes);
  set_modified_time(file, {seconds, 0});
}

// The tree a FAT image is made of: old files of both versions, one over
// many clusters, an empty one and one of no layout, in nested folders,
// under long names, 8.3 names in code page 437 and in lower case, some
// read-only, hidden or system. seed varies the records, so that the
// partitions of one disk hold different files.
DosAttributes write_fat_tree(const fs::path& folder, unsigned seed) {
  const struct {
    const char* path;
    int version;  // 0: text of no layout
    std::vector<std::size_t> lengths;
  } files[] = {
      {"BIG.INC", 2, {5000, 7000, 9000}},
      {"EMPTY.INC", 1, {}},
      {"HIDDEN.INC", 1, {12, 0, 40}},
      {"Long Folder Name/A much longer name, v2.INC", 2, {300, 2}},
      {"Long Folder Name/price \u20ac5 \u03c0.INC", 1, {77}},
      {"NOTES.TXT", 0, {}},
      {"READONLY.INC", 1, {600, 3}},
      {"SUB/DEEP/DEEPER/NESTED.INC", 1, {5, 5}},
      {"SUB/SYSTEM.INC", 2, {64}},
      {"caf\u00e9.inc", 2, {9}},
      {"readme.INC", 1, {1}},
      {"\u00c9T\u00c9.INC", 1, {2000}},
      {"\u00d1ANDU.INC", 2, {33, 1}},
  };
  long long seconds = kTimeBase;
  for (const auto& file : files) {
    std::string bytes;
    if (file.version == 0) {
      bytes = "Notes of partition " + std::to_string(seed) + "\r\n";
    } else if (!file.lengths.empty()) {
      std::vector<std::size_t> lengths = file.lengths;
      lengths.push_back(seed);
      bytes = model::old_file_of(file.version, lengths);
    }
    write_file(folder, file.path, bytes, seconds);
    seconds += 86400 * 9 + 3602;
  }
  return {{"READONLY.INC"}, {"HIDDEN.INC"}, {"SUB/SYSTEM.INC"}};
}

// NTFS's tree: ntfscp makes no folder, so all in the root; a file small
// enough that NTFS keeps its data in its record, and one far larger.
void write_ntfs_tree(const fs::path& folder) {
  write_file(folder, "BIG.INC", model::old_file_of(2, {9000, 9000, 9000}),
             kTimeBase);
  write_file(folder, "small.INC", model::old_file_of(1, {3, 1}), kTimeBase + 2);
  write_file(folder, "A much longer name, v2.INC",
             model::old_file_of(2, {700, 0}), kTimeBase + 86400);
  write_file(folder, "price \u20ac5 \u03c0 \U0001f600.INC",
             model::old_file_of(1, {44}), kTimeBase + 2 * 86400);
  write_file(folder, "EMPTY.INC", "", kTimeBase + 3 * 86400);
  write_file(folder, "NOTES.TXT", "not an INC file\n", kTimeBase + 4 * 86400);
}

// The partitions of the test's hard disk: primary 1 and 2, logical 5 and
// 6 in the extended partition 3.
const std::vector<int> kPartitionNumbers = {1, 2, 5, 6};

std::string make_disk(const fs::path& image, const fs::path& tree) {
  std::vector<Partition> partitions;
  const int bits[] = {12, 16, 16, 32};
  const unsigned mebibytes[] = {4, 8, 8, 36};
  for (std::size_t n = 0; n < kPartitionNumbers.size(); ++n) {
    const fs::path part =
        tree / ("partition " + std::to_string(kPartitionNumbers[n]));
    write_fat_tree(part, static_cast<unsigned>(kPartitionNumbers[n]));
    partitions.push_back({kPartitionNumbers[n], bits[n], mebibytes[n], part});
  }
  return make_partitioned_disk(image, partitions);
}

enum class Kind {
  kFat12,
  kFat16,
  kFat32,
  kDisk,
  kNtfs,
  kExfat,
  kE01,
  kVhd,
  kVmdk
};

struct ImageFormat {
  const char* name;
  Kind kind;
  std::vector<std::string> tools;
  const char* file;  // the image's name in the folder SOURCE
};

const std::vector<std::string> kFatTools = {"mkfs.fat", "mmd", "mcopy",
                                            "mattrib", "mdel"};
const std::vector<std::string> kDiskTools = {
    "mkfs.fat", "mmd", "mcopy", "mattrib", "mdel", "sfdisk", "truncate"};

std::vector<std::string> with(std::vector<std::string> tools,
                              const std::string& tool) {
  tools.push_back(tool);
  return tools;
}

const ImageFormat kImageFormats[] = {
    {"Fat12Floppy", Kind::kFat12, kFatTools, "floppy.img"},
    {"Fat16", Kind::kFat16, kFatTools, "fat16.ima"},
    {"Fat32", Kind::kFat32, kFatTools, "fat32.dsk"},
    {"DosPartitionTable", Kind::kDisk, kDiskTools, "disk.img"},
    {"Ntfs", Kind::kNtfs, {"mkntfs", "ntfscp", "truncate"}, "ntfs.img"},
    {"Exfat", Kind::kExfat, {"mkfs.exfat"}, "exfat.img"},
    {"E01", Kind::kE01, with(kDiskTools, "ewfacquire"), "disk.E01"},
    {"Vhd", Kind::kVhd, with(kDiskTools, "qemu-img"), "disk.vhd"},
    {"Vmdk", Kind::kVmdk, with(kDiskTools, "qemu-img"), "disk.vmdk"},
};

// Shown by name in a failing test's report.
void PrintTo(const ImageFormat& format, std::ostream* out) {
  *out << format.name;
}

// Makes the image of format at image from a tree it writes in tree.
std::string make_image(const ImageFormat& format, const fs::path& image,
                       const fs::path& tree) {
  const fs::path raw = image.parent_path().parent_path() / "raw.img";
  switch (format.kind) {
    case Kind::kFat12:
    case Kind::kFat16:
    case Kind::kFat32: {
      const DosAttributes attributes = write_fat_tree(tree, 0);
      const int bits = format.kind == Kind::kFat12   ? 12
                       : format.kind == Kind::kFat16 ? 16
                                                     : 32;
      return make_fat_image(image, bits, tree, attributes);
    }
    case Kind::kDisk:
      return make_disk(image, tree);
    case Kind::kNtfs:
      write_ntfs_tree(tree);
      return make_ntfs_image(image, tree);
    case Kind::kExfat:
      return "exfat";
    case Kind::kE01:
    case Kind::kVhd:
    case Kind::kVmdk: {
      std::string made = make_disk(raw, tree);
      if (!made.empty()) return made;
      if (format.kind == Kind::kE01) return make_e01(raw, image);
      return make_virtual_disk(raw, image,
                               format.kind == Kind::kVhd ? "vpc" : "vmdk");
    }
  }
  return "no such format";
}

class Images : public testing::Test {
 protected:
  TempDir dir_;
  const fs::path tree_ = dir_.path() / "tree";
  const fs::path shelf_ = dir_.path() / "shelf";
  const std::string target_ = dir_ / "out";
};

class EachImageFormat : public Images,
                        public testing::WithParamInterface<ImageFormat> {};

// An image below a folder SOURCE, with --archives, gives in its folder
// exactly what its tree gives from a folder, with the files' times; its
// manifest passes sha256sum -c and --verify, and a second run rewrites
// nothing. Given as SOURCE it gives the same in TARGET itself, and INCSCAN
// tells of each file as of the same file in a folder.
TEST_P(EachImageFormat, GivesTheOutputsOfTheSameTreeAsAFolder) {
  const ImageFormat& format = GetParam();
  const std::string missing = missing_tool(format.tools);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  if (format.kind == Kind::kExfat) {
    // exfatprogs makes, checks and labels exFAT, and no tool of Debian
    // writes a file into one without mounting it.
    GTEST_SKIP() << "no tool writes files into exFAT without mounting it";
  }
  fs::create_directories(shelf_);
  const fs::path image = shelf_ / format.file;
  const std::string made = make_image(format, image, tree_);
  ASSERT_EQ(made, "");
  const std::string tree = tree_.string(), image_path = image.string();

  const RunResult from_folder =
      run_incmigrate({"--no-progress", tree, dir_ / "from folder"});
  ASSERT_EQ(from_folder.exit_status, 1) << from_folder.err;
  const Tree expected = read_tree(dir_ / "from folder");
  ASSERT_GE(expected.size(), 5u);

  const RunResult opened =
      run_incmigrate({"--archives", "--no-progress", shelf_.string(), target_});
  EXPECT_EQ(opened.exit_status, 1) << opened.err;
  EXPECT_EQ(sorted(lines_of(opened.out)),
            sorted(lines_of(replaced(from_folder.out, tree, image_path))));
  EXPECT_EQ(without_time(opened.err), without_time(from_folder.err));
  const Tree written = read_tree(target_);
  EXPECT_EQ(written.size(), expected.size());
  for (const auto& [path, bytes] : expected) {
    const std::string output = std::string(format.file) + "/" + path;
    ASSERT_EQ(written.count(output), 1u) << output;
    EXPECT_TRUE(same_bytes(written.at(output), bytes)) << output;
    // The time the image keeps, read as UTC, as the folder's file has it.
    EXPECT_EQ(modified_time(fs::u8path(target_) / fs::u8path(output)).seconds,
              modified_time(fs::u8path(dir_ / "from folder") / fs::u8path(path))
                  .seconds)
        << output;
  }

  // sha256sum checks every output the manifest lists.
  RunOptions in_target;
  in_target.executable = "/bin/sh";
  in_target.of_build_machine = true;
  in_target.working_directory = target_;
  const RunResult checked = run_tovark(
      {"-c", "sha256sum -c .incmigrate/manifest-sha256.txt"}, in_target);
  EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
  EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'),
            static_cast<long>(expected.size()))
      << checked.out;
  const auto manifest = manifest_by_path(
      read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl"));
  for (const auto& [path, line] : manifest) {
    EXPECT_EQ(path.rfind(std::string(format.file) + "/", 0), 0u) << line;
  }
  const RunResult verified =
      run_incmigrate({"--verify", shelf_.string(), target_});
  EXPECT_EQ(verified.exit_status, 1) << verified.out << verified.err;
  EXPECT_EQ(verified.out, "");

  // A second run finds every output up to date and rewrites none.
  std::map<std::string, Stamp> stamps;
  for (const auto& [path, bytes] : written)
    stamps[path] = stamp_of(target_ + "/" + path);
  const RunResult again =
      run_incmigrate({"--archives", "--no-progress", shelf_.string(), target_});
  EXPECT_EQ(again.exit_status, 1) << again.err;
  EXPECT_NE(again.err.find(": 0 converted (0 version 1, 0 version 2), 0 "
                           "copied, "),
            std::string::npos)
      << again.err;
  for (const auto& [path, stamp] : stamps)
    expect_unchanged(target_ + "/" + path, stamp);

  // Given as SOURCE: its files straight into TARGET.
  const RunResult given =
      run_incmigrate({"--no-progress", image_path, dir_ / "given"});
  EXPECT_EQ(given.exit_status, 1) << given.err;
  EXPECT_EQ(without_time(given.err), without_time(from_folder.err));
  EXPECT_EQ(read_tree(dir_ / "given"), expected);

  // INCSCAN --archives tells of each file as of the folder's.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree_)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  const RunResult scanned = run_incscan(files);
  const RunResult told = run_incscan({"--archives", image_path});
  EXPECT_EQ(told.exit_status, scanned.exit_status) << told.err;
  EXPECT_EQ(told.err, "");
  EXPECT_EQ(sorted(lines_of(told.out)),
            sorted(lines_of(replaced(scanned.out, tree, image_path))));
}

INSTANTIATE_TEST_SUITE_P(Images, EachImageFormat,
                         testing::ValuesIn(kImageFormats),
                         [](const testing::TestParamInfo<ImageFormat>& test) {
                           return test.param.name;
                         });

}  // namespace
