// INCMIGRATE and INCSCAN on archive files made by the real tools of each
// format: the same outputs as from a folder, and bad members refused. On
// Windows too, under Wine, which starts the build machine's tools.
#ifndef _WIN32
#include <iconv.h>
#include <locale.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "archive/left_shut.h"
#include "platform/sanitizers.h"
#include "tests/support/expect.h"
#include "tests/support/incmigrate.h"
#include "tests/support/incscan.h"
#include "tools/mixed_archive.h"

namespace {

bool have(const std::string& tool) {
  return build_machine_shell(fs::temp_directory_path(), "command -v " + tool);
}

// Runs a shell command in folder; the test fails when it does.
void shell(const fs::path& folder, const std::string& command) {
  ASSERT_TRUE(build_machine_shell(folder, command)) << command;
}

std::vector<std::string> sorted_lines(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return sorted_lines(lines);
}

std::string without_time(const std::string& err) {
  const std::size_t in = err.rfind(" in ");
  return in == std::string::npos ? err : err.substr(0, in);
}

class Archives : public testing::Test {
 protected:
  // The first files of the mixed archive, of names every format holds.
  void write_tree(std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) {
      const MixedFile file = mixed_file(n, 1500, false);
      const fs::path path = fs::path(source_) / fs::u8path(file.relative);
      fs::create_directories(path.parent_path());
      write_bytes(path, file.bytes);
    }
  }
  TempDir dir_;
  const std::string source_ = dir_ / "tree";
  const std::string target_ = dir_ / "out";
};

struct Format {
  const char* name;
  const char* tool;
  const char* file;
  const char* command;  // run in the tree, writing ../FILE
};

const Format kFormats[] = {
    {"Tar", "tar", "a.tar", "tar -cf ../a.tar ."},
    {"TarGzip", "gzip", "a.tar.gz", "tar -czf ../a.tar.gz ."},
    {"TarBzip2", "bzip2", "a.tar.bz2", "tar -cjf ../a.tar.bz2 ."},
    {"TarXz", "xz", "a.tar.xz", "tar -cJf ../a.tar.xz ."},
    {"TarZstd", "zstd", "a.tar.zst", "tar --zstd -cf ../a.tar.zst ."},
    {"Zip", "zip", "a.zip", "zip -qr ../a.zip ."},
    {"SevenZip", "7z", "a.7z", "7z a -bd ../a.7z ."},
    {"Iso9660Joliet", "xorriso", "a.iso",
     "xorriso -as mkisofs -quiet -J -R -o ../a.iso ."},
    {"Lha", "lha", "a.lzh", "lha aq ../a.lzh *"},
    {"Cab", "gcab", "a.cab",
     "find . -type f | sed 's|^./||' | xargs -d '\\n' gcab -c ../a.cab --"},
};

class EachFormat : public Archives,
                   public testing::WithParamInterface<Format> {};

// An archive SOURCE gives TARGET exactly what its tree as a folder gives,
// and the manifest names each member with its archive and stored name.
TEST_P(EachFormat, GivesTheOutputsOfTheSameTreeAsAFolder) {
  const Format& format = GetParam();
  if (!have(format.tool)) GTEST_SKIP() << format.tool << " is not installed";
  const std::string format_name = format.name;
#ifndef _WIN32
  if (format_name == "Lha" || format_name == "SevenZip" ||
      format_name == "Cab") {
    // Their names are converted by the C library, under its C.UTF-8
    // locale and, for LHA, its iconv: which a static build (i686's) or one
    // run under qemu-user may lack the files of.
    const locale_t utf8 =
        newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    wchar_t wide[4];
    const bool converts = utf8 != static_cast<locale_t>(0) &&
                          (uselocale(utf8), mbstowcs(wide, "\xc3\xbc", 4) == 1);
    uselocale(LC_GLOBAL_LOCALE);
    if (utf8 != static_cast<locale_t>(0)) freelocale(utf8);
    if (!converts) GTEST_SKIP() << "this build has no C.UTF-8 locale here";
    const iconv_t latin1 = iconv_open("UTF-8", "ISO-8859-1");
    if (format_name == "Lha" && latin1 == reinterpret_cast<iconv_t>(-1)) {
      GTEST_SKIP() << "this build's C library converts no ISO 8859-1";
    }
    if (latin1 != reinterpret_cast<iconv_t>(-1)) iconv_close(latin1);
  }
#endif
  write_tree(40);
  const RunResult from_folder =
      run_incmigrate({"--no-progress", source_, dir_ / "from folder"});
  ASSERT_EQ(from_folder.exit_status, 1) << from_folder.err;
  shell(source_, format.command);
  const std::string archive = dir_ / format.file;
  const RunResult result = run_incmigrate({"--no-progress", archive, target_});
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(without_time(result.err), without_time(from_folder.err));
  Tree expected = read_tree(dir_ / "from folder");
  if (std::string(format.name) == "Lha") {
    // lha(1) writes names in ISO 8859-1 and marks no code page; what is not
    // UTF-8 is read as DOS wrote it, in code page 437.
    Tree renamed;
    for (const auto& [path, bytes] : expected) {
      std::string name = path;
      const std::size_t at = name.find("\u00fcn\u00ef");
      if (at != std::string::npos) name.replace(at, 5, "\u207fn\u2229");
      renamed[name] = bytes;
    }
    expected = renamed;
  }
  const Tree written = read_tree(target_);
  EXPECT_EQ(written.size(), expected.size());
  for (const auto& [path, bytes] : expected) {
    ASSERT_EQ(written.count(path), 1u) << path;
    EXPECT_TRUE(same_bytes(written.at(path), bytes)) << path;
  }
  const auto manifest = manifest_by_path(
      read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl"));
  ASSERT_FALSE(manifest.empty());
  for (const auto& [path, line] : manifest) {
    const nlohmann::json object = nlohmann::json::parse(line);
    EXPECT_EQ(object["archive"], "") << line;
    const std::string member = object["member"];
    EXPECT_NE(member.find(path.substr(path.rfind('/') + 1)), std::string::npos)
        << line;
  }
  // Checked as a folder's migration is, and found whole.
  const RunResult check = run_incmigrate({"--verify", archive, target_});
  EXPECT_EQ(check.exit_status, 1) << check.out << check.err;
  EXPECT_EQ(check.out, "");
}

INSTANTIATE_TEST_SUITE_P(Archives, EachFormat, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& test) {
                           return test.param.name;
                         });

// With --archives each archive below SOURCE is a folder of its name, an
// archive in an archive too, and one a level deeper is a plain file.
TEST_F(Archives, OpensArchivesBelowAFolderToDepthTwo) {
  if (!have("zip") || !have("tar")) GTEST_SKIP() << "zip or tar is missing";
  write_tree(12);
  fs::create_directories(dir_ / "shelf");
  shell(source_,
        "tar -cf ../shelf/a.tar . && gzip -c 'v1/1 file.INC' > "
        "../shelf/one.INC.gz");
  shell(dir_.path(),
        "cp shelf/a.tar inner.tar && zip -q deep.zip inner.tar "
        "&& tar -cf middle.tar deep.zip && zip -q "
        "shelf/nest.zip middle.tar");
  const RunResult result =
      run_incmigrate({"--archives", "--no-progress", dir_ / "shelf", target_});
  EXPECT_EQ(result.exit_status, 1) << result.err;
  const Tree from_folder = [&] {
    run_incmigrate({"--no-progress", source_, dir_ / "plain"});
    return read_tree(dir_ / "plain");
  }();
  const Tree written = read_tree(target_);
  for (const auto& [path, bytes] : from_folder) {
    ASSERT_EQ(written.count("a.tar/" + path), 1u) << path;
    EXPECT_TRUE(same_bytes(written.at("a.tar/" + path), bytes)) << path;
  }
  EXPECT_TRUE(same_bytes(written.at("one.INC.gz/one.INC"),
                         from_folder.at("v1/1 file.INC")));
  // nest.zip (1) holds middle.tar (2), whose deep.zip is a file of no
  // layout.
  EXPECT_NE(result.out.find("skipped " + dir_ / "shelf" +
                            "/nest.zip/middle.tar/deep.zip: none:"),
            std::string::npos)
      << result.out;
  const auto manifest = manifest_by_path(
      read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl"));
  const nlohmann::json deep =
      nlohmann::json::parse(manifest.at("nest.zip/middle.tar/deep.zip"));
  EXPECT_EQ(deep["archive"], "nest.zip/middle.tar");
  EXPECT_EQ(deep["member"], "deep.zip");
  EXPECT_EQ(nlohmann::json::parse(manifest.at("one.INC.gz/one.INC"))["member"],
            nullptr);
  // Without --archives they are files of no layout, as before.
  const RunResult plain =
      run_incmigrate({"--no-progress", dir_ / "shelf", dir_ / "unopened"});
  EXPECT_EQ(plain.exit_status, 1);
  EXPECT_EQ(read_tree(dir_ / "unopened").size(), 0u);
}

// The first bytes of each kind of file libarchive is asked to read, at
// the offset its reader looks for them.
struct Signature {
  const char* name;
  std::size_t offset;
  std::string bytes;
};

const Signature kSignatures[] = {
    {"zip", 0, std::string("PK\x03\x04", 4)},
    {"zip-empty", 0, std::string("PK\x05\x06", 4)},
    {"zip-spanned", 0, std::string("PK\x07\x08", 4)},
    {"7z", 0, std::string("7z\xBC\xAF\x27\x1C", 6)},
    {"gzip", 0, std::string("\x1F\x8B\x08", 3)},
    {"bzip2", 0, std::string("BZh91AY&SY", 10)},
    {"xz", 0, std::string("\xFD\x37zXZ\x00", 6)},
    {"lzma", 0, std::string("\x5D\x00\x00\x80\x00", 5)},
    {"compress", 0, std::string("\x1F\x9D\x90", 3)},
    {"lzip", 0, std::string("LZIP\x01", 5)},
    {"zstd", 0, std::string("\x28\xB5\x2F\xFD", 4)},
    {"cab", 0, std::string("MSCF\x00\x00\x00\x00", 8)},
    {"rar", 0, std::string("Rar!\x1A\x07\x00", 7)},
    {"rar5", 0, std::string("Rar!\x1A\x07\x01\x00", 8)},
    {"cpio-odc", 0, "070707"},
    {"cpio-newc", 0, "070701"},
    {"cpio-crc", 0, "070702"},
    {"cpio-binary", 0, std::string("\xC7\x71", 2)},
    {"ar", 0, "!<arch>\n"},
    {"lha", 2, "-lh5-"},
    {"tar", 257, std::string("ustar\x00\x30\x30", 8)},
    {"tar-gnu", 257, std::string("ustar  \x00", 8)},
    {"iso9660", 32768, std::string("\x01\x43\x44\x30\x30\x31\x01", 7)},
    {"7z-xz", 0, std::string("\xFD\x37zXZ\x00\x00\x04", 8)},
    {"lz4", 0, std::string("\x04\x22\x4D\x18", 4)},
};

// A file of the old layout of version that holds signature at its offset:
// records whose lengths, where the signature leaves them free, reach past
// it, and whose other bytes are letters.
std::string inc_file_holding(const Signature& signature, int version) {
  const std::size_t header = version == 1 ? 6 : 24;
  const std::size_t length_at = version == 1 ? 4 : 22;
  const std::size_t fixed_end = signature.offset + signature.bytes.size();
  const auto byte_at = [&](std::size_t at, bool& fixed) {
    fixed = at >= signature.offset && at < fixed_end;
    return fixed ? signature.bytes[at - signature.offset]
                 : static_cast<char>('A' + at % 23);
  };
  std::string file;
  bool fixed = false;
  while (file.size() < fixed_end) {
    const std::size_t record = file.size();
    for (std::size_t i = 0; i < header; ++i)
      file.push_back(byte_at(record + i, fixed));
    const std::size_t need = std::min<std::size_t>(
        fixed_end > record + header ? fixed_end - (record + header) : 3, 65535);
    bool low_fixed = false, high_fixed = false;
    unsigned low =
        static_cast<unsigned char>(byte_at(record + length_at, low_fixed));
    unsigned high =
        static_cast<unsigned char>(byte_at(record + length_at + 1, high_fixed));
    if (!high_fixed)
      high = static_cast<unsigned>(std::min<std::size_t>(need >> 8, 255));
    if (!low_fixed) low = need & 0xff;
    if (!high_fixed && (high << 8 | low) < need && high < 255) ++high;
    file[record + length_at] = static_cast<char>(low);
    file[record + length_at + 1] = static_cast<char>(high);
    const std::size_t length = high << 8 | low;
    for (std::size_t i = 0; i < length; ++i)
      file.push_back(byte_at(record + header + i, fixed));
  }
  return file;
}

// A file that fits a layout is converted as it is without --archives,
// whatever its first bytes pass for, below a folder and in an archive;
// what no layout fits and only looks compressed is a file of no layout.
TEST_F(Archives, IncFilesThatBeginAsArchivesDoAreConverted) {
  fs::create_directories(source_);
  std::vector<std::string> names;
  for (const Signature& signature : kSignatures) {
    for (const int version : {1, 2}) {
      const std::string name =
          std::string(signature.name) + "-v" + std::to_string(version) + ".INC";
      const std::string bytes = inc_file_holding(signature, version);
      ASSERT_EQ(bytes.compare(signature.offset, signature.bytes.size(),
                              signature.bytes),
                0)
          << name;
      const std::string path = source_ + "/" + name;
      write_bytes(path, bytes);
      const RunResult scanned = run_incscan({path});
      ASSERT_EQ(scanned.out.find(path + ": version " + std::to_string(version)),
                0u)
          << scanned.out;
      const RunResult opening = run_incscan({"--archives", path});
      EXPECT_EQ(opening.out, scanned.out) << name << opening.err;
      EXPECT_EQ(opening.exit_status, 0) << name << opening.err;
      names.push_back(name);
    }
  }
  const RunResult plain =
      run_incmigrate({"--no-progress", source_, dir_ / "plain"});
  ASSERT_EQ(plain.exit_status, 0) << plain.err;
  const Tree expected = read_tree(dir_ / "plain");
  ASSERT_EQ(expected.size(), names.size());

  const RunResult opened =
      run_incmigrate({"--archives", "--no-progress", source_, target_});
  EXPECT_EQ(opened.exit_status, 0) << opened.err;
  EXPECT_EQ(opened.out, "");
  EXPECT_EQ(read_tree(target_), expected);
  for (const std::string& name : names) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(target_) / name)) << name;
  }

  if (have("zip")) {
    shell(source_, "zip -q -r ../all.zip .");
    const RunResult members = run_incmigrate(
        {"--archives", "--no-progress", dir_ / "all.zip", dir_ / "members"});
    EXPECT_EQ(members.exit_status, 0) << members.err;
    EXPECT_EQ(read_tree(dir_ / "members"), expected);
    const RunResult told = run_incscan({"--archives", dir_ / "all.zip"});
    EXPECT_EQ(told.exit_status, 0) << told.err;
    EXPECT_EQ(std::count(told.out.begin(), told.out.end(), '\n'),
              static_cast<long>(names.size()));
    EXPECT_EQ(told.out.find(": none"), std::string::npos) << told.out;
  }

  // One record cut short: no layout fits, and raw LZMA takes any bytes.
  const std::string cut = dir_ / "cut/cut.INC";
  fs::create_directories(dir_ / "cut");
  write_bytes(cut, std::string("\x01\x00\x00\x00\x08\x00"
                               "ABCDEFGH"
                               "\x02\x00\x00\x00\x03\x00"
                               "xy",
                               22));
  const RunResult none = run_incmigrate(
      {"--archives", "--no-progress", dir_ / "cut", dir_ / "cut out"});
  EXPECT_EQ(none.exit_status, 1) << none.err;
  EXPECT_EQ(none.out,
            "skipped " + cut +
                ": none: version 1 breaks at 14 (1 byte short); version 2 "
                "breaks at 0 (2 bytes short); current breaks at 0 (18 bytes "
                "short)" TOVARK_EOL);
  EXPECT_FALSE(fs::exists(dir_ / "cut out/cut.INC"));
  const RunResult scanned_none = run_incscan({"--archives", cut});
  EXPECT_EQ(scanned_none.exit_status, 1) << scanned_none.err;
  EXPECT_EQ(scanned_none.err, "");
}

#ifdef INCSCAN_FAULTY_EXECUTABLE

// However the reader of an archive ends, crashed, aborted, exited, at its
// bound of memory or of processor time, that is one failure of its
// archive: the member it gave whole before stays, and the other archives
// and files of the run are converted, with a manifest.
TEST_F(Archives, AReaderThatEndsBadlyIsOneFailureOfItsArchive) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  const std::string v1 = model::old_file_of(1, {3, 0, 600});
  const std::string v2 = model::old_file_of(2, {1, 65535, 9});
  fs::create_directories(dir_ / "made");
  fs::create_directories(source_);
  write_bytes(dir_ / "made/one.INC", v1);
  write_bytes(dir_ / "made/two.INC", v2);
  write_bytes(fs::path(source_) / "plain.INC", v1);
  shell(dir_ / "made",
        "zip -q ../tree/bad.zip one.INC two.INC && zip -q ../tree/good.zip "
        "one.INC two.INC");
  const Tree expected = {
      {"plain.INC", model::expected_conversion(v1, 1)},
      {"bad.zip/one.INC", model::expected_conversion(v1, 1)},
      {"good.zip/one.INC", model::expected_conversion(v1, 1)},
      {"good.zip/two.INC", model::expected_conversion(v2, 2)}};
  struct Ending {
    const char* fault;
    std::string detail;
  };
  std::vector<Ending> endings = {
      {"crash", "its reader stopped: signal 11 (segmentation fault)"},
      {"abort", "its reader stopped: signal 6 (aborted)"},
      {"exit", "its reader stopped: exit status 1"},
      {"loop",
       "its reader used its 1 s of processor time (--reader-seconds) and was "
       "stopped"},
  };
// A sanitizer's reader has no bound of memory, nor one under qemu-user,
// which keeps address space limits to itself.
#if !defined(TOVARK_SANITIZED) && !defined(TOVARK_EMULATOR)
  endings.push_back(
      {"allocate",
       "its reader reached its 256 MiB of memory (--reader-memory) and was "
       "stopped"});
#endif
  for (const Ending& ending : endings) {
    fs::remove_all(target_);
    RunOptions options;
    options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
    options.environment = {std::string("TOVARK_READER_FAULT=") + ending.fault +
                           ":bad.zip"};
    const RunResult result =
        run_incmigrate({"--archives", "--no-progress", "--reader-seconds", "1",
                        "--reader-memory", "256", source_, target_},
                       options);
    EXPECT_EQ(result.exit_status, 2) << ending.fault << result.err;
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "INCMIGRATE: Unable to read " + source_ +
                  "/bad.zip: " + ending.detail + "\n")
        << ending.fault;
    EXPECT_EQ(read_tree(target_), expected) << ending.fault;
    const auto manifest = manifest_by_path(
        read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl"));
    EXPECT_EQ(manifest.size(), expected.size() + 1) << ending.fault;
    EXPECT_FALSE(holds_temporaries(target_)) << ending.fault;

    options.executable = INCSCAN_FAULTY_EXECUTABLE;
    const RunResult told =
        run_tovark({"--archives", "--reader-seconds", "1", "--reader-memory",
                    "256", source_ + "/bad.zip", source_ + "/good.zip"},
                   options);
    EXPECT_EQ(told.exit_status, 2) << ending.fault;
    EXPECT_EQ(told.err, "INCSCAN: Unable to read " + source_ +
                            "/bad.zip: " + ending.detail + "\n")
        << ending.fault;
    EXPECT_EQ(std::count(told.out.begin(), told.out.end(), '\n'), 3)
        << ending.fault << told.out;
  }
}
#endif

#ifdef INCSCAN_FAULTY_EXECUTABLE

// A reader that claims another process's number as its own, as one taken
// over by its archive could, and is left before its end, with the members
// it has still to send: the run and INCSCAN have it stopped, never that
// other process, and its archive is one failure. A run that signalled the
// number it was told, as readers once told theirs, would end that process.
TEST_F(Archives, AReaderIsStoppedNeverAProcessItNames) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  const std::string v1 = model::old_file_of(1, {3, 0, 600});
  fs::create_directories(dir_ / "made");
  fs::create_directories(source_);
  write_bytes(dir_ / "made/one.INC", v1);
  std::string zeros;
  for (int n = 0; n < 20; ++n) {
    write_bytes(fs::path(dir_ / "made") / ("z" + std::to_string(n)),
                std::string(1u << 20, '\0'));
    zeros += " z" + std::to_string(n);
  }
  shell(dir_ / "made", "zip -q ../tree/big.zip one.INC" + zeros);
  const std::string archive = source_ + "/big.zip";
  int lives[2];
  ASSERT_EQ(pipe(lives), 0);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Waits for the test to close its end of the pipe.
    close(lives[1]);
    char byte;
    _exit(read(lives[0], &byte, 1) == 0 ? 0 : 1);
  }
  close(lives[0]);
  RunOptions options;
  options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
  options.environment = {"TOVARK_READER_FAULT=claim-" + std::to_string(other) +
                         ":big.zip"};
  const RunResult result = run_incmigrate(
      {"--expansion", "2", "--no-progress", archive, target_}, options);
  EXPECT_EQ(result.exit_status, 2) << result.err;
  EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
            "INCMIGRATE: Unable to read " + archive +
                ": its reader sent what cannot be read\n");
  const Tree expected = {{"one.INC", model::expected_conversion(v1, 1)}};
  EXPECT_EQ(read_tree(target_), expected);

  options.executable = INCSCAN_FAULTY_EXECUTABLE;
  const RunResult told =
      run_tovark({"--archives", "--expansion", "2", archive}, options);
  EXPECT_EQ(told.exit_status, 2);
  EXPECT_EQ(told.err, "INCSCAN: Unable to read " + archive +
                          ": its reader sent what cannot be read\n");

  int status = 0;
  EXPECT_EQ(waitpid(other, &status, WNOHANG), 0) << "the other process ended";
  close(lives[1]);
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
#endif

// Each bad member is refused with its reason, never written, and the
// others of the archive are converted.
struct BadMember {
  const char* name;
  const char* tool;
  const char* make;  // in a folder holding good.INC, writes bad archive
  const char* file;
  const char* detail;  // what the line of the bad member says
  int status;
};

const BadMember kBadMembers[] = {
    {"ClimbingTar", "tar",
     "mkdir in && cp good.INC in && cp good.INC up.INC && cd in && tar -cPf "
     "../bad.tar good.INC ../up.INC",
     "bad.tar", "the member's name climbs out with '..'; not written", 2},
    {"AbsoluteTar", "tar", "tar -cPf bad.tar good.INC \"$PWD/good.INC\"",
     "bad.tar", "the member's name is absolute; not written", 2},
    {"ZipSlipBackslash", "python3",
     "python3 -c \"import zipfile; z = zipfile.ZipFile('bad.zip', 'w'); "
     "z.write('good.INC'); z.writestr('..\\\\\\\\..\\\\\\\\AUTOEXEC.BAT', "
     "'x'); z.close()\"",
     "bad.zip", "the member's name climbs out with '..'; not written", 2},
    {"DriveLetterZip", "python3",
     "python3 -c \"import zipfile; z = zipfile.ZipFile('bad.zip', 'w'); "
     "z.write('good.INC'); z.writestr('C:/AUTOEXEC.BAT', 'x'); z.close()\"",
     "bad.zip", "the member's name begins with a drive letter; not written", 2},
    {"SymbolicLinkTar", "tar",
     "ln -s /etc/passwd link.INC && tar -cf bad.tar good.INC link.INC",
     "bad.tar", "symbolic link, not followed", 1},
    {"HardLinkTar", "tar",
     "ln good.INC hard.INC && tar -cf bad.tar good.INC hard.INC", "bad.tar",
     "hard link, not created", 1},
    {"EncryptedZip", "zip",
     "cp good.INC secret.INC && zip -q -P word bad.zip good.INC && zip -q "
     "-P word bad.zip secret.INC && zip -q -d bad.zip good.INC && zip -q "
     "bad.zip good.INC",
     "bad.zip", "the member is encrypted", 2},
    {"SameNameTwice", "tar",
     "tar -cf bad.tar good.INC && cp good.INC twice.INC && tar -rf bad.tar "
     "twice.INC && echo other > twice.INC && tar -rf bad.tar twice.INC",
     "bad.tar", "2 members of the archive have this name; none written", 2},
    {"ThousandfoldBomb", "bzip2",
     "head -c 50000000 /dev/zero > zeros.INC && tar -cf - good.INC zeros.INC "
     "| bzip2 > bad.tar.bz2",
     "bad.tar.bz2", "expands more than 1000-fold its archive", 2},
    {"SparseTerabyte", "tar",
     "truncate -s 1T sparse.INC && tar -cSf bad.tar good.INC sparse.INC",
     "bad.tar", "expands more than 1000-fold its archive", 2},
};

class Bad : public Archives, public testing::WithParamInterface<BadMember> {};

TEST_P(Bad, MemberIsRefusedAndTheRestConverted) {
  const BadMember& bad = GetParam();
  if (!have(bad.tool)) GTEST_SKIP() << bad.tool << " is not installed";
  const fs::path made = dir_ / "made";
  fs::create_directories(made);
  const std::string good = model::old_file_of(1, {3, 0, 70});
  write_bytes(made / "good.INC", good);
  shell(made, bad.make);
  const RunResult result =
      run_incmigrate({"--no-progress", (made / bad.file).string(), target_});
  EXPECT_EQ(result.exit_status, bad.status) << result.out << result.err;
  EXPECT_NE((result.out + result.err).find(bad.detail), std::string::npos)
      << result.out << result.err;
  const Tree written = read_tree(target_);
  EXPECT_TRUE(
      same_bytes(written.at("good.INC"), model::expected_conversion(good, 1)));
  EXPECT_EQ(written.size(), 1u);  // nothing of the bad member, anywhere
  EXPECT_FALSE(fs::exists(dir_ / "up.INC"));
  EXPECT_FALSE(holds_temporaries(target_));
  // INCSCAN tells of it in the same words, with the same status.
  const RunResult told =
      run_incscan({"--archives", (made / bad.file).string()});
  EXPECT_EQ(told.exit_status, bad.status) << told.out << told.err;
  EXPECT_NE((told.out + told.err).find(bad.detail), std::string::npos)
      << told.out << told.err;
  // A second run says the same of the bad member: a failed one is tried
  // again, a skipped one skipped again.
  const RunResult again =
      run_incmigrate({"--no-progress", (made / bad.file).string(), target_});
  EXPECT_EQ(again.exit_status, bad.status) << again.err;
  EXPECT_NE((again.out + again.err).find(bad.detail), std::string::npos)
      << again.out << again.err;
  EXPECT_EQ(read_tree(target_), written);
}

INSTANTIATE_TEST_SUITE_P(Archives, Bad, testing::ValuesIn(kBadMembers),
                         [](const testing::TestParamInfo<BadMember>& test) {
                           return test.param.name;
                         });

// A cut-off archive: the members before the cut are converted, the cut is
// a failure, and no output is partial. Cut in the third member's header,
// the archive fails; cut in its data, that member does.
TEST_F(Archives, CutOffArchiveKeepsWhatCameBefore) {
  fs::create_directories(source_);
  const std::string v2 = model::old_file_of(2, {1500, 7});
  for (const char* name : {"f1.INC", "f2.INC", "f3.INC", "f4.INC"})
    write_bytes(fs::path(source_) / name, v2);
  // Each member is a header block and its data in blocks of 512 bytes.
  const std::size_t member = 512 + (v2.size() + 511) / 512 * 512;
  const std::string third = std::to_string(2 * member);
  shell(source_,
        "tar -cf ../whole.tar f1.INC f2.INC f3.INC f4.INC && "
        "head -c $((" +
            third +
            " + 100)) ../whole.tar > ../header.tar "
            "&& head -c $((" +
            third +
            " + 800)) ../whole.tar > "
            "../data.tar");
  const struct {
    const char* file;
    std::string message;
  } cases[] = {
      {"header.tar", "INCMIGRATE: Unable to read " + dir_ / "header.tar" +
                         ": Truncated tar archive" TOVARK_EOL},
      {"data.tar", "INCMIGRATE: Unable to read " + dir_ / "data.tar" +
                       "/f3.INC: Truncated tar archive" TOVARK_EOL},
  };
  for (const auto& c : cases) {
    fs::remove_all(target_);
    const RunResult result =
        run_incmigrate({"--no-progress", dir_ / c.file, target_});
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    const Tree converted = {{"f1.INC", model::expected_conversion(v2, 2)},
                            {"f2.INC", model::expected_conversion(v2, 2)}};
    EXPECT_TRUE(read_tree(target_) == converted) << c.file;
    EXPECT_FALSE(holds_temporaries(target_));
  }
}

// A second run of an unchanged archive finds every output up to date.
TEST_F(Archives, UnchangedArchiveIsUpToDate) {
  write_tree(20);
  shell(source_, "zip -qr ../a.zip .");
  const RunResult first =
      run_incmigrate({"--no-progress", dir_ / "a.zip", target_});
  ASSERT_EQ(first.exit_status, 1) << first.err;
  const Tree before = read_tree(target_);
  const RunResult again =
      run_incmigrate({"--no-progress", dir_ / "a.zip", target_});
  EXPECT_EQ(again.exit_status, 1) << again.err;
  EXPECT_NE(again.err.find(": 0 converted (0 version 1, 0 version 2), 0 "
                           "copied, "),
            std::string::npos)
      << again.err;
  EXPECT_EQ(again.err.find(" 0 up to date"), std::string::npos) << again.err;
  EXPECT_EQ(read_tree(target_), before);
}

// The status lines of err: each one's files and megabytes done and in all.
struct StatusCount {
  unsigned long files, total_files;
  double megabytes, total_megabytes;
};
std::vector<StatusCount> status_counts(const std::string& err) {
  std::vector<StatusCount> counts;
  for (std::size_t at = 0; (at = err.find('\r', at)) != std::string::npos;) {
    ++at;
    StatusCount count;
    if (std::sscanf(err.c_str() + at,
                    "INCMIGRATE: %lu/%lu files, %lf MB of %lf MB", &count.files,
                    &count.total_files, &count.megabytes,
                    &count.total_megabytes) == 4) {
      counts.push_back(count);
    }
  }
  return counts;
}

// --progress counts an archive's members and their bytes: once it is read
// the line says so, and it never shows more done than there is in all.
TEST_F(Archives, ProgressCountsMembersAndTheirBytes) {
  if (!have("gzip")) GTEST_SKIP() << "gzip is not installed";
  write_tree(4);
  // Far larger than its archive: its bytes are not the archive's.
  write_bytes(fs::path(source_) / "big.INC", std::string(3000000, 'x'));
  shell(source_, "tar -czf ../a.tar.gz .");
  fs::create_directories(dir_ / "shelf");
  fs::rename(dir_ / "a.tar.gz", dir_ / "shelf/a.tar.gz");
  write_bytes(dir_ / "shelf/z.INC", "not an INC file");
  const RunResult result = run_incmigrate(
      {"--archives", "--progress", "-j", "1", dir_ / "shelf", target_});
  EXPECT_EQ(result.exit_status, 1) << result.err;
  const std::vector<StatusCount> counts = status_counts(result.err);
  ASSERT_FALSE(counts.empty()) << result.err;
  bool read = false;
  for (const StatusCount& count : counts) {
    EXPECT_LE(count.files, count.total_files) << result.err;
    EXPECT_LE(count.megabytes, count.total_megabytes) << result.err;
    // The plain file and the five members.
    if (count.total_files == 6 && count.files >= 5) read = true;
  }
  EXPECT_TRUE(read) << result.err;
  EXPECT_NE(result.err.find(" 4 skipped, 0 failed; 3.0 MB"), std::string::npos)
      << result.err;
}

#ifndef _WIN32  // a link given as SOURCE is followed on POSIX systems
// A link given as SOURCE to an archive is followed, as to a folder.
TEST_F(Archives, ArchiveSourceGivenAsALinkIsFollowed) {
  write_tree(3);
  shell(source_, "tar -cf ../a.tar .");
  fs::create_symlink(dir_ / "a.tar", dir_ / "link.tar");
  const RunResult linked =
      run_incmigrate({"--no-progress", dir_ / "link.tar", target_});
  const RunResult plain =
      run_incmigrate({"--no-progress", dir_ / "a.tar", dir_ / "plain"});
  EXPECT_EQ(linked.exit_status, plain.exit_status) << linked.err;
  EXPECT_EQ(read_tree(target_), read_tree(dir_ / "plain"));
  EXPECT_FALSE(read_tree(target_).empty());
}
#endif

// An archive given as SOURCE that lies in TARGET, directly or below it, is
// refused before anything is written, as a folder SOURCE there is.
TEST_F(Archives, ArchiveSourceWithinTargetIsRefused) {
  write_tree(3);
  ASSERT_LE(run_incmigrate({"--no-progress", source_, target_}).exit_status, 1);
  fs::create_directories(fs::path(target_) / "sub");
  shell(source_, "tar -cf ../out/a.tar . && cp ../out/a.tar ../out/sub/b.tar");
  const Tree before = read_tree(target_, true);
  for (const std::string archive : {"a.tar", "sub/b.tar"}) {
    const std::string given = target_ + "/" + archive;
    const RunResult result = run_incmigrate({"--no-progress", given, target_});
    EXPECT_EQ(result.exit_status, 2) << archive;
    EXPECT_EQ(result.err, "INCMIGRATE: SOURCE " + given +
                              " lies within TARGET " + target_ + TOVARK_EOL);
    EXPECT_EQ(read_tree(target_, true), before) << archive;
  }
}

// A run after one that read an archive whole does not read it again while
// it keeps its size and time and every output its member's time: the
// archive's bytes are zeroed, size and time kept, and the run still gives
// the manifest of a run that read it. Any change makes it read again, which
// the zeroed bytes then show.
TEST_F(Archives, UnchangedArchiveIsNotReadAgain) {
  if (!have("tar")) GTEST_SKIP() << "tar is not installed";
  write_tree(20);
  shell(source_, "tar -cf ../a.tar .");
  const std::string archive = dir_ / "a.tar";
  const std::string first = dir_ / "first";
  ASSERT_EQ(run_incmigrate({"--no-progress", archive, first}).exit_status, 1);
  const std::string bytes = read_bytes(archive);
  const ModifiedTime modified = modified_time(archive);
  // What a run that reads the archive again gives.
  const std::string reread = dir_ / "reread";
  shell(dir_.path(),
        "cp -a first reread && rm reread/.incmigrate/archive-*.json");
  const RunResult read_again =
      run_incmigrate({"--no-progress", archive, reread});
  ASSERT_EQ(read_again.exit_status, 1) << read_again.err;
  const std::string manifest =
      read_bytes(reread + "/.incmigrate/manifest.jsonl");
  const std::string sums =
      read_bytes(reread + "/.incmigrate/manifest-sha256.txt");
  ASSERT_NE(manifest.find("\"up to date\""), std::string::npos);

  struct Case {
    const char* name;
    bool read;  // must the archive be read again
    std::function<void(const std::string& target)> change;
  };
  const Case cases[] = {
      {"unchanged", false, [](const std::string&) {}},
      {"archive time", true,
       [&](const std::string&) {
         set_modified_time(archive,
                           {modified.seconds + 5, modified.nanoseconds});
       }},
      {"archive size", true,
       [&](const std::string&) {
         write_bytes(archive, std::string(bytes.size() + 512, '\0'));
         set_modified_time(archive, modified);
       }},
      {"output missing", true,
       [](const std::string& target) {
         fs::remove(fs::u8path(target) / "v1/1 file.INC");
       }},
      {"output time", true,
       [](const std::string& target) {
         const fs::path output = fs::u8path(target) / "v1/1 file.INC";
         fs::last_write_time(
             output, fs::last_write_time(output) + std::chrono::seconds(5));
       }},
  };
  for (const Case& c : cases) {
    const std::string target = dir_ / ("t-" + std::string(c.name));
    shell(dir_.path(), "cp -a first 't-" + std::string(c.name) + "'");
    write_bytes(archive, std::string(bytes.size(), '\0'));
    set_modified_time(archive, modified);
    c.change(target);
    const RunResult result = run_incmigrate({"--no-progress", archive, target});
    const std::string got = read_bytes(target + "/.incmigrate/manifest.jsonl");
    if (c.read) {
      EXPECT_NE(got, manifest) << c.name;
      // Read again from its real bytes, it gives back what the outputs
      // were, with their members' times.
      write_bytes(archive, bytes);
      set_modified_time(archive, modified);
      const RunResult real = run_incmigrate({"--no-progress", archive, target});
      EXPECT_EQ(real.exit_status, 1) << c.name << real.err;
      EXPECT_EQ(read_tree(target), read_tree(reread)) << c.name;
      const fs::path output = fs::u8path(target) / "v1/1 file.INC";
      ASSERT_TRUE(fs::exists(output)) << c.name;
      EXPECT_EQ(fs::last_write_time(output),
                fs::last_write_time(fs::u8path(reread) / "v1/1 file.INC"))
          << c.name;
    } else {
      EXPECT_EQ(result.exit_status, 1) << result.err;
      EXPECT_EQ(without_time(result.err), without_time(read_again.err));
      EXPECT_EQ(result.out, read_again.out);
      EXPECT_EQ(got, manifest) << c.name;
      EXPECT_EQ(read_bytes(target + "/.incmigrate/manifest-sha256.txt"), sums);
      EXPECT_EQ(read_tree(target), read_tree(reread));
    }
  }
  // With --archives, an archive below SOURCE is kept by its record too.
  fs::create_directories(dir_ / "shelf");
  write_bytes(dir_ / "shelf/a.tar", bytes);
  set_modified_time(dir_ / "shelf/a.tar", modified);
  const std::string shelf = dir_ / "shelf", kept = dir_ / "kept";
  ASSERT_EQ(
      run_incmigrate({"--archives", "--no-progress", shelf, kept}).exit_status,
      1);
  const RunResult shelf_read =
      run_incmigrate({"--archives", "--no-progress", shelf, kept});
  const std::string shelf_manifest =
      read_bytes(kept + "/.incmigrate/manifest.jsonl");
  write_bytes(dir_ / "shelf/a.tar", std::string(bytes.size(), '\0'));
  set_modified_time(dir_ / "shelf/a.tar", modified);
  const RunResult shelf_kept =
      run_incmigrate({"--archives", "--no-progress", shelf, kept});
  EXPECT_EQ(shelf_kept.exit_status, 1) << shelf_kept.err;
  EXPECT_EQ(without_time(shelf_kept.err), without_time(shelf_read.err));
  EXPECT_EQ(read_bytes(kept + "/.incmigrate/manifest.jsonl"), shelf_manifest);
  // Without --archives it is a file of no layout, not its record's members.
  const RunResult plain = run_incmigrate({"--no-progress", shelf, kept});
  EXPECT_NE(read_bytes(kept + "/.incmigrate/manifest.jsonl"), shelf_manifest)
      << plain.err;

  // A dry run of the unchanged archive reads it no more either.
  write_bytes(archive, std::string(bytes.size(), '\0'));
  set_modified_time(archive, modified);
  const RunResult dry =
      run_incmigrate({"--no-progress", "--dry-run", archive, first});
  EXPECT_EQ(dry.exit_status, 1) << dry.err;
  EXPECT_NE(dry.err.find(" 0 failed; "), std::string::npos) << dry.err;
  EXPECT_EQ(dry.err.find(" 0 up to date"), std::string::npos) << dry.err;
}

// The record of a run that opened the archives in an archive is not that
// of a run that does not: the archive, bytes zeroed but size and time kept,
// is read again, and the zeroed bytes show it.
TEST_F(Archives, RecordHoldsOnlyForTheSameArchivesOption) {
  if (!have("tar")) GTEST_SKIP() << "tar is not installed";
  write_tree(3);
  shell(source_,
        "tar -cf ../inner.tar . && mv ../inner.tar . && "
        "tar -cf ../a.tar .");
  const std::string archive = dir_ / "a.tar";
  ASSERT_EQ(run_incmigrate({"--archives", "--no-progress", archive, target_})
                .exit_status,
            1);
  const std::string bytes = read_bytes(archive);
  const ModifiedTime modified = modified_time(archive);
  write_bytes(archive, std::string(bytes.size(), '\0'));
  set_modified_time(archive, modified);
  const std::string manifest = target_ + "/.incmigrate/manifest.jsonl";
  const RunResult kept =
      run_incmigrate({"--archives", "--no-progress", archive, target_});
  EXPECT_EQ(kept.exit_status, 1) << kept.err;
  const std::string opened = read_bytes(manifest);
  EXPECT_NE(opened.find("\"path\":\"inner.tar/"), std::string::npos) << opened;
  run_incmigrate({"--no-progress", archive, target_});
  EXPECT_NE(read_bytes(manifest), opened);
}

// All members of an archive fall to the shard of the archive's path.
TEST_F(Archives, ShardsKeepEachArchiveWhole) {
  write_tree(10);
  fs::create_directories(dir_ / "shelf");
  shell(source_, "for n in 1 2 3 4 5 6; do tar -cf ../shelf/$n.tar .; done");
  std::map<std::string, int> shard_of_archive;
  for (const char* shard : {"0/2", "1/2"}) {
    const RunResult result =
        run_incmigrate({"--archives", "--no-progress", "--shard", shard,
                        dir_ / "shelf", target_});
    EXPECT_EQ(result.exit_status, 1) << result.err;
  }
  for (const char* part : {"manifest-0-of-2.jsonl", "manifest-1-of-2.jsonl"}) {
    const auto manifest =
        manifest_by_path(read_bytes(fs::path(target_) / ".incmigrate" / part));
    for (const auto& [path, line] : manifest) {
      const std::string archive = path.substr(0, path.find('/'));
      const int index = part[9] - '0';
      const auto found = shard_of_archive.emplace(archive, index);
      EXPECT_EQ(found.first->second, index) << path;
    }
  }
  EXPECT_EQ(shard_of_archive.size(), 6u);
  const RunResult check = run_incmigrate({"--verify", dir_ / "shelf", target_});
  EXPECT_EQ(check.exit_status, 1) << check.out;
  EXPECT_EQ(check.out, "");
}

// The lines of standard error, without the line ends of the platform.
std::vector<std::string> err_lines(const std::string& err) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < err.size();) {
    std::size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// A run without --archives over a TARGET where a run with it converted
// the members of archives below SOURCE says, in one line before its
// summary, how many files stay in TARGET but in no manifest and in which
// archives' folders; --verify names each of them; a run with --archives
// lists them again and says nothing, nor does a run that found no such
// folder.
TEST_F(Archives, RunWithoutArchivesSaysWhatStaysInTargetUnlisted) {
  if (!have("tar")) GTEST_SKIP() << "tar is not installed";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, int>> archives;  // name, members
    std::string line;  // with S for the folder SOURCE
  } cases[] = {
      {"one member of one archive",
       {{"a.tar", 1}},
       "INCMIGRATE: 1 file stays in TARGET but in no manifest, in the folder "
       "of 1 archive not opened without --archives: S/a.tar; the same "
       "command with --archives lists it"},
      {"two archives",
       {{"b.tar", 2}, {"a.tar", 1}},
       "INCMIGRATE: 3 files stay in TARGET but in no manifest, in the "
       "folders of 2 archives not opened without --archives: S/a.tar and "
       "S/b.tar; the same command with --archives lists them"},
      {"more archives than the line names",
       {{"d.tar", 1}, {"c.tar", 3}, {"b c.tar", 1}, {"a.tar", 2}},
       "INCMIGRATE: 7 files stay in TARGET but in no manifest, in the "
       "folders of 4 archives not opened without --archives: S/a.tar, S/b "
       "c.tar, S/c.tar and 1 more; the same command with --archives lists "
       "them"},
  };
  const fs::path shelf = dir_ / "shelf";
  const std::string shelf_path = shelf.string();
  for (const auto& c : cases) {
    fs::remove_all(shelf);
    fs::remove_all(target_);
    fs::create_directories(shelf);
    write_bytes(shelf / "plain.INC", model::old_file_of(2, {6}));
    std::vector<std::string> outputs;
    for (const auto& [archive, members] : c.archives) {
      const fs::path tree = dir_ / "members";
      fs::remove_all(tree);
      fs::create_directories(tree / "sub");
      for (int n = 0; n < members; ++n) {
        // Some in a folder of the archive: every folder is counted.
        const std::string member =
            (n % 2 == 1 ? "sub/m" : "m") + std::to_string(n) + ".INC";
        write_bytes(tree / member, model::old_file_of(1, {std::size_t(n) + 1}));
        outputs.push_back(archive + "/" + member);
      }
      shell(tree, "tar -cf '../shelf/" + archive + "' .");
    }
    std::string line = c.line;
    for (std::size_t at = 0; (at = line.find("S/", at)) != std::string::npos;
         at += shelf_path.size() + 1) {
      line.replace(at, 1, shelf_path);
    }
    // A fresh TARGET holds no folder of an archive: nothing to say.
    const RunResult fresh =
        run_incmigrate({"--no-progress", shelf_path, dir_ / "fresh"});
    EXPECT_EQ(fresh.exit_status, 1) << c.name << fresh.err;
    EXPECT_EQ(err_lines(fresh.err).size(), 2u) << c.name << fresh.err;

    const RunResult opened = run_incmigrate(
        {"--archives", "--no-progress", "-j", "4", shelf_path, target_});
    ASSERT_EQ(opened.exit_status, 0) << c.name << opened.err;
    // A temporary an interrupted run left is no member's output.
    write_bytes(fs::path(target_) / c.archives[0].first /
                    ".incmigrate-0-of-1.elsewhere.9.0.1.tmp",
                "part");
    const RunResult shut =
        run_incmigrate({"--no-progress", "-j", "4", shelf_path, target_});
    EXPECT_EQ(shut.exit_status, 1) << c.name << shut.err;
    const std::vector<std::string> lines = err_lines(shut.err);
    ASSERT_EQ(lines.size(), 3u) << c.name << shut.err;
    EXPECT_EQ(lines[0], line) << c.name;
    EXPECT_EQ(lines[1].rfind("INCMIGRATE: 0 converted (0 version 1, 0 version "
                             "2), 0 copied, 1 up to date, " +
                                 std::to_string(c.archives.size()) +
                                 " skipped, 0 failed; ",
                             0),
              0u)
        << c.name << lines[1];
    // The same with --dry-run, which says what a run would do.
    const RunResult dry = run_incmigrate(
        {"--dry-run", "--no-progress", "-j", "4", shelf_path, target_});
    EXPECT_EQ(err_lines(dry.err).front(), line) << c.name;

    // --verify names each output the manifest no longer lists.
    const RunResult check = run_incmigrate({"--verify", shelf_path, target_});
    EXPECT_EQ(check.exit_status, 2) << c.name << check.err;
    std::vector<std::string> expected = {
        "left by an interrupted run: " + target_ + "/" + c.archives[0].first +
        "/.incmigrate-0-of-1.elsewhere.9.0.1.tmp"};
    for (const std::string& output : outputs) {
      expected.push_back("in TARGET but in no manifest part: " + target_ + "/" +
                         output);
    }
    EXPECT_EQ(sorted_lines(err_lines(check.out)), sorted_lines(expected))
        << c.name;
    fs::remove(fs::path(target_) / c.archives[0].first /
               ".incmigrate-0-of-1.elsewhere.9.0.1.tmp");

    const RunResult again = run_incmigrate(
        {"--archives", "--no-progress", "-j", "4", shelf_path, target_});
    EXPECT_EQ(again.exit_status, 0) << c.name << again.err;
    EXPECT_EQ(err_lines(again.err).size(), 1u) << c.name << again.err;
    const RunResult listed = run_incmigrate({"--verify", shelf_path, target_});
    EXPECT_EQ(listed.exit_status, 0) << c.name << listed.out << listed.err;
    EXPECT_EQ(listed.out, "") << c.name;
  }
}

// INCSCAN --archives tells of each member as ARCHIVE/MEMBER.
// Without --archives an archive below SOURCE is a file of no layout: its
// line, INCMIGRATE's and INCSCAN's, says that it is an archive and what
// opens it; a file of no layout that is no archive says nothing of it.
TEST_F(Archives, OneLeftShutSaysThatArchivesOpensIt) {
  if (!have("zip") || !have("gzip")) GTEST_SKIP() << "zip or gzip is missing";
  write_tree(6);
  const fs::path shelf = dir_ / "old disk";
  fs::create_directories(shelf);
  shell(source_,
        "zip -qr '../old disk/floppy1.zip' . && gzip -c 'v1/1 file.INC' > "
        "'../old disk/one.INC.gz'");
  write_bytes(shelf / "cut.INC", model::old_file_of(2, {9}).substr(0, 30));
  const std::string shelf_path = shelf.string();
  RunOptions in_dir;
  in_dir.working_directory = dir_.path().string();
  const RunResult told = run_incscan(
      {"old disk/floppy1.zip", "old disk/one.INC.gz", "old disk/cut.INC"},
      in_dir);
  EXPECT_EQ(told.exit_status, 1) << told.err;
  std::vector<std::string> lines = sorted_lines(told.out);
  ASSERT_EQ(lines.size(), 3u) << told.out;
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  const std::string shut = kLeftShut;
  // In the order of their names: cut.INC, floppy1.zip, one.INC.gz.
  for (const std::size_t i : {1u, 2u}) {
    EXPECT_EQ(lines[i].substr(lines[i].size() - shut.size()), shut) << lines[i];
    EXPECT_NE(lines[i].find(": none: version 1 breaks at "), std::string::npos)
        << lines[i];
  }
  EXPECT_EQ(lines[0],
            "old disk/cut.INC: none: version 1 breaks at 0 (34156 bytes "
            "short); version 2 breaks at 0 (3 bytes short); current breaks "
            "at 0 (10 bytes short)");
  // INCMIGRATE's skipped lines are INCSCAN's, of the same files.
  const RunResult shut_run =
      run_incmigrate({"--no-progress", shelf_path, target_});
  EXPECT_EQ(shut_run.exit_status, 1) << shut_run.err;
  std::vector<std::string> skipped;
  for (const std::string& line : lines)
    skipped.push_back("skipped " + (dir_ / "") + line);
  std::vector<std::string> shut_lines = sorted_lines(shut_run.out);
  for (std::string& line : shut_lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
  EXPECT_EQ(shut_lines, sorted_lines(skipped));
  // Opened, their members are converted and nothing says it.
  const RunResult opened = run_incmigrate(
      {"--archives", "--no-progress", shelf_path, dir_ / "opened"});
  EXPECT_EQ(opened.exit_status, 1) << opened.err;
  EXPECT_EQ(opened.out.find("--archives"), std::string::npos) << opened.out;
  EXPECT_TRUE(fs::exists(dir_ / "opened/floppy1.zip/v1/1 file.INC"));
  const RunResult told_opened = run_incscan(
      {"--archives", "old disk/floppy1.zip", "old disk/cut.INC"}, in_dir);
  EXPECT_EQ(told_opened.out.find("--archives"), std::string::npos)
      << told_opened.out;
}

// A rule decides an archive's members by their paths below SOURCE, the
// archive's name among their folders; an archive read under other rules is
// read again, never kept by its record.
TEST_F(Archives, LayoutRulesDecideMembers) {
  if (!have("zip")) GTEST_SKIP() << "zip is missing";
  const std::string zeros(48, '\0');
  fs::create_directories(source_);
  write_bytes(fs::path(source_) / "ZEROS.INC", zeros);
  fs::create_directories(dir_ / "shelf");
  shell(source_, "zip -q ../shelf/floppy1.zip ZEROS.INC");
  const std::string shelf = dir_ / "shelf";
  const RunResult ruled =
      run_incmigrate({"--archives", "--no-progress", "--layout",
                      "floppy1.zip/**=1", shelf, target_});
  EXPECT_EQ(ruled.exit_status, 0) << ruled.out << ruled.err;
  EXPECT_TRUE(
      same_bytes(read_bytes(fs::path(target_) / "floppy1.zip/ZEROS.INC"),
                 model::expected_conversion(zeros, 1)));
  const RunResult unruled =
      run_incmigrate({"--archives", "--no-progress", shelf, target_});
  EXPECT_EQ(unruled.exit_status, 1) << unruled.err;
  EXPECT_EQ(unruled.out, "skipped " + shelf +
                             "/floppy1.zip/ZEROS.INC: ambiguous: version 1 or "
                             "version 2" TOVARK_EOL);
  EXPECT_FALSE(fs::exists(fs::path(target_) / "floppy1.zip/ZEROS.INC"));
}

TEST_F(Archives, IncscanTellsOfEachMember) {
  fs::create_directories(source_);
  write_bytes(fs::path(source_) / "v1.INC", model::old_file_of(1, {3}));
  write_bytes(fs::path(source_) / "empty.INC", "");
  shell(source_,
        "tar -cf ../a.tar v1.INC empty.INC && ln -s v1.INC l && "
        "tar -rf ../a.tar l && rm l");
  RunOptions options;
  options.executable = INCSCAN_EXECUTABLE;
  options.working_directory = dir_.path().string();
  const RunResult result = run_tovark({"--archives", "a.tar"}, options);
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.out,
            "a.tar/v1.INC: version 1, 1 record; convert with: TOVARK "
            "a.tar/v1.INC NEW.INC 1" TOVARK_EOL
            "a.tar/empty.INC: empty" TOVARK_EOL
            "a.tar/l: symbolic link, not followed" TOVARK_EOL);
  const RunResult json = run_tovark({"--json", "--archives", "a.tar"}, options);
  EXPECT_EQ(
      nlohmann::json::parse(json.out.substr(0, json.out.find('\n')))["path"],
      "a.tar/v1.INC");
}

#ifndef _WIN32
// The tests of a build whose requests can be made to fail, a POSIX one.

// Every request a run of an archive SOURCE makes, its open and reads of the
// archive too, failed once in turn: the run says so with status 2 or rides
// it out, never leaves a partial output under a final name, and a run
// after it gives the whole tree.
TEST_F(Archives, AnyRequestFailingOnceLeavesNoPartialOutput) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  const std::string v1 = model::old_file_of(1, {3, 0, 600});
  const std::string v2 = model::old_file_of(2, {1, 65535, 9});
  fs::create_directories(fs::path(source_) / "sub");
  write_bytes(fs::path(source_) / "one.INC", v1);
  write_bytes(fs::path(source_) / "sub/two.INC", v2);
  write_bytes(fs::path(source_) / "sub/empty.INC", "");
  const Tree expected = {{"one.INC", model::expected_conversion(v1, 1)},
                         {"sub/two.INC", model::expected_conversion(v2, 2)},
                         {"sub/empty.INC", ""}};
  shell(source_, "tar -czf ../a.tar.gz . && zip -qr ../a.zip .");
  int planted = 0;
  for (const char* archive : {"a.tar.gz", "a.zip"}) {
    for (const char* request : {"read", "write", "close", "open", "status",
                                "settime", "sync", "rename", "mkdir"}) {
      for (unsigned long n = 1;; ++n) {
        const std::string fault = std::string("error:") + request + ":" +
                                  std::to_string(n) + " on " + archive;
        fs::remove_all(target_);
        const std::string fired = dir_ / "fired";
        fs::remove(fired);
        RunOptions options;
        options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
        options.environment = {std::string("TOVARK_FAULT=error:") + request +
                                   ":" + std::to_string(n),
                               "TOVARK_FAULT_FIRED=" + fired};
        // The zip with a helper converting what the reader read.
        const std::string jobs = std::string(archive) == "a.zip" ? "2" : "1";
        const RunResult result = run_incmigrate(
            {"-j", jobs, "--no-progress", dir_ / archive, target_}, options);
        if (!fs::exists(fired)) {
          EXPECT_EQ(result.exit_status, 0) << fault << result.err;
          break;
        }
        ++planted;
        ASSERT_GE(result.exit_status, 0) << fault;
        if (fs::exists(target_)) {
          for (const auto& [path, bytes] : read_tree(target_)) {
            ASSERT_EQ(expected.count(path), 1u) << fault << " " << path;
            EXPECT_TRUE(same_bytes(bytes, expected.at(path))) << fault << path;
          }
        }
        if (result.exit_status == 0) {
          EXPECT_EQ(read_tree(target_), expected) << fault;
        } else {
          EXPECT_EQ(result.exit_status, 2) << fault;
          EXPECT_NE(result.err.find("INCMIGRATE: "), std::string::npos)
              << fault;
        }
        if (fs::exists(target_)) {
          const RunResult again =
              run_incmigrate({"--no-progress", dir_ / archive, target_});
          EXPECT_EQ(again.exit_status, 0) << fault << again.err;
          EXPECT_EQ(read_tree(target_), expected) << fault;
          EXPECT_FALSE(holds_temporaries(target_)) << fault;
        }
      }
    }
  }
  EXPECT_GT(planted, 30);
}

#endif

#ifdef _WIN32
// Each member whose name Windows cannot hold is a failure line of its own,
// and nothing of it is written, in TARGET or anywhere else: not a device,
// not a name cut short, not a stream of another file (name:stream).
TEST_F(Archives, NamesWindowsCannotHoldFailAsLines) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string device =
      "the member's name is a device's on Windows; not written";
  const std::string end =
      "the member's name ends in a dot or a blank, which Windows drops; not "
      "written";
  const auto holds = [](const char* c) {
    return std::string("the member's name holds '") + c +
           "', which Windows names cannot; not written";
  };
  const struct {
    const char* member;
    std::string reason;
  } cases[] = {
      {"CON", device},
      {"aux.INC", device},
      {"sub/NUL/in.INC", device},
      {"COM1.INC", device},
      {"dot.", end},
      {"blank ", end},
      {"good.INC:stream", holds(":")},
      {"ab:c.INC", holds(":")},
      {"star*.INC", holds("*")},
      {"what?.INC", holds("?")},
      {"pipe|.INC", holds("|")},
  };
  fs::create_directories(dir_ / "made");
  const std::string good = model::old_file_of(1, {3, 0, 70});
  write_bytes(dir_ / "made/good.INC", good);
  std::string script =
      "import zipfile; z = zipfile.ZipFile('../names.zip', "
      "'w'); z.write('good.INC')";
  for (const auto& c : cases) {
    script += std::string("; z.writestr('") + c.member +
              "', open('good.INC', "
              "'rb').read())";
  }
  shell(dir_ / "made", "python3 -c \"" + script + "; z.close()\"");
  std::vector<std::string> before = files_below(dir_.path());
  std::sort(before.begin(), before.end());
  const std::string archive = dir_ / "names.zip";
  const RunResult result = run_incmigrate({"--no-progress", archive, target_});
  EXPECT_EQ(result.exit_status, 2) << result.err;
  for (const auto& c : cases) {
    const std::string line = "INCMIGRATE: " + archive + "/" + c.member + ": " +
                             c.reason + TOVARK_EOL;
    EXPECT_NE(result.err.find(line), std::string::npos)
        << line << " in " << result.err;
  }
  const Tree written = read_tree(target_);
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(
      same_bytes(written.at("good.INC"), model::expected_conversion(good, 1)));
  EXPECT_FALSE(holds_temporaries(target_));
  // Nothing new beside TARGET either.
  std::vector<std::string> after;
  for (const std::string& name : files_below(dir_.path())) {
    if (name.rfind("out", 0) != 0) after.push_back(name);
  }
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
}
#endif

// Members whose names differ only in case, written where TARGET folds
// case (Windows itself, under Wine as on NTFS; elsewhere the fault seam's
// folding): the second fails with both named, and each output holds the
// conversion of the member of its very name, run after run.
TEST_F(Archives, MembersDifferingInCaseOnATargetThatFoldsIt) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  fs::create_directories(target_);
  RunOptions options;
#ifdef _WIN32
  write_bytes(fs::path(target_) / "Aa", "");
  const bool folds = fs::exists(fs::path(target_) / "aA");
  fs::remove(fs::path(target_) / "Aa");
  if (!folds) GTEST_SKIP() << "this Windows file system tells case apart";
#else
  options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
  options.environment.push_back("TOVARK_FOLD_CASE=" +
                                fs::weakly_canonical(target_).string());
#endif
  fs::create_directories(dir_ / "made");
  const std::string v1 = model::old_file_of(1, {4, 2});
  const std::string v2 = model::old_file_of(2, {5});
  write_bytes(dir_ / "made/v1", v1);
  write_bytes(dir_ / "made/v2", v2);
  shell(dir_ / "made",
        "python3 -c \"import zipfile; z = zipfile.ZipFile('../case.zip', "
        "'w'); z.write('v1', 'A.INC'); z.write('v2', 'a.INC'); "
        "z.write('v1', 'sub/X.INC'); z.write('v2', 'sub/x.INC'); "
        "z.close()\"");
  const std::string archive = dir_ / "case.zip";
  for (const char* run : {"first", "second"}) {
    const RunResult result =
        run_incmigrate({"--no-progress", archive, target_}, options);
    const Tree written = read_tree(target_);
    EXPECT_EQ(result.exit_status, 2) << run << result.err;
    // Of each pair one is written, holding the conversion of the member of
    // its very name, and the other fails naming both.
    const std::map<std::string, std::string> members = {
        {"A.INC", v1}, {"a.INC", v2}, {"sub/X.INC", v1}, {"sub/x.INC", v2}};
    EXPECT_EQ(written.size(), 2u) << run;
    for (const auto& [path, bytes] : written) {
      ASSERT_EQ(members.count(path), 1u) << run << " " << path;
      const std::string& member = members.at(path);
      EXPECT_TRUE(same_bytes(
          bytes, model::expected_conversion(member, member == v1 ? 1 : 2)))
          << run << " " << path;
    }
    for (const auto& [path, bytes] : members) {
      if (written.count(path) != 0) continue;
      std::string other = path;
      for (char& c : other)
        if (c == 'a' || c == 'x')
          c = static_cast<char>(std::toupper(c));
        else if (c == 'A' || c == 'X')
          c = static_cast<char>(std::tolower(c));
      const std::string told =
          path + ": the file system of TARGET takes it for ";
      const std::size_t at = result.err.find(told);
      ASSERT_NE(at, std::string::npos) << run << ": " << told << result.err;
      const std::string rest = result.err.substr(at + told.size());
      EXPECT_LT(rest.find(other + ", "), rest.find('\n')) << run << rest;
    }
  }
}

// A DOS name in code page 437 (here 0x82, e with an acute accent), stored
// unmarked as DOS zip programs store it, becomes its UTF-8 name; the
// manifest keeps the bytes as stored.
TEST_F(Archives, ZipNameInCodePage437BecomesUtf8) {
  if (!have("zip")) GTEST_SKIP() << "zip is not installed";
  fs::create_directories(source_);
  const std::string v1 = model::old_file_of(1, {4});
  // Named by the build machine's tools, which take the name's bytes as
  // they are, as the programs of a Windows test would not.
  write_bytes(fs::path(source_) / "v1", v1);
  shell(source_,
        "mv v1 \"$(printf 'caf\\202.INC')\" && cp \"$(printf "
        "'caf\\202.INC')\" \"$(printf 'caf\\303\\251 utf8.INC')\" && "
        "LC_ALL=C zip -q ../names.zip *");
  const RunResult result =
      run_incmigrate({"--no-progress", dir_ / "names.zip", target_});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const Tree written = read_tree(target_);
  EXPECT_EQ(written.size(), 2u);
  EXPECT_EQ(written.count("caf\xc3\xa9.INC"), 1u);
  EXPECT_EQ(written.count("caf\xc3\xa9 utf8.INC"), 1u);
  const auto manifest = manifest_by_path(
      read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl"));
  const nlohmann::json object =
      nlohmann::json::parse(manifest.at("caf\xc3\xa9.INC"));
  EXPECT_EQ(object["member_hex"], "636166822e494e43");
}

// A member below folders whose path is longer than the system takes in one
// request is written and listed, and the run is no failure: its folder
// has not moved.
TEST_F(Archives, MemberDeeperThanOnePathTakesIsConverted) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
#ifdef _WIN32
  // The Windows build is tested under Wine, where each path becomes one
  // path of the build machine, which its kernel bounds: the folders cannot
  // be made at all.
  GTEST_SKIP() << "under Wine a path is bounded by the build machine's";
#endif
  fs::create_directories(source_);
  const std::string v1 = model::old_file_of(1, {4});
  write_bytes(fs::path(source_) / "good.INC", v1);
  std::string deep;
  for (int folder = 0; folder < 30; ++folder)
    deep += std::string(200, static_cast<char>('a' + folder % 26)) + "/";
  deep += "deep.INC";
  shell(source_,
        "python3 -c \"import zipfile; z = zipfile.ZipFile('../deep.zip', 'w'); "
        "z.write('good.INC'); z.write('good.INC', '" +
            deep + "'); z.close()\"");
  const RunResult result =
      run_incmigrate({"--no-progress", dir_ / "deep.zip", target_});
  EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 2000);
  EXPECT_EQ(result.err.find("moved out of TARGET"), std::string::npos)
      << result.err.substr(0, 2000);
  const auto manifest = manifest_by_path(
      read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl"));
  ASSERT_EQ(manifest.count(deep), 1u);
  EXPECT_EQ(nlohmann::json::parse(manifest.at(deep))["sha256"],
            sha256_of(model::expected_conversion(v1, 1)));
  const RunResult check =
      run_incmigrate({"--verify", dir_ / "deep.zip", target_});
  EXPECT_EQ(check.exit_status, 0) << check.out << check.err.substr(0, 2000);
}

// A compressed file that says nothing of its size is bounded as it is
// read: no output, and the run goes on.
TEST_F(Archives, BombOfUnknownSizeIsBoundedAsItIsRead) {
  if (!have("bzip2")) GTEST_SKIP() << "bzip2 is not installed";
  fs::create_directories(source_);
  shell(source_, "head -c 50000000 /dev/zero | bzip2 > zeros.INC.bz2");
  const std::string given = (fs::path(source_) / "zeros.INC.bz2").string();
  const RunResult result = run_incmigrate({"--no-progress", given, target_});
  EXPECT_EQ(result.exit_status, 2) << result.err;
  EXPECT_EQ(
      result.err.rfind("INCMIGRATE: " + given +
                           "/zeros.INC expands more than "
                           "1000-fold its archive; not written" TOVARK_EOL,
                       0),
      0u)
      << result.err;
  EXPECT_TRUE(read_tree(target_).empty());
  EXPECT_FALSE(holds_temporaries(target_));
}

#ifndef _WIN32
// Killed with SIGKILL as each output of an archive SOURCE appears, a run
// leaves under final names only whole outputs, and the same command run
// again gives the tree and digests of a run never interrupted, and a record
// of the archive that keeps the next run from reading it.
TEST_F(Archives, KilledAsEachMemberIsPlacedLeavesOnlyWholeOutputs) {
  write_tree(30);
  shell(source_, "tar -cf ../a.tar .");
  expect_killed_runs_resume(INCMIGRATE_FAULTY_EXECUTABLE, dir_ / "a.tar",
                            dir_.path());
}
#endif

}  // namespace
