// Archives as a hostile user makes them: nested archives, names that climb
// out through backslashes, damage and cuts. Each is read as the page says,
// never past its bytes, and nothing is written outside TARGET.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/expect.h"
#include "tests/support/incmigrate.h"

namespace {

bool have(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a Python program in folder, with the arguments; the test fails when
// it does.
void python(const fs::path& folder, const std::string& program) {
  const fs::path script = folder / "make.py";
  write_bytes(script, program);
  const std::string line = "cd '" + folder.string() + "' && python3 make.py";
  ASSERT_EQ(std::system(line.c_str()), 0) << program;
  fs::remove(script);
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
  python(dir_.path(),
         "import io, zipfile\n"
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
  write_bytes(dir_.path() / "v1", v1);
  python(dir_.path(),
         "import io, warnings, zipfile\n"
         "warnings.simplefilter('ignore')\n"
         "v = open('v1', 'rb').read()\n"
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
  write_bytes(dir_.path() / "in" / "v1", v1);
  python(dir_.path() / "in",
         "import io, tarfile\n"
         "v = open('v1', 'rb').read()\n"
         "with tarfile.open('../bad.tar', 'w', format=tarfile.GNU_FORMAT) as "
         "t:\n"
         "  for name in ['good.INC', '..\\\\evil.INC',\n"
         "               'd\\\\..\\\\..\\\\evil2.INC', 'd/x\\\\..\\\\y.INC']:\n"
         "    i = tarfile.TarInfo(name)\n"
         "    i.size = len(v)\n"
         "    t.addfile(i, io.BytesIO(v))\n");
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
  EXPECT_EQ(read_tree(dir_.path() / "in"), (Tree{{"v1", v1}}));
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
