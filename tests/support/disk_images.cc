/*
 * Builds FAT, NTFS and exFAT images, partitioned disks, and E01 or virtual-disk copies of raw
 * images by running the build machine's own tools. The builders join shell commands with && and
 * hand them to run_tool, whose result is empty on success and otherwise tells what failed. They
 * return that text at the first failure, so a caller tests for an empty string. fill_fat serves
 * both a bare FAT image and a partition inside a disk. For a partitioned disk the table must be
 * written first, then read back to learn where each partition lies, and only then can the
 * partitions be formatted and filled.
 */
#include "tests/support/disk_images.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <nlohmann/json.hpp>

#include "model/inc_model.h"
#include "tests/support/exfat_write.h"
#include "tests/support/run.h"

namespace {

// mkfs.fat, sfdisk, mkntfs and ntfscp live in /usr/sbin, which a user's
// PATH on Debian may lack.
constexpr const char* kToolPath =
    "PATH=\"$PATH:/usr/sbin:/sbin\"; export PATH; ";

// Wraps text in single quotes, inside which a POSIX shell changes nothing. A single quote cannot
// be escaped there, so it closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shell_quoted(const std::string& text) {
  std::string shell = "'";
  for (const char c : text) {
    if (c == '\'') {
      shell += "'\\''";
    } else {
      shell += c;
    }
  }
  return shell + "'";
}

// Runs command in scratch with the tools' PATH: "" when it succeeded, else
// the command and what it wrote to standard error.
std::string run_tool(const fs::path& scratch, const std::string& command) {
  const fs::path log = scratch / "tool-errors.txt";
  // The parentheses make the redirection cover the whole && chain; without them only the last
  // command's errors would reach the log.
  if (build_machine_shell(scratch, std::string(kToolPath) + "(" + command +
                                       ") 2>" + shell_quoted(log.string()))) {
    return "";
  }
  std::string said;
  // If the log cannot be read, the failure is still reported, with the command alone.
  try {
    said = read_bytes(log);
  } catch (const std::exception&) {
  }
  return command + ": " + said;
}

// mtools reads /etc/mtools.conf, ~/.mtoolsrc and then $MTOOLSRC: a home of
// its own keeps a developer's drives out, and the last sets the code page
// of 8.3 names. Names come in UTF-8 and times are read in UTC.
std::string mtools_environment(const fs::path& scratch) {
  write_bytes(scratch / "mtoolsrc",
              "default_codepage=437\nMTOOLS_SKIP_CHECK=1\n");
  // The variables are exported, not put in front of one command, so they hold for each mtools call
  // in the chain that follows.
  return "HOME=" + shell_quoted(scratch.string()) +
         " MTOOLSRC=" + shell_quoted((scratch / "mtoolsrc").string()) +
         " MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC; export HOME MTOOLSRC "
         "MTOOLS_SKIP_CHECK LC_ALL TZ; ";
}

// The folders and the files below tree, each by its path below it, sorted:
// a folder comes before what it holds.
void tree_entries(const fs::path& tree, std::vector<std::string>& folders,
                  std::vector<std::string>& files) {
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    // Forward slashes and UTF-8 let the same string serve as an mtools path and, through u8path,
    // as a path below tree.
    const std::string relative =
        entry.path().lexically_relative(tree).generic_u8string();
    (entry.is_directory() ? folders : files).push_back(relative);
  }
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());
}

// Puts tree into the FAT file system that mtools finds at spec (IMAGE or
// IMAGE@@OFFSET), with DELETED.INC deleted last and a freed cluster where
// the first file of more than a cluster begins.
std::string fill_fat(const fs::path& scratch, const std::string& spec,
                     const fs::path& tree, const DosAttributes& attributes) {
  std::vector<std::string> folders, files;
  tree_entries(tree, folders, files);
  const std::string in = " -i " + shell_quoted(spec) + " ";
  std::string command = mtools_environment(scratch);
  // mmd needs at least one name. It creates folders in the order given, so the sorted list makes
  // each parent before its children.
  if (!folders.empty()) {
    command += "mmd" + in;
    for (const std::string& folder : folders)
      command += shell_quoted("::/" + folder) + " ";
    command += "&& ";
  }
  // The spacer is copied in before DELETED.INC and removed right after it, which leaves the freed
  // cluster ahead of DELETED.INC for the files copied next.
  write_bytes(scratch / "spacer", "x");
  write_bytes(scratch / "deleted", model::old_file_of(1, {30, 0, 12}));
  command += "mcopy" + in + shell_quoted((scratch / "spacer").string()) +
             " ::/SPACER.TMP && mcopy -m" + in +
             shell_quoted((scratch / "deleted").string()) +
             " ::/DELETED.INC && mdel" + in + "::/SPACER.TMP";
  for (const std::string& file : files) {
    // -m keeps the file's modification time, which the exported time zone makes mtools read as
    // UTC.
    command += " && mcopy -m" + in +
               shell_quoted((tree / fs::u8path(file)).string()) + " " +
               shell_quoted("::/" + file);
  }
  // The members are references, so the caller's lists are read in place and not copied. Their
  // paths are relative to the tree, like those of the files.
  const struct {
    const std::vector<std::string>& paths;
    const char* flag;
  } marks[] = {{attributes.read_only, "+r"},
               {attributes.hidden, "+h"},
               {attributes.system, "+s"}};
  for (const auto& mark : marks) {
    for (const std::string& path : mark.paths)
      command +=
          " && mattrib" + in + mark.flag + " " + shell_quoted("::/" + path);
  }
  // Deleting comes last: while DELETED.INC holds its clusters no copied file can be given them,
  // and a FAT deletion frees clusters without wiping them, so its data are still on the image.
  command += " && mdel" + in + "::/DELETED.INC";
  return run_tool(scratch, command);
}

// The sfdisk type code for a FAT width; any value but 12 or 16 is taken as 32. The result is a
// char so that adding it to a string appends one character.
char partition_type(int fat_bits) {
  return fat_bits == 12 ? '1' : fat_bits == 16 ? '6' : 'c';
}

}  // namespace

// Returns the first tool that the shell cannot find, or an empty string when all are there. It
// searches the same extended PATH as run_tool, so a tool found here is found there too.
std::string missing_tool(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools) {
    if (!build_machine_shell(fs::temp_directory_path(),
                             std::string(kToolPath) + "command -v " + tool)) {
      return tool;
    }
  }
  return "";
}

std::string make_fat_image(const fs::path& image, int bits,
                           const fs::path& tree,
                           const DosAttributes& attributes) {
  TempDir scratch;
  std::string format;
  if (bits == 12) {
    // A 1.44 MB floppy: 80 tracks of 2 heads and 18 sectors, 224 root
    // entries, media byte F0.
    format = "-F 12 -f 2 -r 224 -s 1 -S 512 -g 2/18 -M 0xf0";
  } else if (bits == 16) {
    format = "-F 16";
  } else {
    // Clusters of one sector give FAT32 the 65525 clusters it needs at least: 40960 KiB are 81920
    // sectors, and the two allocation tables take only about 1300 of them.
    format = "-F 32 -s 1";
  }
  const unsigned kibibytes = bits == 12 ? 1440 : bits == 16 ? 16384 : 40960;
  // mkfs.fat -C creates the image and refuses one that exists, hence the rm first. --invariant
  // replaces the random volume ID and the creation time with constants, so they do not differ from
  // run to run.
  std::string made =
      run_tool(scratch.path(),
               "rm -f " + shell_quoted(image.string()) + " && mkfs.fat -C " +
                   format + " --invariant " + shell_quoted(image.string()) +
                   " " + std::to_string(kibibytes));
  if (!made.empty()) return made;
  return fill_fat(scratch.path(), image.string(), tree, attributes);
}

// Finds where sfdisk says a partition lies, in bytes. If sfdisk fails, its output is no JSON or
// the number is not in the table, the place is returned as first constructed, which the caller
// recognises by number 0.
PartitionPlace partition_place(const fs::path& image, int number) {
  TempDir scratch;
  PartitionPlace place;
  const fs::path layout = scratch.path() / "layout.json";
  if (!run_tool(scratch.path(), "sfdisk -J " + shell_quoted(image.string()) +
                                    " > " + shell_quoted(layout.string()))
           .empty()) {
    return place;
  }
  // With exceptions turned off, bad JSON gives a discarded value, tested next, instead of a throw.
  const nlohmann::json table =
      nlohmann::json::parse(read_bytes(layout), nullptr, false);
  if (table.is_discarded()) return place;
  const auto& partitions = table["partitiontable"]["partitions"];
  const unsigned long long sector =
      table["partitiontable"].value("sectorsize", 512ULL);
  for (const auto& partition : partitions) {
    // Named IMAGE1, IMAGE2, ... IMAGE5 for the first logical one.
    const std::string node = partition.value("node", "");
    // Walks back over the trailing digits and compares them as one number, so partition 1 is not
    // confused with 11. A node name without trailing digits is skipped before stoi could throw on
    // an empty string.
    std::size_t digits = node.size();
    while (digits > 0 &&
           std::isdigit(static_cast<unsigned char>(node[digits - 1]))) {
      --digits;
    }
    if (digits == node.size() || std::stoi(node.substr(digits)) != number) {
      continue;
    }
    place.number = number;
    // sfdisk counts in sectors: a start of 2048 with 512-byte sectors becomes 1048576.
    place.start = partition.value("start", 0ULL) * sector;
    place.size = partition.value("size", 0ULL) * sector;
  }
  return place;
}

// Takes the partitions in order, primaries numbered from 1 without gaps and then logical ones from
// 5. Wrong numbering is reported before the image is touched. A later failure leaves the image as
// far as it got.
std::string make_partitioned_disk(const fs::path& image,
                                  const std::vector<Partition>& partitions) {
  TempDir scratch;
  std::string primary, logical;
  int primaries = 0, logicals = 0;
  // A 16 MiB primary and one logical partition of 8 MiB give 2 + 16 + 8 + 1 = 27 MiB.
  unsigned mebibytes = 2;  // the table's first mebibyte, and room at the end
  for (const Partition& partition : partitions) {
    const std::string line = "size=" + std::to_string(partition.mebibytes) +
                             "MiB, type=" + partition_type(partition.fat_bits) +
                             "\n";
    if (partition.number <= 4) {
      if (partition.number != ++primaries || logicals > 0)
        return "primary partitions are numbered from 1, before logical ones";
      primary += line;
    } else {
      if (partition.number != 5 + logicals++)
        return "logical partitions are numbered from 5";
      logical += line;
      ++mebibytes;  // each logical one's table, a mebibyte before it
    }
    mebibytes += partition.mebibytes;
  }
  // The extended partition that holds the logical ones takes one of the four primary slots.
  if (logicals > 0 && primaries > 3)
    return "no room for the extended partition";
  std::string table = "label: dos\n" + primary;
  // The extended partition's line has no size, so sfdisk gives it the rest of the disk, and the
  // lines after it are placed inside it.
  if (logicals > 0) table += "type=5\n" + logical;
  write_bytes(scratch.path() / "table", table);
  std::string made = run_tool(
      scratch.path(), "rm -f " + shell_quoted(image.string()) +
                          " && truncate -s " + std::to_string(mebibytes) +
                          "M " + shell_quoted(image.string()) +
                          " && sfdisk -q --no-reread --no-tell-kernel " +
                          shell_quoted(image.string()) + " < table");
  if (!made.empty()) return made;
  for (const Partition& partition : partitions) {
    // sfdisk chooses the aligned start itself, so the place is read back and not computed from the
    // sizes.
    const PartitionPlace place = partition_place(image, partition.number);
    if (place.number == 0) {
      return "sfdisk made no partition " + std::to_string(partition.number);
    }
    // Three units meet here: mkfs.fat takes the offset and the hidden sectors in 512-byte sectors
    // and the size in KiB, while mtools takes the offset after @@ in bytes. A start of 1048576 is
    // passed as 2048 to the first and unchanged to the second.
    const std::string sectors = std::to_string(place.start / 512);
    std::string bits = "-F " + std::to_string(partition.fat_bits);
    // Clusters of one sector keep a small FAT16 or FAT32 file system
    // within the cluster counts of its kind.
    if (partition.fat_bits == 32 ||
        (partition.fat_bits == 16 && partition.mebibytes < 32)) {
      bits += " -s 1";
    }
    made = run_tool(scratch.path(),
                    "mkfs.fat " + bits + " --invariant --offset " + sectors +
                        " -h " + sectors + " " + shell_quoted(image.string()) +
                        " " + std::to_string(place.size / 1024));
    if (!made.empty()) return made;
    made = fill_fat(scratch.path(),
                    image.string() + "@@" + std::to_string(place.start),
                    partition.tree, partition.attributes);
    if (!made.empty()) return made;
  }
  return "";
}

// Copies each file into the root of a fresh 8 MiB volume. A tree with folders is refused before
// anything is written.
std::string make_ntfs_image(const fs::path& image, const fs::path& tree) {
  TempDir scratch;
  std::vector<std::string> folders, files;
  tree_entries(tree, folders, files);
  if (!folders.empty()) {
    return "ntfscp makes no folders, and the tree holds " + folders.front();
  }
  std::string command = "LC_ALL=C.UTF-8; export LC_ALL; rm -f " +
                        shell_quoted(image.string()) + " && truncate -s 8M " +
                        shell_quoted(image.string()) + " && mkntfs -F -f -q " +
                        shell_quoted(image.string());
  for (const std::string& file : files) {
    command += " && ntfscp -t -q " + shell_quoted(image.string()) + " " +
               shell_quoted((tree / fs::u8path(file)).string()) + " " +
               shell_quoted(file);
  }
  return run_tool(scratch.path(), command);
}

// Formats an empty volume with mkfs.exfat, then adds the tree to a copy of the image in memory.
// The image is written back only if that succeeded, and then checked. The check's standard output
// is sent to standard error, the only stream run_tool keeps for its message.
std::string make_exfat_image(const fs::path& image, const fs::path& tree,
                             const DosAttributes& attributes) {
  TempDir scratch;
  const std::string made = run_tool(
      scratch.path(), "rm -f " + shell_quoted(image.string()) +
                          " && truncate -s 8M " + shell_quoted(image.string()) +
                          " && mkfs.exfat " + shell_quoted(image.string()));
  if (!made.empty()) return made;
  std::string bytes = read_bytes(image);
  const std::string written = write_into_exfat(bytes, tree, attributes);
  if (!written.empty()) return written;
  write_bytes(image, bytes);
  // exfatprogs' own check, which reads what the test wrote as a file system
  // should hold it, changing nothing.
  return run_tool(scratch.path(),
                  "fsck.exfat -n " + shell_quoted(image.string()) + " >&2");
}

std::string make_e01(const fs::path& raw, const fs::path& e01) {
  TempDir scratch;
  std::string base = e01.string();
  // ewfacquire adds .E01 to its target name itself, so the ending is required here and cut off
  // before the call. The length is tested first because size() - 4 would wrap on a shorter name.
  if (base.size() < 4 || base.compare(base.size() - 4, 4, ".E01") != 0)
    return "an E01 image's name ends in .E01: " + base;
  base.resize(base.size() - 4);
  const std::string made =
      run_tool(scratch.path(), "rm -f " + shell_quoted(e01.string()) +
                                   " && ewfacquire -q -u -c deflate:fast -t " +
                                   shell_quoted(base) + " " +
                                   shell_quoted(raw.string()));
  if (!made.empty()) return made;
  // The tool forms the output name, so success alone does not show that the expected file is
  // there.
  if (!fs::exists(e01)) return "ewfacquire wrote no " + e01.string();
  return "";
}

std::string make_virtual_disk(const fs::path& raw, const fs::path& disk,
                              const std::string& format) {
  TempDir scratch;
  // For vpc, force_size keeps the raw image's exact size, where qemu-img would otherwise round it
  // to a cylinder, head and sector geometry.
  const std::string options =
      format == "vpc" ? " -o subformat=dynamic,force_size=on" : "";
  return run_tool(scratch.path(), "qemu-img convert -q -f raw -O " + format +
                                      options + " " +
                                      shell_quoted(raw.string()) + " " +
                                      shell_quoted(disk.string()));
}
