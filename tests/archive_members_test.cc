// Archives as a hostile user makes them: nested archives, names that climb
// out through backslashes, damage and cuts. Each is read as the page says,
// never past its bytes, and nothing is written outside TARGET.
#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "program/names.h"
#include "tests/support/expect.h"
#include "tests/support/incmigrate.h"
#include "tests/support/incscan.h"

namespace {

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a Python program in folder, after lines that give it the modules it
// uses, v (the bytes of v1 in folder, which run_python writes) and add(t,
// name, data) that adds a member to the tar t; the test fails when it does.
void python(const fs::path& folder, const std::string& v1,
            const std::string& program) {
  write_bytes(folder / "v1", v1);
  const fs::path script = folder / "make.py";
  write_bytes(script,
              "import gzip, io, tarfile, warnings, zipfile\n"
              "warnings.simplefilter('ignore')\n"
              "v = open('v1', 'rb').read()\n"
              "def add(t, name, data=None):\n"
              "  data = v if data is None else data\n"
              "  i = tarfile.TarInfo(name); i.size = len(data)\n"
              "  t.addfile(i, io.BytesIO(data))\n" +
                  program);
  const std::string line = "cd '" + folder.string() + "' && python3 make.py";
  ASSERT_EQ(std::system(line.c_str()), 0) << program;
  fs::remove(script);
  fs::remove(folder / "v1");
}

class ArchiveMembers : public testing::Test {
 protected:
  TempDir dir_;
  const std::string target_ = dir_ / "out";
};

// A zip of zips, each of members compressed: every nested archive is read
// from bytes of its own while its members are read into the buffer and
// handed to helpers, so no member reads another's bytes (a false CRC
// error, or freed memory, which the sanitizer build tells).
TEST_F(ArchiveMembers, NestedArchivesAreReadFromBytesOfTheirOwn) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> contents = {
      model::old_file_of(1, {300, 0, 41}), model::old_file_of(2, {7, 1200}),
      model::old_file_of(1, {5000})};
  for (std::size_t n = 0; n < contents.size(); ++n)
    write_bytes(dir_.path() / ("c" + std::to_string(n)), contents[n]);
  constexpr int kZips = 12, kMembers = 200;
  python(dir_.path(), "",
         "c = [open('c%d' % n, 'rb').read() for n in range(3)]\n"
         "with zipfile.ZipFile('outer.zip', 'w', zipfile.ZIP_DEFLATED) as o:\n"
         "  for z in range(" +
             std::to_string(kZips) +
             "):\n"
             "    b = io.BytesIO()\n"
             "    with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as i:\n"
             "      for m in range(" +
             std::to_string(kMembers) +
             "):\n"
             "        i.writestr('d/m%d.INC' % m, c[(z + m) % 3])\n"
             "    o.writestr('z%d.zip' % z, b.getvalue())\n");
  Tree expected;
  for (int z = 0; z < kZips; ++z) {
    for (int m = 0; m < kMembers; ++m) {
      const std::size_t n = static_cast<std::size_t>((z + m) % 3);
      expected["z" + std::to_string(z) + ".zip/d/m" + std::to_string(m) +
               ".INC"] =
          model::expected_conversion(contents[n], n == 1 ? 2 : 1);
    }
  }
  for (const char* jobs : {"1", "8"}) {
    fs::remove_all(target_);
    const RunResult result =
        run_incmigrate({"--archives", "-j", jobs, "--no-progress",
                        dir_ / "outer.zip", target_});
    EXPECT_EQ(result.exit_status, 0) << jobs << result.err;
    EXPECT_EQ(result.out, "");
    const Tree written = read_tree(target_);
    EXPECT_EQ(written.size(), expected.size()) << jobs;
    for (const auto& [path, bytes] : expected) {
      ASSERT_EQ(written.count(path), 1u) << jobs << " " << path;
      EXPECT_TRUE(same_bytes(written.at(path), bytes)) << jobs << " " << path;
    }
  }
}

// Two members of one name where the first is an archive, opened: the name
// is refused as for any two members, and nothing of the opened one stays.
TEST_F(ArchiveMembers, NameOfAnOpenedArchiveTwiceIsRefused) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3, 9});
  python(dir_.path(), v1,
         "b = io.BytesIO()\n"
         "with zipfile.ZipFile(b, 'w') as i:\n"
         "  i.writestr('a.INC', v)\n"
         "with zipfile.ZipFile('outer.zip', 'w') as o:\n"
         "  o.writestr('good.INC', v)\n"
         "  o.writestr('in.zip', b.getvalue())\n"
         "  o.writestr('in.zip', v)\n");
  const std::string archive = dir_ / "outer.zip";
  for (const char* jobs : {"1", "4"}) {
    fs::remove_all(target_);
    const RunResult result = run_incmigrate(
        {"--archives", "-j", jobs, "--no-progress", archive, target_});
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_EQ(result.err.rfind("INCMIGRATE: " + archive +
                                   "/in.zip: 2 members of the archive have "
                                   "this name; none written\n",
                               0),
              0u)
        << result.err;
    const Tree converted = {{"good.INC", model::expected_conversion(v1, 1)}};
    EXPECT_EQ(read_tree(target_), converted) << jobs;
    const std::string manifest =
        read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl");
    EXPECT_EQ(manifest.find("in.zip/a.INC"), std::string::npos) << manifest;
  }
}

}  // namespace

namespace {

// A tar keeps a '\\' as a character of a name, but DOS and Windows part at
// it: a member whose name climbs out there is refused by INCMIGRATE and
// INCSCAN alike, and nothing of it is written anywhere.
TEST_F(ArchiveMembers, BackslashClimbingTarMembersAreRefused) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3, 9});
  fs::create_directories(dir_.path() / "in" / "d");
  python(dir_.path() / "in", v1,
         "with tarfile.open('../bad.tar', 'w', format=tarfile.GNU_FORMAT) as "
         "t:\n"
         "  for name in ['good.INC', '..\\\\evil.INC',\n"
         "               'd\\\\..\\\\..\\\\evil2.INC', 'd/x\\\\..\\\\y.INC']:\n"
         "    add(t, name)\n");
  const std::string archive = dir_ / "bad.tar";
  const std::string climbs =
      ": the member's name climbs out with '..'; not written\n";
  const RunResult result =
      run_incmigrate({"--no-progress", "-j", "2", archive, target_});
  EXPECT_EQ(result.exit_status, 2) << result.err;
  for (const char* name :
       {"..\\evil.INC", "d\\..\\..\\evil2.INC", "d/x\\..\\y.INC"}) {
    EXPECT_NE(result.err.find("INCMIGRATE: " + archive + "/" + name + climbs),
              std::string::npos)
        << name << "\n"
        << result.err;
  }
  const Tree converted = {{"good.INC", model::expected_conversion(v1, 1)}};
  EXPECT_EQ(read_tree(target_), converted);
  EXPECT_TRUE(read_tree(dir_.path() / "in").empty());
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.INC"));
  EXPECT_FALSE(fs::exists(dir_.path() / "evil2.INC"));
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "evil2.INC"));

  RunOptions options;
  options.executable = INCSCAN_EXECUTABLE;
  options.working_directory = dir_.path().string();
  const RunResult scan = run_tovark({"--archives", "bad.tar"}, options);
  EXPECT_EQ(scan.exit_status, 2) << scan.err;
  EXPECT_NE(scan.err.find("bad.tar/..\\evil.INC" + climbs), std::string::npos)
      << scan.err;
  EXPECT_NE(scan.err.find("bad.tar/d\\..\\..\\evil2.INC" + climbs),
            std::string::npos)
      << scan.err;
}

}  // namespace

namespace {

// Archives damaged, cut or written unusually: each says what is wrong in
// one failure line of its own, INCMIGRATE and INCSCAN in the same words,
// and every member the damage left readable is converted.
struct Damaged {
  const char* name;
  const char* file;
  const char* python;   // writes file from the bytes v of a version 1 file
  const char* failure;  // after "PROGRAM: ", with ARCHIVE for its path
  std::vector<const char*> converted;
  bool nested = false;  // the damage is an archive's among the members
};

// A tar of five members whose third header is damaged, as d.tar and as a
// member of n.zip between two others.
const char kThirdTarHeaderDamaged[] =
    "b = io.BytesIO()\n"
    "with tarfile.open(fileobj=b, mode='w', format=tarfile.GNU_FORMAT) as t:\n"
    "  for n in range(5):\n"
    "    add(t, 'm%d.INC' % n)\n"
    "d = bytearray(b.getvalue()); step = 512 + (len(v) + 511) // 512 * 512\n"
    "d[2 * step + 100] ^= 0xff\n"
    "open('d.tar', 'wb').write(bytes(d))\n"
    "with zipfile.ZipFile('n.zip', 'w') as z:\n"
    "  z.writestr('a.INC', v); z.writestr('d.tar', bytes(d))\n"
    "  z.writestr('z.INC', v)\n";

const Damaged kDamaged[] = {
    {"TarHeaderDamaged",
     "d.tar",
     kThirdTarHeaderDamaged,
     "Unable to read ARCHIVE: Damaged tar archive",
     {"m0.INC", "m1.INC", "m3.INC", "m4.INC"}},
    {"ZipFolderNameHoldingData",
     "d.zip",
     "with zipfile.ZipFile('d.zip', 'w') as z:\n"
     "  z.writestr('a.INC', v); z.writestr('ts.INC/', v)\n",
     "ARCHIVE/ts.INC: the member is named as a folder but holds data; not "
     "written",
     {"a.INC"}},
    {"ZipCutInItsCentralDirectory",
     "d.zip",
     "with zipfile.ZipFile('w.zip', 'w') as z:\n"
     "  for n in range(3): z.writestr('m%d.INC' % n, v)\n"
     "w = open('w.zip', 'rb').read()\n"
     "open('d.zip', 'wb').write(w[:w.rfind(b'PK\\x01\\x02') + 20])\n",
     "Unable to read ARCHIVE: the zip's central directory is cut off",
     {"m0.INC", "m1.INC", "m2.INC"}},
    {"ZipMembersGoneBeforeItsCentralDirectory",
     "d.zip",
     "with zipfile.ZipFile('w.zip', 'w') as z:\n"
     "  for n in range(3): z.writestr('m%d.INC' % n, v)\n"
     "w = open('w.zip', 'rb').read()\n"
     "second = w.find(b'PK\\x03\\x04', 4)\n"
     "open('d.zip', 'wb').write(w[:second] + w[w.find(b'PK\\x01\\x02'):])\n",
     "Unable to read ARCHIVE: the zip's central directory lists 3 members, 1 "
     "of them found",
     {"m0.INC"}},
    {"TarCutInAHeader",
     "d.tar",
     "b = io.BytesIO()\n"
     "with tarfile.open(fileobj=b, mode='w', format=tarfile.GNU_FORMAT) as t:\n"
     "  for n in range(3):\n"
     "    add(t, 'm%d.INC' % n)\n"
     "step = 512 + (len(v) + 511) // 512 * 512\n"
     "open('d.tar', 'wb').write(b.getvalue()[:2 * step + 100])\n",
     "Unable to read ARCHIVE: Truncated tar archive",
     {"m0.INC", "m1.INC"}},
    {"NestedTarHeaderDamaged",
     "n.zip",
     kThirdTarHeaderDamaged,
     "Unable to read ARCHIVE/d.tar: Damaged tar archive",
     {"a.INC", "d.tar/m0.INC", "d.tar/m1.INC", "d.tar/m3.INC", "d.tar/m4.INC",
      "z.INC"},
     true},
};

class DamagedArchive : public ArchiveMembers,
                       public testing::WithParamInterface<Damaged> {};

TEST_P(DamagedArchive, SaysItsDamageOnceAndConvertsWhatIsReadable) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const Damaged& c = GetParam();
  const std::string v1 = model::old_file_of(1, {3, 9, 700});
  python(dir_.path(), v1, c.python);
  const std::string archive = dir_ / c.file;
  std::string failure = c.failure;
  failure.replace(failure.find("ARCHIVE"), 7, archive);
  std::vector<std::string> arguments = {"--no-progress", "-j", "2"};
  if (c.nested) arguments.push_back("--archives");
  arguments.push_back(archive);
  arguments.push_back(target_);
  const RunResult result = run_incmigrate(arguments);
  EXPECT_EQ(result.exit_status, 2) << result.err;
  Tree converted;
  for (const char* name : c.converted)
    converted[name] = model::expected_conversion(v1, 1);
  const std::string summary =
      "INCMIGRATE: " + std::to_string(converted.size()) + " converted (" +
      std::to_string(converted.size()) +
      " version 1, 0 version 2), 0 copied, 0 up to date, 0 skipped, 1 "
      "failed; ";
  const std::string reason =
      "INCMIGRATE: exit status 2: 1 file failed, said above; the same "
      "command run again tries what failed again\n";
  const std::size_t timing = result.err.find('\n', result.err.find(summary));
  ASSERT_NE(timing, std::string::npos) << result.err;
  EXPECT_EQ(result.err,
            "INCMIGRATE: " + failure + "\n" + summary +
                result.err.substr(
                    result.err.find(summary) + summary.size(),
                    timing + 1 - result.err.find(summary) - summary.size()) +
                reason);
  EXPECT_EQ(read_tree(target_), converted);
  EXPECT_FALSE(holds_temporaries(target_));

  RunOptions options;
  options.executable = INCSCAN_EXECUTABLE;
  const RunResult scan = run_tovark({"--archives", archive}, options);
  EXPECT_EQ(scan.exit_status, 2) << scan.err;
  EXPECT_EQ(scan.err, "INCSCAN: " + failure + "\n");
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = scan.out.find('\n', at)) != std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, converted.size()) << scan.out;
}

INSTANTIATE_TEST_SUITE_P(Archives, DamagedArchive, testing::ValuesIn(kDamaged),
                         [](const testing::TestParamInfo<Damaged>& test) {
                           return test.param.name;
                         });

// Tars compressed one after the other into one file, as `cat` joins them:
// the members of both are read, none ignored without a word.
TEST_F(ArchiveMembers, ConcatenatedTarsAreReadWhole) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3, 9});
  python(dir_.path(), v1,
         "def tar(names):\n"
         "  b = io.BytesIO()\n"
         "  with tarfile.open(fileobj=b, mode='w') as t:\n"
         "    for n in names:\n"
         "      add(t, n)\n"
         "  return gzip.compress(b.getvalue())\n"
         "open('two.tar.gz', 'wb').write(tar(['a.INC']) + tar(['b/c.INC']))\n");
  const RunResult result =
      run_incmigrate({"--no-progress", dir_ / "two.tar.gz", target_});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const Tree converted = {{"a.INC", model::expected_conversion(v1, 1)},
                          {"b/c.INC", model::expected_conversion(v1, 1)}};
  EXPECT_EQ(read_tree(target_), converted);
}

}  // namespace

namespace {

// INCSCAN names a member as INCMIGRATE does, control characters quoted,
// and writes nothing: a member over 16 MiB, an archive though it is, is
// only scanned as it is read, and nothing goes to the system's temporary
// folder; nor does INCMIGRATE put anything there, which spools such a
// member below TARGET, opens it, and leaves no temporary. Its zeros
// compress past the default bound of 1000-fold: a higher one lets them by.
TEST_F(ArchiveMembers, IncscanQuotesNamesAndWritesNothing) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3});
  python(dir_.path(), v1,
         "inner = io.BytesIO()\n"
         "with tarfile.open(fileobj=inner, mode='w') as t:\n"
         "  add(t, 'in.INC', v); add(t, 'zeros', bytes(17 << 20))\n"
         "with tarfile.open('a.tar.gz', 'w:gz') as t:\n"
         "  add(t, 'e\\x1b]0;x\\x07\\n.INC', v)\n"
         "  add(t, 'big.tar', inner.getvalue())\n"
         "  add(t, 'zeros', bytes(40 << 20))\n");
  const fs::path temporary = dir_.path() / "tmp";
  fs::create_directories(temporary);
  RunOptions options;
  options.executable = INCSCAN_EXECUTABLE;
  options.working_directory = dir_.path().string();
  options.environment = {"TMPDIR=" + temporary.string(),
                         "TMP=" + temporary.string(),
                         "TEMP=" + temporary.string()};
  const RunResult scan =
      run_tovark({"--archives", "--expansion", "2000", "a.tar.gz"}, options);
  EXPECT_EQ(scan.exit_status, 1) << scan.err;
  EXPECT_EQ(scan.err, "");
  EXPECT_TRUE(fs::is_empty(temporary));
  EXPECT_NE(scan.out.find("\na.tar.gz/zeros: "), std::string::npos) << scan.out;
  const std::string quoted = shown_name("a.tar.gz/e\x1b]0;x\x07\n.INC");
  EXPECT_NE(quoted.find('$'), std::string::npos);
  EXPECT_EQ(scan.out.rfind(quoted + ": version 1, 1 record; convert with: ", 0),
            0u)
      << scan.out;
  EXPECT_EQ(scan.out.find('\x1b'), std::string::npos);
  EXPECT_NE(scan.out.find("\na.tar.gz/big.tar: none: "), std::string::npos)
      << scan.out;
  EXPECT_EQ(scan.out.find("big.tar/in.INC"), std::string::npos) << scan.out;

  RunOptions migrate_options;
  migrate_options.environment = options.environment;
  const RunResult run =
      run_incmigrate({"--archives", "--expansion=2000", "--no-progress",
                      (dir_ / "a.tar.gz"), target_},
                     migrate_options);
  EXPECT_TRUE(fs::is_empty(temporary)) << run.err;
  EXPECT_FALSE(holds_temporaries(target_));
  EXPECT_EQ(read_bytes(fs::path(target_) / "big.tar/in.INC"),
            model::expected_conversion(v1, 1))
      << run.err;
  EXPECT_EQ(fs::file_size(fs::path(target_) / "zeros"), 40u << 20);
}

}  // namespace

namespace {

// An archive holds no folder of TARGET open per folder of its own: a zip
// of 2,000 members in 2,000 folders, or of a member 1,500 folders deep,
// converts whole under a limit of 1,024 open files, as the same tree from
// a folder does, and the run after finds it up to date by its record.
TEST_F(ArchiveMembers, ManyOrDeepFoldersNeedFewOpenFiles) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3});
  std::string deep;
  for (int n = 0; n < 1500; ++n)
    deep += "d/";
  const struct {
    const char* name;
    std::vector<std::string> members;
  } cases[] = {
      {"many",
       [] {
         std::vector<std::string> names;
         for (int n = 0; n < 2000; ++n)
           names.push_back("f" + std::to_string(n) + "/m.INC");
         return names;
       }()},
      {"deep", {"a.INC", deep + "m.INC", "b/c.INC"}},
  };
  for (const auto& c : cases) {
    const fs::path made = dir_.path() / c.name;
    fs::create_directories(made);
    std::string names = "names = [\n";
    for (const std::string& member : c.members)
      names += "  '" + member + "',\n";
    python(made, v1,
           names +
               "]\nwith zipfile.ZipFile('a.zip', 'w') as z:\n"
               "  for n in names: z.writestr(n, v)\n");
    const std::string target = (made / "out").string();
    RunOptions options;
    options.open_files_limit = 1024;
    for (const char* jobs : {"1", "4"}) {
      fs::remove_all(target);
      const RunResult result = run_incmigrate(
          {"--no-progress", "-j", jobs, (made / "a.zip").string(), target},
          options);
      EXPECT_EQ(result.exit_status, 0) << c.name << result.err.substr(0, 2000);
      std::size_t outputs = 0;
      for (auto it = fs::recursive_directory_iterator(target);
           it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file() &&
            it->path().string().find(".incmigrate") == std::string::npos) {
          ++outputs;
          EXPECT_EQ(read_bytes(it->path()), model::expected_conversion(v1, 1));
        }
      }
      EXPECT_EQ(outputs, c.members.size()) << c.name;
      const RunResult again = run_incmigrate(
          {"--no-progress", "-j", jobs, (made / "a.zip").string(), target},
          options);
      EXPECT_EQ(again.exit_status, 0) << c.name << again.err.substr(0, 2000);
      EXPECT_NE(
          again.err.find(" 0 converted (0 version 1, 0 version 2), 0 "
                         "copied, " +
                         std::to_string(c.members.size()) + " up to date"),
          std::string::npos)
          << again.err;
    }
  }
}

}  // namespace

namespace {

// Jobs that read archives at once start helpers only as the open files
// allowed leave room for: under a low limit and many jobs asked for, zips
// of zips of members in folders all convert, and none fails for want of a
// descriptor.
TEST_F(ArchiveMembers, HelpersOfManyArchivesFitTheOpenFilesAllowed) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3});
  const fs::path source = dir_.path() / "src";
  fs::create_directories(source);
  python(source, v1,
         "def zipped(names):\n"
         "  b = io.BytesIO()\n"
         "  with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:\n"
         "    for n, d in names: z.writestr(n, d)\n"
         "  return b.getvalue()\n"
         "inner = zipped([('f%d/m%d.INC' % (n % 7, n), v) for n in "
         "range(50)])\n"
         "for a in range(4):\n"
         "  open('z%d.zip' % a, 'wb').write(zipped([('in%d.zip' % n, inner) "
         "for n in range(6)] + [('top%d.INC' % n, v) for n in range(100)]))\n");
  RunOptions options;
  options.open_files_limit = 100;
  for (const bool sync : {true, false}) {
    fs::remove_all(target_);
    std::vector<std::string> arguments = {
        "--archives", "--no-progress", "-j", "16", source.string(), target_};
    if (!sync) arguments.insert(arguments.begin(), "--no-sync");
    const RunResult result = run_incmigrate(arguments, options);
    EXPECT_EQ(result.exit_status, 0) << sync << result.err.substr(0, 2000);
    EXPECT_EQ(result.err.find("Too many open files"), std::string::npos)
        << sync << result.err.substr(0, 2000);
    std::size_t outputs = 0;
    for (const auto& [path, bytes] : read_tree(target_)) {
      ++outputs;
      EXPECT_EQ(bytes, model::expected_conversion(v1, 1)) << path;
    }
    EXPECT_EQ(outputs, 4u * (6 * 50 + 100)) << sync;
  }
}

}  // namespace

namespace {

// --verify after a run of --archives over a folder tells what the run
// did, no more: a damaged archive is its one failure and its members'
// outputs are checked, a nested archive of folders alone needs no line, and
// two members of one name are the one failure the run counted.
TEST_F(ArchiveMembers, VerifyTellsWhatTheRunDidOfEachArchive) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3, 9, 700});
  const fs::path source = dir_.path() / "src";
  fs::create_directories(source);
  python(
      source, v1,
      "b = io.BytesIO()\n"
      "with tarfile.open(fileobj=b, mode='w', format=tarfile.GNU_FORMAT) as "
      "t:\n"
      "  for n in range(5): add(t, 'm%d.INC' % n)\n"
      "d = bytearray(b.getvalue()); step = 512 + (len(v) + 511) // 512 * 512\n"
      "d[2 * step + 100] ^= 0xff\n"
      "open('damaged.tar', 'wb').write(bytes(d))\n"
      "f = io.BytesIO()\n"
      "with zipfile.ZipFile(f, 'w') as z:\n"
      "  z.writestr('e/', b''); z.writestr('e/f/', b'')\n"
      "with zipfile.ZipFile('nest.zip', 'w') as z:\n"
      "  z.writestr('folders.zip', f.getvalue()); z.writestr('good.INC', v)\n"
      "with tarfile.open('dup.tar', 'w') as t:\n"
      "  add(t, 'twice.INC'); add(t, 'twice.INC'); add(t, 'once.INC')\n");
  const RunResult run =
      run_incmigrate({"--archives", "--no-progress", source.string(), target_});
  EXPECT_EQ(run.exit_status, 2) << run.err;
  EXPECT_NE(run.err.find(" 2 failed; "), std::string::npos) << run.err;
  const RunResult check =
      run_incmigrate({"--verify", source.string(), target_});
  EXPECT_EQ(check.exit_status, 2) << check.err;
  const std::string src = source.string();
  EXPECT_EQ(check.out, "failed in shard 0/1: " + src + "/damaged.tar\n" +
                           "failed in shard 0/1: " + src +
                           "/dup.tar/twice.INC\n");
  EXPECT_EQ(check.err,
            "INCMIGRATE: checked 8 files in 1 manifest parts: 6 outputs "
            "match, 0 skipped, 2 failed, 0 differ or are missing, 0 in no "
            "part, 0 no longer below SOURCE, 0 parts missing\n"
            "INCMIGRATE: exit status 2: TARGET does not hold what SOURCE and "
            "its manifests say, or it could not all be read, said above\n");
}

}  // namespace

namespace {

// The trace's words, as tests/fault/tree-faulty.cc writes them.
std::vector<std::string> trace_words(const std::string& trace) {
  std::vector<std::string> words;
  const std::string text = fs::exists(trace) ? read_bytes(trace) : "";
  for (std::size_t at = 0, end;
       (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
    words.push_back(text.substr(at, end - at));
  }
  return words;
}

// With --archives, a plain file below a folder SOURCE is opened once: the
// handle that found it is no archive is read again from its start, so a
// run closes as many files as it does without --archives.
TEST_F(ArchiveMembers, PlainFilesBelowAFolderAreOpenedOnce) {
  const fs::path source = dir_.path() / "tree";
  const std::string v1 = model::old_file_of(1, {3, 9});
  fs::create_directories(source);
  for (int n = 0; n < 40; ++n) {
    write_bytes(source / ("f" + std::to_string(n) + ".INC"), v1);
  }
  const auto closes = [&](const std::vector<std::string>& options_given,
                          const std::string& name) {
    const std::string counts = dir_ / (name + ".counts");
    RunOptions options;
    options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
    options.environment = {"TOVARK_REQUEST_COUNTS=" + counts};
    std::vector<std::string> arguments = {"--no-progress", "-j", "1"};
    arguments.insert(arguments.end(), options_given.begin(),
                     options_given.end());
    arguments.insert(arguments.end(), {source.string(), dir_ / name});
    const RunResult result = run_incmigrate(arguments, options);
    EXPECT_EQ(result.exit_status, 0) << name << result.err;
    EXPECT_EQ(read_tree(dir_ / name).size(), 40u) << name;
    const std::string text = read_bytes(counts);
    const std::size_t at = text.find("closes ");
    return at == std::string::npos ? std::string("none") : text.substr(at);
  };
  EXPECT_EQ(closes({"--archives"}, "with"), closes({}, "without"));
}

// A flushed run of a zip's 200 members flushes them as a folder's 200
// files are: a batch at a time, with one flush of their file system, not
// each on its own; and names each in place from no name at all.
TEST_F(ArchiveMembers, MembersAreFlushedInBatchesAsFilesAre) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3, 9});
  const fs::path source = dir_.path() / "tree";
  for (int n = 0; n < 200; ++n) {
    const fs::path path =
        source / (n % 2 == 0 ? "a" : "b") / ("m" + std::to_string(n) + ".INC");
    fs::create_directories(path.parent_path());
    write_bytes(path, v1);
  }
  python(dir_.path(), v1,
         "import os\n"
         "with zipfile.ZipFile('a.zip', 'w') as z:\n"
         "  for d in ('a', 'b'):\n"
         "    for f in sorted(os.listdir('tree/' + d)):\n"
         "      z.write('tree/%s/%s' % (d, f), '%s/%s' % (d, f))\n");
  const auto flushes = [&](const std::string& given, const std::string& name) {
    const std::string trace = dir_ / (name + ".trace");
    RunOptions options;
    options.executable = INCMIGRATE_FAULTY_EXECUTABLE;
    options.environment = {"TOVARK_TREE_TRACE=" + trace};
    const RunResult result = run_incmigrate(
        {"--no-progress", "-j", "1", given, dir_ / name}, options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    std::size_t file_systems = 0, created = 0;
    for (const std::string& word : trace_words(trace)) {
      if (word == "syncfs") ++file_systems;
      if (word == "create") ++created;
    }
    return std::make_pair(file_systems, created);
  };
  const auto from_folder = flushes(source.string(), "from folder");
  const auto from_zip = flushes(dir_ / "a.zip", "from zip");
  EXPECT_GE(from_folder.first, 1u);
  EXPECT_EQ(from_zip.first, from_folder.first);
  // No output has a temporary name: of all the files made with a name,
  // the zip's run makes one more, the archive's record.
  EXPECT_EQ(from_zip.second, from_folder.second + 1);
}

}  // namespace

namespace {

// A compressed single file stores no size of its content: a run that finds
// its output up to date reads it for its size, and the manifest says the
// same size as the run that wrote it.
TEST_F(ArchiveMembers, UpToDateMemberOfNoStoredSizeKeepsItsSize) {
  if (!have("gzip")) GTEST_SKIP() << "gzip is not installed";
  const std::string v1 = model::old_file_of(1, {3, 9, 500});
  write_bytes(dir_.path() / "one.INC", v1);
  ASSERT_EQ(std::system(("gzip '" + dir_ / "one.INC" + "'").c_str()), 0);
  const std::string archive = dir_ / "one.INC.gz";
  std::vector<nlohmann::json> lines;
  for (int run = 0; run < 2; ++run) {
    const RunResult result =
        run_incmigrate({"--no-progress", archive, target_});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string manifest =
        read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl");
    lines.push_back(
        nlohmann::json::parse(manifest.substr(0, manifest.find('\n'))));
    // Read again, not kept by its record.
    for (const auto& file :
         fs::directory_iterator(fs::path(target_) / ".incmigrate"))
      if (file.path().filename().string().rfind("archive-", 0) == 0)
        fs::remove(file.path());
  }
  EXPECT_EQ(lines[1]["action"], "up to date");
  EXPECT_EQ(lines[1]["source_size"], v1.size());
  EXPECT_EQ(lines[0]["source_size"], v1.size());
}

}  // namespace

namespace {

// The lines a run that failed ends with: its failures, its summary (of
// a time unknown before) and why its exit status is 2.
void expect_failed_run(const std::string& err, const std::string& failures,
                       std::size_t converted, std::size_t failed) {
  const std::string summary =
      "INCMIGRATE: " + std::to_string(converted) + " converted (" +
      std::to_string(converted) +
      " version 1, 0 version 2), 0 copied, 0 up to date, 0 skipped, " +
      std::to_string(failed) + " failed; ";
  const std::string reason =
      "INCMIGRATE: exit status 2: " + std::to_string(failed) +
      (failed == 1 ? " file" : " files") +
      " failed, said above; the same command run again tries what failed "
      "again\n";
  const std::size_t at = err.find(summary);
  ASSERT_NE(at, std::string::npos) << err;
  const std::size_t timing = err.find('\n', at);
  ASSERT_NE(timing, std::string::npos) << err;
  EXPECT_EQ(err, failures + err.substr(at, timing + 1 - at) + reason);
  EXPECT_EQ(err.substr(at, summary.size()), summary);
}

// A tar, plain or compressed with gzip, cut at 30, 60 and 95 % of its
// bytes (a plain one's up to its last member's end): every member whose
// bytes libarchive gave whole before the cut is converted, and the cut is
// one failure line: the member's it fell in, or the archive's. Its gzip
// decompressor gives its bytes in blocks of 64 KiB and none of the block
// the cut falls in; what comes before that block Python's zlib says.
TEST_F(ArchiveMembers, CutArchivesKeepEveryMemberReadWholeBeforeTheCut) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  constexpr int kMembers = 5;
  std::vector<std::string> contents;
  for (int n = 0; n < kMembers; ++n) {
    std::vector<std::size_t> lengths;
    for (int record = 0; record < 500 + 40 * n; ++record)
      lengths.push_back(static_cast<std::size_t>((record * 37 + n) % 500));
    contents.push_back(model::old_file_of(1, lengths));
    write_bytes(dir_.path() / ("c" + std::to_string(n)), contents.back());
  }
  python(dir_.path(), "",
         "import zlib\n"
         "b = io.BytesIO()\n"
         "with tarfile.open(fileobj=b, mode='w', format=tarfile.GNU_FORMAT) "
         "as t:\n"
         "  for n in range(5):\n"
         "    add(t, 'm%d.INC' % n, open('c%d' % n, 'rb').read())\n"
         "tar = b.getvalue()\n"
         "ends = [(i.offset, i.offset_data + i.size) for i in\n"
         "        tarfile.open(fileobj=io.BytesIO(tar)).getmembers()]\n"
         "with open('expected', 'w') as e:\n"
         "  for ext, whole in (('tar', tar), ('tar.gz', gzip.compress(tar, "
         "mtime=0))):\n"
         "    for p in (30, 60, 95):\n"
         "      size = ends[-1][1] if ext == 'tar' else len(whole)\n"
         "      cut = whole[:size * p // 100]\n"
         "      name = 'cut%d.%s' % (p, ext)\n"
         "      open(name, 'wb').write(cut)\n"
         "      got = len(cut) if ext == 'tar' else "
         "len(zlib.decompressobj(31).decompress(cut)) // 65536 * 65536\n"
         "      read = sum(1 for s, e in ends if e <= got)\n"
         "      begun = read < 5 and ends[read][0] + 512 <= got\n"
         "      e.write('%s %d %d\\n' % (name, read, begun))\n");
  const std::string expected = read_bytes(dir_.path() / "expected");
  std::size_t at = 0, kept_at_95 = 0;
  for (int row = 0; row < 6; ++row) {
    const std::size_t end = expected.find('\n', at);
    ASSERT_NE(end, std::string::npos) << expected;
    const std::string line = expected.substr(at, end - at);
    at = end + 1;
    const std::string file = line.substr(0, line.find(' '));
    const std::size_t read = std::stoul(line.substr(file.size() + 1));
    const bool begun = line.back() == '1';
    if (file == "cut95.tar.gz") kept_at_95 = read;
    const std::string archive = dir_ / file;
    const std::string failure =
        "Unable to read " + archive +
        (begun ? "/m" + std::to_string(read) + ".INC" : std::string()) +
        (file.find(".gz") != std::string::npos ? ": truncated gzip input\n"
                                               : ": Truncated tar archive\n");
    fs::remove_all(target_);
    const RunResult result = run_incmigrate(
        {"--archives", "--no-progress", "-j", "2", archive, target_});
    EXPECT_EQ(result.exit_status, 2) << file << result.err;
    expect_failed_run(result.err, "INCMIGRATE: " + failure, read, 1);
    Tree converted;
    for (std::size_t n = 0; n < read; ++n) {
      converted["m" + std::to_string(n) + ".INC"] =
          model::expected_conversion(contents[n], 1);
    }
    EXPECT_EQ(read_tree(target_), converted) << file;
    EXPECT_FALSE(holds_temporaries(target_));

    const RunResult scan = run_incscan({"--archives", archive});
    EXPECT_EQ(scan.exit_status, 2) << file << scan.err;
    EXPECT_EQ(scan.err, "INCSCAN: " + failure) << file;
    std::string scanned;
    for (std::size_t n = 0; n < read; ++n)
      scanned += archive + "/m" + std::to_string(n) + ".INC: version 1";
    std::string lines;
    for (std::size_t p = 0, e;
         (e = scan.out.find('\n', p)) != std::string::npos; p = e + 1)
      lines += scan.out.substr(p, scan.out.find(',', p) - p);
    EXPECT_EQ(lines, scanned) << file << scan.out.substr(0, 2000);
  }
  // The members are large enough that 4 of them came before the block of
  // the last cut.
  EXPECT_EQ(kept_at_95, 4u) << expected;
}

}  // namespace

namespace {

// A zip name marked UTF-8 whose bytes are not, read as code page 437 as an
// unmarked one is: from a zip file, and from a zip held in a tar, stored
// and deflated; the manifest keeps its bytes, INCSCAN names it alike.
TEST_F(ArchiveMembers, ZipNameMarkedUtf8ThatIsNotReadsAsCodePage437) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string v1 = model::old_file_of(1, {3, 9, 700});
  python(dir_.path(), v1,
         "b = io.BytesIO()\n"
         "with zipfile.ZipFile(b, 'w') as z:\n"
         "  z.writestr('caf\\u00e9.INC', v)\n"
         "  z.writestr(zipfile.ZipInfo('d/caf\\u00e9 2.INC'), v,\n"
         "             zipfile.ZIP_DEFLATED)\n"
         "  z.writestr('after.INC', v)\n"
         "z = b.getvalue()\n"
         "assert z.count(b'caf\\xc3\\xa9') == 4\n"
         "z = z.replace(b'caf\\xc3\\xa9', b'caf\\x82\\xa9')\n"
         "open('bad.zip', 'wb').write(z)\n"
         "with tarfile.open('in.tar', 'w') as t:\n"
         "  add(t, 'bad.zip', z)\n");
  const std::string name = "caf\xc3\xa9\xe2\x8c\x90";  // é⌐
  const std::string converted = model::expected_conversion(v1, 1);
  for (const char* file : {"bad.zip", "in.tar"}) {
    const std::string archive = dir_ / file;
    const std::string below = file == std::string("in.tar") ? "bad.zip/" : "";
    fs::remove_all(target_);
    const RunResult result =
        run_incmigrate({"--archives", "--no-progress", archive, target_});
    EXPECT_EQ(result.exit_status, 0) << file << result.err;
    const Tree expected = {{below + name + ".INC", converted},
                           {below + "d/" + name + " 2.INC", converted},
                           {below + "after.INC", converted}};
    EXPECT_EQ(read_tree(target_), expected) << file;
    const std::string manifest =
        read_bytes(fs::path(target_) / ".incmigrate/manifest.jsonl");
    EXPECT_NE(manifest.find("\"member_hex\":\"636166"
                            "82a9"
                            "2e494e43\""),
              std::string::npos)
        << manifest;

    const RunResult scan = run_incscan({"--archives", archive});
    EXPECT_EQ(scan.exit_status, 0) << file << scan.err;
    EXPECT_EQ(scan.err, "");
    EXPECT_NE(scan.out.find(archive + "/" + below + name + ".INC: version 1"),
              std::string::npos)
        << scan.out;
  }
}

}  // namespace

namespace {

// GNU ar writes a member's mode as "644", of no kind: its members are the
// files they hold, converted and scanned, not passed over.
TEST_F(ArchiveMembers, ArMembersOfNoKindAreFiles) {
  if (!have("ar")) GTEST_SKIP() << "ar is not installed";
  const std::string v1 = model::old_file_of(1, {3, 9, 700});
  const fs::path made = dir_.path() / "made";
  fs::create_directories(made);
  write_bytes(made / "a.INC", v1);
  write_bytes(made / "b.INC", v1 + v1);
  const std::string line =
      "cd '" + made.string() + "' && ar rcD ../a.ar a.INC b.INC";
  ASSERT_EQ(std::system(line.c_str()), 0);
  const std::string archive = dir_ / "a.ar";
  const RunResult result =
      run_incmigrate({"--archives", "--no-progress", archive, target_});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const Tree expected = {{"a.INC", model::expected_conversion(v1, 1)},
                         {"b.INC", model::expected_conversion(v1 + v1, 1)}};
  EXPECT_EQ(read_tree(target_), expected);
  const RunResult scan = run_incscan({"--archives", archive});
  EXPECT_EQ(scan.exit_status, 0) << scan.err;
  EXPECT_EQ(scan.out.rfind(archive + "/a.INC: version 1, 3 records", 0), 0u)
      << scan.out;
  EXPECT_NE(scan.out.find("\n" + archive + "/b.INC: version 1, 6 records"),
            std::string::npos)
      << scan.out;
}

}  // namespace

namespace {

// Archives that open but give no output, at the top below SOURCE and as the
// one member of a zip: each says why in its lines, and nothing is left in
// TARGET where its output belongs, neither its folder nor the outer zip's,
// nor the folders made for the outputs of a name refused once all is read;
// the run again says the same, and one without --archives calls the file
// none as any file of no layout, with no word of an archive's folder. A
// member to write after one of none makes its folder then, and only its.
struct NoOutput {
  const char* name;
  const char* file;
  const char* python;   // writes file, from the bytes v of a version 1 file
  const char* failure;  // after "PROGRAM: ", ARCHIVE for its path; or ""
  const char* failed;   // the path --verify names, below ARCHIVE's
  const char* skipped;  // the line on standard output, or ""
  std::vector<const char*> written;  // below ARCHIVE's folder
};

const NoOutput kNoOutput[] = {
    {"ZipOfGarbageAfterItsFirstHeader",
     "g.zip",
     "import struct\n"
     "open('g.zip', 'wb').write(struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, "
     "0, 8, 0, 0, 0, 40, 100, 5, 0) + b'x.INC' + b'\\xff' * 40)\n",
     "Unable to read ARCHIVE/x.INC: ZIP decompression failed (-3)",
     "/x.INC",
     "",
     {}},
    {"ZipCutInItsFirstMember",
     "c.zip",
     "b = io.BytesIO()\n"
     "with zipfile.ZipFile(b, 'w') as z: z.writestr('x.INC', v)\n"
     "open('c.zip', 'wb').write(b.getvalue()[:45])\n",
     "Unable to read ARCHIVE/x.INC: Truncated ZIP file data",
     "/x.INC",
     "",
     {}},
    {"GzipOfGarbage",
     "g.gz",
     "open('g.gz', 'wb').write(b'\\x1f\\x8b\\x08\\0\\0\\0\\0\\0\\0\\x03' + "
     "b'\\xff' * 60)\n",
     "Unable to read ARCHIVE: gzip decompression failed",
     "",
     "",
     {}},
    {"GzipCut",
     "c.INC.gz",
     "g = gzip.compress(v * 50, mtime=0)\n"
     "open('c.INC.gz', 'wb').write(g[:len(g) // 2])\n",
     "Unable to read ARCHIVE: truncated gzip input",
     "",
     "",
     {}},
    {"TarCutInItsFirstMember",
     "c.tar",
     "b = io.BytesIO()\n"
     "with tarfile.open(fileobj=b, mode='w') as t: add(t, 'x.INC')\n"
     "open('c.tar', 'wb').write(b.getvalue()[:600])\n",
     "Unable to read ARCHIVE/x.INC: Truncated tar archive",
     "/x.INC",
     "",
     {}},
    {"TarCutInItsFirstHeader",
     "h.tar",
     "b = io.BytesIO()\n"
     "with tarfile.open(fileobj=b, mode='w') as t: add(t, 'x.INC', b'abc')\n"
     "open('h.tar', 'wb').write(b.getvalue()[:300])\n",
     "",
     "",
     "skipped ARCHIVE: none: version 1 breaks at 97 (12139 bytes short); "
     "version 2 breaks at 96 (12156 bytes short); current breaks at 80 "
     "(12156 bytes short)",
     {}},
    {"TarOfAClimbingNameAlone",
     "up.tar",
     "with tarfile.open('up.tar', 'w') as t: add(t, '../x.INC')\n",
     "ARCHIVE/../x.INC: the member's name climbs out with '..'; not written",
     "/../x.INC",
     "",
     {}},
    {"ZipOfAnAbsoluteNameAlone",
     "abs.zip",
     "with zipfile.ZipFile('abs.zip', 'w') as z: z.writestr('/etc/x.INC', "
     "v)\n",
     "ARCHIVE//etc/x.INC: the member's name is absolute; not written",
     "//etc/x.INC",
     "",
     {}},
    {"ZipOfOneNameTwice",
     "twice.zip",
     "with zipfile.ZipFile('twice.zip', 'w') as z:\n"
     "  z.writestr('d/x.INC', v); z.writestr('d/x.INC', v)\n",
     "ARCHIVE/d/x.INC: 2 members of the archive have this name; none written",
     "/d/x.INC",
     "",
     {}},
    {"ZipOfNoLayoutThenAnIncFile",
     "n.zip",
     "with zipfile.ZipFile('n.zip', 'w') as z:\n"
     "  z.writestr('a/none.txt', b'no INC file'); z.writestr('b/x.INC', v)\n",
     "",
     "",
     "skipped ARCHIVE/a/none.txt: none: version 1 breaks at 0 (17225 bytes "
     "short); version 2 breaks at 0 (13 bytes short); current breaks at 0 "
     "(29 bytes short)",
     {"b/x.INC"}},
};

void PrintTo(const NoOutput& c, std::ostream* out) {
  *out << c.name;
}

// Everything below folder, folders too, the state folder left out.
std::vector<std::string> entries_below(const fs::path& folder) {
  std::vector<std::string> entries;
  if (!fs::exists(folder)) return entries;
  for (auto it = fs::recursive_directory_iterator(folder);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), folder).string();
    if (relative == ".incmigrate") {
      it.disable_recursion_pending();
      continue;
    }
    entries.push_back(relative);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The summary's time, which no test can know, as TIME.
std::string timeless(const std::string& err) {
  return std::regex_replace(err, std::regex("; [0-9.]+ MB in [0-9.]+ s\n"),
                            "; TIME\n");
}

std::string summary(int done, bool up_to_date, int skipped, int failed) {
  const std::string count = std::to_string(done);
  return "INCMIGRATE: " + (up_to_date ? "0" : count) + " converted (" +
         (up_to_date ? "0" : count) + " version 1, 0 version 2), 0 copied, " +
         (up_to_date ? count : "0") + " up to date, " +
         std::to_string(skipped) + " skipped, " + std::to_string(failed) +
         " failed; TIME\n" +
         (failed != 0 ? "INCMIGRATE: exit status 2: 1 file failed, said above; "
                        "the same command run again tries what failed again\n"
                      : "INCMIGRATE: exit status 1: 1 file skipped, each "
                        "listed with why; every other file is done\n");
}

std::string with_archive(std::string text, const std::string& archive) {
  const std::size_t at = text.find("ARCHIVE");
  if (at != std::string::npos) text.replace(at, 7, archive);
  return text;
}

class ArchiveOfNoOutput : public ArchiveMembers,
                          public testing::WithParamInterface<NoOutput> {};

TEST_P(ArchiveOfNoOutput, LeavesNothingWhereItsOutputBelongs) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const NoOutput& c = GetParam();
  const std::string v1 = model::old_file_of(1, {3, 9, 700});
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "at the top");
    const fs::path source = dir_.path() / (nested ? "nested" : "top");
    fs::create_directories(source);
    fs::remove_all(target_);
    if (!nested) {
      python(source, v1, c.python);
    } else {
      python(source, v1,
             std::string(c.python) +
                 "with zipfile.ZipFile('outer.zip', 'w') as o:\n"
                 "  o.write('" +
                 c.file + "')\nimport os; os.remove('" + c.file + "')\n");
    }
    const std::string below =
        nested ? std::string("outer.zip/") + c.file : std::string(c.file);
    const std::string archive = (source / below).string();
    const std::string failure = with_archive(c.failure, archive);
    const std::string skipped =
        *c.skipped != '\0' ? with_archive(c.skipped, archive) + "\n" : "";
    const int failed = *c.failure != '\0' ? 1 : 0;
    const int skips = skipped.empty() ? 0 : 1;
    const int written = static_cast<int>(c.written.size());
    std::vector<std::string> entries;
    Tree tree;
    if (written != 0) {
      std::string folder = nested ? "outer.zip/" : "";
      for (const std::string& part : {std::string(c.file), std::string("b")}) {
        folder += part;
        entries.push_back(folder);
        folder += "/";
      }
      for (const char* name : c.written) {
        entries.push_back(below + "/" + name);
        tree[below + "/" + name] = model::expected_conversion(v1, 1);
      }
      if (nested) entries.insert(entries.begin(), "outer.zip");
    }
    const std::vector<std::string> arguments = {"--archives", "--no-progress",
                                                source.string(), target_};
    for (const bool again : {false, true}) {
      SCOPED_TRACE(again ? "run again" : "first run");
      const RunResult result = run_incmigrate(arguments);
      EXPECT_EQ(result.exit_status, failed != 0 ? 2 : 1) << result.err;
      EXPECT_EQ(result.out, skipped);
      EXPECT_EQ(timeless(result.err),
                (failed != 0 ? "INCMIGRATE: " + failure + "\n" : "") +
                    summary(written, again && failed == 0, skips, failed));
      EXPECT_EQ(entries_below(target_), entries);
      EXPECT_EQ(read_tree(target_), tree);
    }

    const RunResult verify =
        run_incmigrate({"--verify", source.string(), target_});
    EXPECT_EQ(verify.exit_status, failed != 0 ? 2 : 1) << verify.err;
    EXPECT_EQ(
        verify.out,
        failed != 0 ? "failed in shard 0/1: " + archive + c.failed + "\n" : "");

    RunOptions options;
    options.executable = INCSCAN_EXECUTABLE;
    const RunResult scan = run_tovark(
        {"--archives", source / (nested ? "outer.zip" : c.file)}, options);
    EXPECT_EQ(scan.err, failed != 0 ? "INCSCAN: " + failure + "\n" : "");

    // Without --archives the file is one of no layout, as INCSCAN says.
    const std::string shut =
        (source / (nested ? "outer.zip" : c.file)).string();
    const RunResult plain = run_tovark({shut}, options);
    const RunResult left =
        run_incmigrate({"--no-progress", source.string(), target_});
    EXPECT_EQ(left.exit_status, 1) << left.err;
    EXPECT_EQ(left.out, "skipped " + plain.out);
    EXPECT_NE(left.out.find(": none: "), std::string::npos) << left.out;
    const std::string stays =
        written == 0
            ? ""
            : "INCMIGRATE: 1 file stays in TARGET but in no "
              "manifest, in the folder of 1 archive not opened "
              "without --archives: " +
                  shut + "; the same command with --archives lists it\n";
    EXPECT_EQ(timeless(left.err), stays + summary(0, false, 1, 0));
    EXPECT_EQ(entries_below(target_), entries);

    // Folders where its outputs belong that the run did not make stay,
    // empty as they are.
    const fs::path there = fs::path(target_) / below / "d";
    fs::create_directories(there);
    const RunResult kept = run_incmigrate(arguments);
    EXPECT_EQ(kept.exit_status, failed != 0 ? 2 : 1) << kept.err;
    EXPECT_TRUE(fs::is_directory(there));
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, ArchiveOfNoOutput,
                         testing::ValuesIn(kNoOutput),
                         [](const testing::TestParamInfo<NoOutput>& test) {
                           return test.param.name;
                         });

}  // namespace
