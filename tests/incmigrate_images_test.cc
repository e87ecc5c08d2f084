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

#include "archive/left_shut.h"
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
// under long names, 8.3 names in code page 437 and in ASCII lower case, some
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
    const DosAttributes attributes =
        write_fat_tree(part, static_cast<unsigned>(kPartitionNumbers[n]));
    partitions.push_back(
        {kPartitionNumbers[n], bits[n], mebibytes[n], part, attributes});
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
    {"Exfat",
     Kind::kExfat,
     {"mkfs.exfat", "fsck.exfat", "truncate"},
     "exfat.img"},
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
      return make_exfat_image(image, tree, write_fat_tree(tree, 0));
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
  std::vector<std::string> paths, expected_paths;
  for (const auto& [path, bytes] : written)
    paths.push_back(path);
  for (const auto& [path, bytes] : expected)
    expected_paths.push_back(std::string(format.file) + "/" + path);
  EXPECT_EQ(paths, expected_paths);
  for (const auto& [path, bytes] : expected) {
    const std::string output = std::string(format.file) + "/" + path;
    if (written.count(output) == 0) continue;
    EXPECT_TRUE(same_bytes(written.at(output), bytes)) << output;
    // Read-only where the file system marks it so, as the page says.
    const bool read_only =
        path.size() >= 12 &&
        path.compare(path.size() - 12, 12, "READONLY.INC") == 0;
    EXPECT_EQ(
        fs::status(fs::u8path(target_) / fs::u8path(output)).permissions() &
            fs::perms::all,
        read_only ? fs::perms(0444) : fs::perms(0644))
        << output;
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

// The lines of standard error that are neither the summary nor the line of
// the exit status: the failures.
std::vector<std::string> failure_lines(const std::string& err) {
  std::vector<std::string> failures;
  for (const std::string& line : lines_of(err)) {
    if (line.find(" converted (") != std::string::npos ||
        line.rfind("INCMIGRATE: exit status ", 0) == 0) {
      continue;
    }
    failures.push_back(line);
  }
  return failures;
}

// The files of the damaged floppy, each by its 8.3 name as stored, which
// the damage finds it by. SHAREA.INC and SHAREB.INC are of one size and
// of different bytes.
const struct {
  const char* path;
  const char* stored;
  int version;
  std::vector<std::size_t> lengths;
} kDamagedFloppyFiles[] = {
    {"CHAIN.INC", "CHAIN   INC", 1, {1000, 1000, 1000}},
    {"HUGE.INC", "HUGE    INC", 2, {40}},
    {"KEEP1.INC", "KEEP1   INC", 1, {7}},
    {"KEEP2.INC", "KEEP2   INC", 2, {8, 0}},
    {"SHAREA.INC", "SHAREA  INC", 1, {700}},
    {"SHAREB.INC", "SHAREB  INC", 2, {682}},
    {"SUB/DEEP/DEEPFILE.INC", "DEEPFILE INC", 2, {20}},
    {"SUB/SUBFILE.INC", "SUBFILE INC", 1, {30}},
    {"ZLAST.INC", "ZLAST   INC", 2, {1500, 1500}},
};

std::size_t entry_of(const std::string& image, const FatLayout& layout,
                     const std::string& stored) {
  const std::size_t entry = short_entry(image, layout, stored);
  EXPECT_NE(entry, std::string::npos) << stored;
  return entry == std::string::npos ? 0 : entry;
}

std::vector<std::uint32_t> clusters_of(const std::string& image,
                                       const FatLayout& layout,
                                       const std::string& stored) {
  return cluster_chain(image, layout,
                       first_cluster(image, entry_of(image, layout, stored)));
}

// Makes the entry of the 8.3 name from begin at the first cluster of to's.
void point_at_first_cluster(std::string& image, const std::string& from,
                            const std::string& to) {
  const FatLayout layout = fat_layout(image);
  set_first_cluster(image, entry_of(image, layout, from),
                    first_cluster(image, entry_of(image, layout, to)));
}

// The n-th entry (from 0) of the DOS partition table in the sector at
// table: its first sector at 8, its count of sectors at 12.
std::size_t partition_entry(std::size_t table, int n) {
  return table + 446 + 16 * static_cast<std::size_t>(n);
}

struct Damage {
  const char* name;
  bool disk;  // done to the hard disk, else to the floppy
  std::function<void(std::string& image)> edit;
  std::vector<std::string> failed;  // each named by a failure line
  // Absent, with a failure line of the image: below a damaged folder or
  // partition, or an entry the file system's library does not give.
  std::vector<std::string> lost;
  std::vector<std::string> either;  // kept whole, or failed with its line
};

const Damage kDamages[] = {
    // Within the file's size: read by its size, the chain would give its
    // first clusters again.
    {"FatChainLoops",
     false,
     [](std::string& image) {
       const FatLayout layout = fat_layout(image);
       const auto chain = clusters_of(image, layout, "CHAIN   INC");
       ASSERT_GE(chain.size(), 4u);
       set_fat_entry(image, layout, chain[2], chain.front());
     },
     {"CHAIN.INC"},
     {},
     {}},
    // After the clusters its size needs, where no end is marked: a reader
    // that follows the chain to its end never gets there.
    {"FatChainLoopsPastTheFileSize",
     false,
     [](std::string& image) {
       const FatLayout layout = fat_layout(image);
       const auto chain = clusters_of(image, layout, "CHAIN   INC");
       ASSERT_GE(chain.size(), 3u);
       set_fat_entry(image, layout, chain.back(), chain.front());
     },
     {},
     {},
     {"CHAIN.INC"}},
    {"ClustersSharedByTwoFiles",
     false,
     [](std::string& image) {
       point_at_first_cluster(image, "SHAREA  INC", "SHAREB  INC");
     },
     {"SHAREA.INC"},
     {},
     {"SHAREB.INC"}},
    {"FolderContainsItself",
     false,
     [](std::string& image) {
       point_at_first_cluster(image, "DEEP       ", "SUB        ");
     },
     {},
     {"SUB/DEEP/DEEPFILE.INC"},
     {}},
    {"FileSizePastTheImage",
     false,
     [](std::string& image) {
       const FatLayout layout = fat_layout(image);
       set_file_size(image, entry_of(image, layout, "HUGE    INC"), 0x7fffffff);
     },
     // The Sleuth Kit gives no such entry: the line may name its folder
     // only.
     {},
     {"HUGE.INC"},
     {}},
    // Within the image, past the end of the file's chain.
    {"FileSizePastItsClusters",
     false,
     [](std::string& image) {
       const FatLayout layout = fat_layout(image);
       set_file_size(image, entry_of(image, layout, "KEEP2   INC"), 300000);
     },
     {"KEEP2.INC"},
     {},
     {}},
    {"ImageCutShort",
     false,
     [](std::string& image) {
       // Within the last cluster of the file written last.
       const FatLayout layout = fat_layout(image);
       const auto chain = clusters_of(image, layout, "ZLAST   INC");
       ASSERT_GE(chain.size(), 2u);
       image.resize(cluster_offset(layout, chain.back()) + 100);
     },
     {"ZLAST.INC"},
     {},
     {}},
    {"PartitionPastTheEnd",
     true,
     [](std::string& image) {
       set_little_endian(image, partition_entry(0, 1) + 8, 4,
                         static_cast<std::uint32_t>(image.size() / 512 + 4096));
     },
     {},
     {"partition 2/P.INC", "partition 2/DIR/Q.INC"},
     {}},
    {"ExtendedPartitionsLinkedInALoop",
     true,
     [](std::string& image) {
       // The table of logical partition 5 links to itself as the next.
       const std::size_t extended =
           std::size_t(little_endian(image, partition_entry(0, 2) + 8, 4)) *
           512;
       set_little_endian(image, partition_entry(extended, 1) + 8, 4, 0);
     },
     {},
     {"partition 6/P.INC", "partition 6/DIR/Q.INC"},
     {}},
};

void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class EachDamage : public Images, public testing::WithParamInterface<Damage> {};

// However an image is damaged, the run ends, with a failure line naming
// the image for what cannot be read, and keeps whole what can: no output
// of wrong bytes, nothing below a folder that loops, nothing outside
// TARGET, exit status 2 where something failed; INCSCAN and a second run say
// the same. The readers' bounds are generous, there only so that a reader that
// loops ends, which its message shows.
TEST_P(EachDamage, EndsWithItsFailuresAndKeepsWhatCanBeRead) {
  const Damage& damage = GetParam();
  const std::string missing = missing_tool(kDiskTools);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  fs::create_directories(shelf_);
  const std::string name = damage.disk ? "disk.img" : "floppy.img";
  const fs::path image = shelf_ / name;
  if (damage.disk) {
    std::vector<Partition> partitions;
    const int bits[] = {12, 16, 16, 12};
    const unsigned mebibytes[] = {4, 8, 8, 4};
    for (std::size_t n = 0; n < kPartitionNumbers.size(); ++n) {
      const std::string part =
          "partition " + std::to_string(kPartitionNumbers[n]);
      const std::size_t seed = static_cast<std::size_t>(kPartitionNumbers[n]);
      write_file(tree_, part + "/P.INC", model::old_file_of(1, {seed, 9}),
                 kTimeBase);
      write_file(tree_, part + "/DIR/Q.INC", model::old_file_of(2, {seed}),
                 kTimeBase);
      partitions.push_back(
          {kPartitionNumbers[n], bits[n], mebibytes[n], tree_ / part, {}});
    }
    ASSERT_EQ(make_partitioned_disk(image, partitions), "");
  } else {
    for (const auto& file : kDamagedFloppyFiles) {
      write_file(tree_, file.path,
                 model::old_file_of(file.version, file.lengths), kTimeBase);
    }
    ASSERT_EQ(fs::file_size(tree_ / "SHAREA.INC"),
              fs::file_size(tree_ / "SHAREB.INC"));
    ASSERT_EQ(make_fat_image(image, 12, tree_), "");
  }
  std::string bytes = read_bytes(image);
  damage.edit(bytes);
  if (HasFatalFailure()) return;
  write_bytes(image, bytes);
  const std::string plain = model::old_file_of(1, {3, 0, 600});
  write_bytes(shelf_ / "plain.INC", plain);

  ASSERT_EQ(run_incmigrate({"--no-progress", tree_.string(), dir_ / "whole"})
                .exit_status,
            0);
  Tree expected = {{"plain.INC", model::expected_conversion(plain, 1)}};
  for (const auto& [path, output] : read_tree(dir_ / "whole"))
    expected[name + "/" + path] = output;
  std::vector<std::string> before = files_below(dir_.path());

  const std::string given = image.string();
  const std::vector<std::string> arguments = {
      "--archives", "--no-progress", "--reader-seconds",
      "120",        shelf_.string(), target_};
  const RunResult result = run_incmigrate(arguments);
  // Where the damage may leave every file readable, nothing need fail.
  const bool must_fail = !damage.failed.empty() || !damage.lost.empty();
  EXPECT_EQ(result.out, "");
  const std::vector<std::string> failures = failure_lines(result.err);
  const int status = failures.empty() ? 0 : 2;
  EXPECT_EQ(result.exit_status, must_fail ? 2 : status) << result.err;
  if (must_fail) {
    EXPECT_FALSE(failures.empty()) << result.err;
  }
  for (const std::string& line : failures) {
    EXPECT_NE(line.find(given), std::string::npos) << line;
    // The bounds are not what ended the reading.
    EXPECT_EQ(line.find("--reader-"), std::string::npos) << line;
    EXPECT_EQ(line.find("its reader stopped"), std::string::npos) << line;
  }
  const auto named = [&](const std::string& path) {
    for (const std::string& line : failures) {
      if (line.find(given + "/" + path) != std::string::npos) return true;
    }
    return false;
  };
  const Tree written = read_tree(target_);
  for (const auto& [path, output] : written) {
    ASSERT_EQ(expected.count(path), 1u) << "not in the image: " << path;
    EXPECT_TRUE(same_bytes(output, expected.at(path))) << path;
  }
  std::vector<std::string> gone = damage.failed;
  gone.insert(gone.end(), damage.lost.begin(), damage.lost.end());
  for (const std::string& path : damage.failed)
    EXPECT_TRUE(named(path)) << path << " has no failure line";
  for (const std::string& path : damage.either) {
    if (written.count(name + "/" + path) == 0) {
      EXPECT_TRUE(named(path)) << path << " is neither kept nor failed";
    }
  }
  for (const auto& [path, output] : expected) {
    const std::string in_image =
        path.rfind(name + "/", 0) == 0 ? path.substr(name.size() + 1) : "";
    const bool left =
        std::find(gone.begin(), gone.end(), in_image) != gone.end();
    const bool maybe = std::find(damage.either.begin(), damage.either.end(),
                                 in_image) != damage.either.end();
    if (left) {
      EXPECT_EQ(written.count(path), 0u) << path;
    } else if (!maybe) {
      EXPECT_EQ(written.count(path), 1u) << path << " is not kept";
    }
  }
  EXPECT_FALSE(holds_temporaries(target_));
  std::vector<std::string> after;
  for (const std::string& file : files_below(dir_.path())) {
    if (file.rfind("out/", 0) != 0) after.push_back(file);
  }
  EXPECT_EQ(sorted(after), sorted(before));

  // INCSCAN reads the image to the same end.
  const RunResult told = run_incscan({"--archives", given});
  EXPECT_EQ(told.exit_status, must_fail ? 2 : status) << told.out << told.err;
  if (must_fail) {
    EXPECT_FALSE(told.err.empty());
  }
  for (const std::string& line : lines_of(told.err))
    EXPECT_NE(line.find(given), std::string::npos) << line;

  // A second run tries the failures again, and keeps what it kept.
  const RunResult again = run_incmigrate(arguments);
  EXPECT_EQ(again.exit_status, must_fail ? 2 : status) << again.err;
  EXPECT_EQ(failure_lines(again.err), failures);
  EXPECT_EQ(read_tree(target_), written);
}

INSTANTIATE_TEST_SUITE_P(Images, EachDamage, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& test) {
                           return test.param.name;
                         });

// Debian's sample of a FAT32 partition in a DOS partition table, with
// folders and files deleted: every file The Sleuth Kit lists as allocated
// is listed, none that it lists as deleted, each as the same file
// extracted to a folder would be.
TEST_F(Images, RealFat32ImageListsWhatTheSleuthKitListsAllocated) {
  const fs::path sample = "/usr/share/forensics-samples/fs.vfat.xz";
  if (!fs::exists(sample))
    GTEST_SKIP() << "forensics-samples-vfat is not installed";
  const std::string missing =
      missing_tool({"xz", "sfdisk", "fls", "tsk_recover"});
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  fs::create_directories(shelf_);
  const fs::path image = shelf_ / "fs.vfat";
  ASSERT_TRUE(build_machine_shell(
      dir_.path(), "xz -dc " + sample.string() + " > shelf/fs.vfat"));
  const PartitionPlace place = partition_place(image, 1);
  ASSERT_EQ(place.number, 1);
  const std::string sector = std::to_string(place.start / 512);
  // fls: a line a name, "r/r 22:\taudio1/debian.mp3", with " * " after the
  // type for a deleted one; -u lists the allocated only, -F files only.
  ASSERT_TRUE(build_machine_shell(
      dir_.path(), "fls -r -p -F -u -o " + sector +
                       " shelf/fs.vfat > allocated && fls -r -p -F -d -o " +
                       sector +
                       " shelf/fs.vfat > deleted && tsk_recover -a -o " +
                       sector + " shelf/fs.vfat extracted"));
  std::vector<std::string> allocated, deleted;
  for (const auto& [list, names] : {std::make_pair("allocated", &allocated),
                                    std::make_pair("deleted", &deleted)}) {
    for (const std::string& line : lines_of(read_bytes(dir_ / list))) {
      const std::size_t tab = line.find('\t');
      // Of type r/r (not v/v, The Sleuth Kit's own files, such as $FAT1).
      if (line.rfind("r/r ", 0) == 0 && tab != std::string::npos)
        names->push_back(line.substr(tab + 1));
      else if (line.rfind("-/r ", 0) == 0 && tab != std::string::npos)
        names->push_back(line.substr(tab + 1));
    }
  }
  ASSERT_GT(allocated.size(), 10u);
  ASSERT_FALSE(deleted.empty());

  // Given as SOURCE, the image is read and the archives among its files
  // (a .docx is a zip) are not: every file is one line.
  const std::string extracted = dir_ / "extracted";
  const RunResult folder =
      run_incmigrate({"--no-progress", extracted, dir_ / "from extracted"});
  const RunResult given =
      run_incmigrate({"--no-progress", image.string(), target_});
  EXPECT_EQ(given.exit_status, 1) << given.err;
  EXPECT_EQ(given.exit_status, folder.exit_status) << given.err;
  // As of an archive SOURCE, its members' lines do not say that
  // --archives would open them, as a folder's files' lines do.
  EXPECT_EQ(sorted(lines_of(given.out)),
            sorted(lines_of(replaced(replaced(folder.out, kLeftShut, ""),
                                     extracted, image.string()))));
  EXPECT_EQ(without_time(given.err), without_time(folder.err));
  const auto manifest = manifest_by_path(
      read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl"));
  EXPECT_EQ(manifest.size(), allocated.size());
  for (const std::string& name : allocated) {
    EXPECT_EQ(manifest.count(name), 1u) << name;
    EXPECT_NE(
        given.out.find("skipped " + image.string() + "/" + name + ": none: "),
        std::string::npos)
        << name;
  }
  for (const std::string& name : deleted) {
    EXPECT_EQ(manifest.count(name), 0u) << name;
    EXPECT_EQ(given.out.find(image.string() + "/" + name + ":"),
              std::string::npos)
        << name;
  }
  EXPECT_TRUE(read_tree(target_).empty());

  // Below a folder with --archives, the archives among its files are
  // opened too, as they are among the extracted files.
  const RunResult folder_opened = run_incmigrate(
      {"--archives", "--no-progress", extracted, dir_ / "opened extracted"});
  const RunResult opened = run_incmigrate(
      {"--archives", "--no-progress", shelf_.string(), dir_ / "opened"});
  EXPECT_EQ(opened.exit_status, folder_opened.exit_status) << opened.err;
  EXPECT_EQ(
      sorted(lines_of(opened.out)),
      sorted(lines_of(replaced(folder_opened.out, extracted, image.string()))));
  EXPECT_EQ(without_time(opened.err), without_time(folder_opened.err));

  // INCSCAN tells of them as of the extracted files.
  std::vector<std::string> files;
  for (const std::string& name : allocated)
    files.push_back(extracted + "/" + name);
  const RunResult scanned = run_incscan(files);
  const RunResult told = run_incscan({image.string()});
  EXPECT_EQ(told.exit_status, 1) << told.err;
  EXPECT_EQ(told.err, "");
  files.insert(files.begin(), "--archives");
  const RunResult scanned_opened = run_incscan(files);
  const RunResult told_opened = run_incscan({"--archives", image.string()});
  EXPECT_EQ(told_opened.exit_status, scanned_opened.exit_status)
      << told_opened.err;
  EXPECT_EQ(told_opened.err, "");
  EXPECT_EQ(sorted(lines_of(told_opened.out)),
            sorted(lines_of(
                replaced(scanned_opened.out, extracted, image.string()))));
}

// A mixed-case long name of as many characters as a hostile one, for
// mtools to store, and the hostile one to be written over it; of its own
// letter, so that no two begin alike.
std::string long_name_of_length(std::size_t length, char letter) {
  if (length < 6) return "A" + std::string(length - 1, letter);
  return "A" + std::string(length - 5, letter) + ".INC";
}

// The 8.3 name a DOS file beginning with 0xE5 stores with 0x05 there,
// 0xE5 marking a deleted entry: that name is read in code page 437, where
// 0xE5 is a sigma. One marked lower case is read in lower case. Long names that
// the name rule of archives refuses are refused here too, each with its line;
// one holding a C1 control is written as it is.
TEST_F(Images, ShortAndLongNamesAsDosAndWindowsWroteThem) {
  const std::string missing = missing_tool(kFatTools);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  const struct {
    std::u16string name;
    const char* reason;             // "" for a name written as it is
    const char* instead = nullptr;  // what its line may say in its place
  } hostile[] = {
      {u"..\\..\\ESCAPE.INC", "the member's name climbs out with '..'"},
      // The Sleuth Kit gives no entry of this name, as of a folder's own
      // "..": its line may say only that an entry cannot be read.
      {u"..", "the member's name climbs out with '..'",
       "entries cannot be read"},
      {u"a/../../ESCAPE.INC", "the member's name climbs out with '..'"},
      {u"C:ESCAPE.INC", "the member's name begins with a drive letter"},
      {u"c1 \u0085 control.INC", ""},
  };
  const std::string v1 = model::old_file_of(1, {4, 1});
  write_file(tree_, "GOOD.INC", v1, kTimeBase);
  write_file(tree_, "XIGMA.INC", v1, kTimeBase);
  // Stored by mtools, as by Linux, as the 8.3 name CAF\x90.INC marked lower
  // case (Windows NT's flags), which they both read back as it was written:
  // each letter in lower case, É of code page 437 too.
  write_file(tree_, "caf\u00e9.inc", v1, kTimeBase);
  std::vector<std::u16string> originals;
  for (const auto& name : hostile) {
    const std::string original = long_name_of_length(
        name.name.size(), static_cast<char>('b' + originals.size()));
    write_file(tree_, original, v1, kTimeBase);
    originals.push_back(std::u16string(original.begin(), original.end()));
  }
  fs::create_directories(shelf_);
  const fs::path image = shelf_ / "names.img";
  ASSERT_EQ(make_fat_image(image, 12, tree_), "");
  std::string bytes = read_bytes(image);
  const FatLayout layout = fat_layout(bytes);
  bytes[entry_of(bytes, layout, "XIGMA   INC")] = '\x05';
  for (std::size_t n = 0; n < originals.size(); ++n) {
    ASSERT_TRUE(set_long_name(bytes, layout, originals[n], hostile[n].name))
        << n;
  }
  write_bytes(image, bytes);
  const std::vector<std::string> before = files_below(dir_.path());

  const RunResult result =
      run_incmigrate({"--archives", "--no-progress", shelf_.string(), target_});
  EXPECT_EQ(result.exit_status, 2) << result.err;
  const std::string converted = model::expected_conversion(v1, 1);
  const Tree expected = {
      {"names.img/GOOD.INC", converted},
      {"names.img/\u03c3IGMA.INC", converted},
      {"names.img/caf\u00e9.inc", converted},
      {"names.img/c1 \u0085 control.INC", converted},
  };
  EXPECT_EQ(read_tree(target_), expected);
  const std::vector<std::string> failures = failure_lines(result.err);
  std::size_t refused = 0;
  for (const auto& name : hostile) {
    if (*name.reason == '\0') continue;
    ++refused;
    bool told = false;
    for (const std::string& line : failures) {
      told = told || (line.find(image.string()) != std::string::npos &&
                      (line.find(name.reason) != std::string::npos ||
                       (name.instead != nullptr &&
                        line.find(name.instead) != std::string::npos)));
    }
    EXPECT_TRUE(told) << name.reason << " in " << result.err;
  }
  EXPECT_EQ(failures.size(), refused) << result.err;
  std::vector<std::string> after;
  for (const std::string& file : files_below(dir_.path())) {
    if (file.rfind("out/", 0) != 0) after.push_back(file);
  }
  EXPECT_EQ(sorted(after), sorted(before));
}

// FAT keeps local times of no zone: read as UTC whatever the machine's
// zone, or in the zone --image-zone names, where summer time counts by the
// date; a zone that does not exist is refused before anything is written.
TEST_F(Images, FatTimesAreUtcUnlessAZoneIsNamed) {
  const std::string missing = missing_tool(kFatTools);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  if (!fs::exists("/usr/share/zoneinfo/Europe/Berlin"))
    GTEST_SKIP() << "tzdata is not installed";
  const long long winter = 979560000;  // 2001-01-15 12:00:00 UTC
  const long long summer = 995198400;  // 2001-07-15 12:00:00 UTC
  write_file(tree_, "WINTER.INC", model::old_file_of(1, {3}), winter);
  write_file(tree_, "SUMMER.INC", model::old_file_of(2, {3}), summer);
  fs::create_directories(shelf_);
  const fs::path image = shelf_ / "times.img";
  ASSERT_EQ(make_fat_image(image, 12, tree_), "");
  RunOptions in_tokyo;
  in_tokyo.environment = {"TZ=Asia/Tokyo"};
  const struct {
    std::vector<std::string> zone;
    long long winter_shift, summer_shift;  // from the time as UTC
  } cases[] = {
      {{}, 0, 0},
      {{"--image-zone", "UTC"}, 0, 0},
      {{"--image-zone", "Europe/Berlin"}, -3600, -7200},
      {{"--image-zone", "America/New_York"}, 5 * 3600, 4 * 3600},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string target = target_ + std::to_string(n++);
    std::vector<std::string> arguments = c.zone;
    arguments.insert(arguments.end(),
                     {"--archives", "--no-progress", shelf_.string(), target});
    const RunResult result = run_incmigrate(arguments, in_tokyo);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string zone = c.zone.empty() ? "none" : c.zone[1];
    EXPECT_EQ(modified_time(target + "/times.img/WINTER.INC").seconds,
              winter + c.winter_shift)
        << zone;
    EXPECT_EQ(modified_time(target + "/times.img/SUMMER.INC").seconds,
              summer + c.summer_shift)
        << zone;
    // Given as SOURCE too.
    std::vector<std::string> given = c.zone;
    given.insert(given.end(), {"--no-progress", image.string(), target + "g"});
    EXPECT_EQ(run_incmigrate(given, in_tokyo).exit_status, 0) << zone;
    EXPECT_EQ(modified_time(target + "g/WINTER.INC").seconds,
              winter + c.winter_shift)
        << zone;
  }
  const RunResult unknown =
      run_incmigrate({"--image-zone", "Nowhere/Atlantis", "--archives",
                      "--no-progress", shelf_.string(), target_});
  EXPECT_EQ(unknown.exit_status, 2) << unknown.err;
  EXPECT_NE(unknown.err.find("--image-zone"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("Nowhere/Atlantis"), std::string::npos)
      << unknown.err;
  EXPECT_FALSE(fs::exists(target_));
}

// What none of the tools reads as an image, such as a floppy whose boot
// sector is gone, is a plain file: INCMIGRATE and INCSCAN say of it with
// --archives what they say without.
TEST_F(Images, AnImageNothingReadsIsAPlainFile) {
  const std::string missing = missing_tool(kFatTools);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  write_file(tree_, "LOST.INC", model::old_file_of(1, {300}), kTimeBase);
  fs::create_directories(shelf_);
  const fs::path image = shelf_ / "blank.img";
  ASSERT_EQ(make_fat_image(image, 12, tree_), "");
  std::string bytes = read_bytes(image);
  std::fill(bytes.begin(), bytes.begin() + 512, '\0');
  write_bytes(image, bytes);
  const RunResult plain =
      run_incmigrate({"--no-progress", shelf_.string(), dir_ / "plain"});
  const RunResult opened =
      run_incmigrate({"--archives", "--no-progress", shelf_.string(), target_});
  EXPECT_EQ(opened.exit_status, plain.exit_status) << opened.err;
  EXPECT_EQ(opened.out, plain.out);
  EXPECT_EQ(without_time(opened.err), without_time(plain.err));
  EXPECT_EQ(read_tree(target_), read_tree(dir_ / "plain"));
  EXPECT_EQ(fs::exists(fs::path(target_) / "blank.img" / "LOST.INC"), false);
  const RunResult scanned = run_incscan({image.string()});
  const RunResult told = run_incscan({"--archives", image.string()});
  EXPECT_EQ(told.out, scanned.out);
  EXPECT_EQ(told.err, scanned.err);
  EXPECT_EQ(told.exit_status, scanned.exit_status);
}

// An archive on a floppy is opened as below a folder, and a floppy in a
// zip as below a folder too; an archive on a floppy in a zip is at depth
// 3, a plain file.
TEST_F(Images, ImagesAndArchivesHoldEachOtherToDepthTwo) {
  const std::string missing = missing_tool(with(kFatTools, "zip"));
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  const fs::path inner = dir_.path() / "inner";
  write_file(inner, "IN ZIP.INC", model::old_file_of(2, {70}), kTimeBase);
  write_file(tree_, "ON DISK.INC", model::old_file_of(1, {5}), kTimeBase);
  ASSERT_TRUE(build_machine_shell(inner, "zip -q ../tree/inner.zip *"));
  fs::create_directories(shelf_);
  ASSERT_EQ(make_fat_image(shelf_ / "floppy.img", 12, tree_), "");
  const RunResult from_folder = run_incmigrate(
      {"--archives", "--no-progress", tree_.string(), dir_ / "from folder"});
  ASSERT_EQ(from_folder.exit_status, 0) << from_folder.err;
  Tree expected;
  for (const auto& [path, bytes] : read_tree(dir_ / "from folder"))
    expected["floppy.img/" + path] = bytes;
  ASSERT_EQ(expected.count("floppy.img/inner.zip/IN ZIP.INC"), 1u);

  const RunResult opened =
      run_incmigrate({"--archives", "--no-progress", shelf_.string(), target_});
  EXPECT_EQ(opened.exit_status, 0) << opened.err;
  EXPECT_EQ(read_tree(target_), expected);

  const fs::path outer = dir_.path() / "outer";
  fs::create_directories(outer);
  ASSERT_TRUE(
      build_machine_shell(shelf_, "zip -q ../outer/outer.zip floppy.img"));
  const RunResult deep = run_incmigrate(
      {"--archives", "--no-progress", outer.string(), dir_ / "deep"});
  EXPECT_EQ(deep.exit_status, 1) << deep.err;
  EXPECT_EQ(read_tree(dir_ / "deep"),
            (Tree{{"outer.zip/floppy.img/ON DISK.INC",
                   expected.at("floppy.img/ON DISK.INC")}}));
  EXPECT_EQ(deep.out.rfind("skipped " + (outer / "outer.zip").string() +
                               "/floppy.img/inner.zip: none: ",
                           0),
            0u)
      << deep.out;
}

// All files of an image fall to the shard of the image's path.
TEST_F(Images, ShardsKeepEachImageWhole) {
  const std::string missing = missing_tool(kFatTools);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  write_fat_tree(tree_, 0);
  fs::create_directories(shelf_);
  ASSERT_EQ(make_fat_image(shelf_ / "1.img", 12, tree_), "");
  for (const char* name : {"2.img", "3.img", "4.img", "5.img", "6.img"})
    fs::copy_file(shelf_ / "1.img", shelf_ / name);
  for (const char* shard : {"0/2", "1/2"}) {
    const RunResult result =
        run_incmigrate({"--archives", "--no-progress", "--shard", shard,
                        shelf_.string(), target_});
    EXPECT_EQ(result.exit_status, 1) << result.err;
  }
  std::map<std::string, int> shard_of_image;
  std::size_t files = 0;
  for (const int index : {0, 1}) {
    const auto manifest = manifest_by_path(
        read_bytes(fs::path(target_) / ".incmigrate" /
                   ("manifest-" + std::to_string(index) + "-of-2.jsonl")));
    for (const auto& [path, line] : manifest) {
      const auto found =
          shard_of_image.emplace(path.substr(0, path.find('/')), index);
      EXPECT_EQ(found.first->second, index) << path;
      ++files;
    }
  }
  EXPECT_EQ(shard_of_image.size(), 6u);
  EXPECT_GT(files, 6u * 10);
  const RunResult check =
      run_incmigrate({"--verify", shelf_.string(), target_});
  EXPECT_EQ(check.exit_status, 1) << check.out;
  EXPECT_EQ(check.out, "");
}

#ifdef INCMIGRATE_FAULTY_EXECUTABLE
// Killed with SIGKILL as each output of an image SOURCE is placed, a run
// leaves under final names only whole outputs; the same command run again
// gives the tree and sums of a run never interrupted, and a record of the
// image that keeps the next run from reading it.
TEST_F(Images, KilledAsEachFileIsPlacedResumesToTheSameTree) {
  const std::string missing = missing_tool(kFatTools);
  if (!missing.empty()) GTEST_SKIP() << missing << " is not installed";
  write_fat_tree(tree_, 0);
  fs::create_directories(shelf_);
  const std::string image = (shelf_ / "floppy.img").string();
  ASSERT_EQ(make_fat_image(image, 12, tree_), "");
  expect_killed_runs_resume(INCMIGRATE_FAULTY_EXECUTABLE, image, dir_.path());
}
#endif

}  // namespace
