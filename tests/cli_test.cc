// The executable as a user runs it, on every platform: exact standard output
// and error, exit status and output bytes.
#include <string>
#include <vector>

#include "tests/support/expect.h"

namespace {

TEST(CommandLine, FewerThanTwoArgumentsGiveTheUsageAndOpenNothing) {
  for (const auto& arguments :
       std::vector<std::vector<std::string>>{{}, {"old.INC"}}) {
    TempDir dir;
    write_bytes(dir / "old.INC", two_version_fixture());
    RunOptions in_dir;
    // The relative name in the second case then refers to the file just written, so only the
    // number of arguments can cause the refusal.
    in_dir.working_directory = dir.path().string();
    const RunResult result = run_tovark(arguments, in_dir);
    expect_refused(result, kUsage);
    // A default-constructed iterator marks the end, so the distance counts the entries. The one
    // entry is the old file; a second would mean that something was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                            fs::directory_iterator()),
              1);
  }
}

// With standard output and error in one stream, as on a terminal, in a log
// or after 2>&1, the banner comes before the usage or the message.
TEST(CommandLine, BannerComesFirstOnAStreamSharedWithErrors) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  const struct {
    std::vector<std::string> arguments;
    std::string error_text;
  } cases[] = {
      {{dir / "old.INC"}, kUsage},
      {{dir / "old.INC", dir / "new.INC", "3"},
       message("TOVARK: Illegal version specification: 3")},
      {{dir / "absent.INC", dir / "new.INC"},
       unable_to("open", dir / "absent.INC")},
  };
  // Both streams arrive in result.out here, in the order they were written, and result.err stays
  // empty. Standard output that is not a terminal is normally buffered, so a banner left in the
  // buffer would come after the error text.
  RunOptions shared;
  shared.output = Output::kShared;
  for (const auto& c : cases) {
    const RunResult result = run_tovark(c.arguments, shared);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, kBanner + c.error_text);
    EXPECT_EQ(result.err, "");
  }
}

// Pairs an argument with the number the message prints for it, which differs from the text typed
// when the argument is no number or does not fit in 16 bits.
struct RefusedVersion {
  const char* argument;
  const char* shown;
};

// GoogleTest finds this by argument-dependent lookup when it describes a failing parameter, so it
// has to stay in the namespace of the type.
void PrintTo(const RefusedVersion& c, std::ostream* out) {
  *out << '"' << c.argument << "\" shown as " << c.shown;
}

class IllegalVersion : public testing::TestWithParam<RefusedVersion> {};

TEST_P(IllegalVersion, IsRefusedBeforeAnyFileIsOpened) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  const RunResult result =
      run_tovark({dir / "old.INC", dir / "new.INC", GetParam().argument});
  expect_refused(
      result, message(std::string("TOVARK: Illegal version specification: ") +
                      GetParam().shown));
  EXPECT_FALSE(fs::exists(dir / "new.INC"));
}

// The leading number is reduced to a signed 16-bit value before it is checked: 32768 becomes
// -32768, 65535 becomes -1, and -32769 becomes 32767. Twenty nines are 10^20 - 1, and 10^20 is a
// multiple of 65536, which leaves -1. Text without a leading number gives 0, and so does a sign
// not followed directly by a digit, as in "- 1".
INSTANTIATE_TEST_SUITE_P(
    , IllegalVersion,
    testing::Values(RefusedVersion{"0", "0"}, RefusedVersion{"3", "3"},
                    RefusedVersion{"-2", "-2"}, RefusedVersion{"-1", "-1"},
                    RefusedVersion{"abc", "0"}, RefusedVersion{"", "0"},
                    RefusedVersion{"- 1", "0"}, RefusedVersion{"+-1", "0"},
                    RefusedVersion{"x1", "0"}, RefusedVersion{"٢", "0"},
                    RefusedVersion{"32767", "32767"},
                    RefusedVersion{"32768", "-32768"},
                    RefusedVersion{"65535", "-1"}, RefusedVersion{"65536", "0"},
                    RefusedVersion{"-32769", "32767"},
                    RefusedVersion{"99999999999999999999", "-1"}));

// Pairs an argument with the version it must select. Leading white space and a plus sign are
// skipped, and reading stops at the first character that is no digit, so "1 2" gives 1. Larger
// numbers wrap: 65537 - 65536 is 1, -65534 + 65536 is 2, and 4294967298 is 2^32 + 2, so it gives
// 2.
struct AcceptedVersion {
  const char* argument;
  int version;
};

void PrintTo(const AcceptedVersion& c, std::ostream* out) {
  *out << '"' << c.argument << "\" read as " << c.version;
}

class LegalVersion : public testing::TestWithParam<AcceptedVersion> {};

TEST_P(LegalVersion, ConvertsWithTheVersionItNames) {
  const std::string old_bytes = two_version_fixture();
  // If both versions converted the fixture to the same bytes, the comparison below could not tell
  // which one the program had used, so the test stops here.
  ASSERT_NE(model::expected_conversion(old_bytes, 1),
            model::expected_conversion(old_bytes, 2));
  TempDir dir;
  write_bytes(dir / "old.INC", old_bytes);
  const RunResult result =
      run_tovark({dir / "old.INC", dir / "new.INC", GetParam().argument});
  expect_converted(result);
  EXPECT_TRUE(
      same_bytes(read_bytes(dir / "new.INC"),
                 model::expected_conversion(old_bytes, GetParam().version)));
}

// 10^30 is a multiple of 65536, so 1 followed by 31 digits ending in 1 or 2
// wraps to 1 or 2.
INSTANTIATE_TEST_SUITE_P(
    , LegalVersion,
    testing::Values(AcceptedVersion{"1", 1}, AcceptedVersion{"2", 2},
                    AcceptedVersion{" 2", 2}, AcceptedVersion{"+1", 1},
                    AcceptedVersion{"2x", 2}, AcceptedVersion{"01", 1},
                    AcceptedVersion{" \t\n\v\f\r1", 1},
                    AcceptedVersion{"1 2", 1}, AcceptedVersion{"65537", 1},
                    AcceptedVersion{"65538", 2}, AcceptedVersion{"-65535", 1},
                    AcceptedVersion{"-65534", 2},
                    AcceptedVersion{"4294967298", 2},
                    AcceptedVersion{"10000000000000000000000000000001", 1},
                    AcceptedVersion{"10000000000000000000000000000002.5", 2}));

TEST(CommandLine, VersionDefaultsTo2AndArgumentsAfterTheThirdAreIgnored) {
  const std::string old_bytes = two_version_fixture();
  TempDir dir;
  write_bytes(dir / "old.INC", old_bytes);

  expect_converted(run_tovark({dir / "old.INC", dir / "v2.INC"}));
  EXPECT_TRUE(same_bytes(read_bytes(dir / "v2.INC"),
                         model::expected_conversion(old_bytes, 2)));

  // The fourth argument names the other legal version, so a program that took a later argument
  // would produce different bytes.
  expect_converted(
      run_tovark({dir / "old.INC", dir / "v1.INC", "1", "2", "junk"}));
  EXPECT_TRUE(same_bytes(read_bytes(dir / "v1.INC"),
                         model::expected_conversion(old_bytes, 1)));
}

TEST(Conversion, ConvertsAGeneratedFileOfBothVersionsExactly) {
  for (int version : {1, 2}) {
    TempDir dir;
    std::vector<std::size_t> lengths;
    // The lengths climb in steps of 5 from 0 to 695 at i = 139 and start again from 0 at i = 140,
    // so a record without data also occurs in the middle of the file.
    for (std::size_t i = 0; i < 200; ++i)
      lengths.push_back(i * 5 % 700);
    // and an incomplete last record
    const std::string old_bytes =
        model::old_file_of(version, lengths) + "\x01\x02\x03";
    write_bytes(dir / "old.INC", old_bytes);
    // The three stray bytes at the end must not make the run fail. The model gets the same bytes,
    // tail included, and decides what the output should be.
    expect_converted(run_tovark(
        {dir / "old.INC", dir / "new.INC", std::to_string(version)}));
    EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                           model::expected_conversion(old_bytes, version)));
  }
}

// Line ends and the DOS end-of-file character are data like any other byte;
// a file opened in text mode would change them or stop at them.
TEST(Conversion, CopiesLineEndAndEndOfFileBytesUnchanged) {
  for (int version : {1, 2}) {
    TempDir dir;
    // The data mixes carriage returns, line feeds and the end-of-file character, singly and in
    // runs. The numbers 10, 13 and 26 passed for the records below are the codes of those same
    // characters.
    const std::string data = std::string("\r\n\x1a\n\r\x1a\x1a\r\r\n\n", 11);
    const std::string old_bytes =
        model::old_record(version, model::patterned_record(10, data)) +
        model::old_record(version, model::patterned_record(13, "\x1a")) +
        model::old_record(version, model::patterned_record(26, "\n"));
    write_bytes(dir / "old.INC", old_bytes);
    expect_converted(run_tovark(
        {dir / "old.INC", dir / "new.INC", std::to_string(version)}));
    EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                           model::expected_conversion(old_bytes, version)))
        << "version " << version;
  }
}

TEST(Conversion, MatchesTheShippedExample) {
  TempDir dir;
  const std::string example = TOVARK_SOURCE_DIR "/examples/sample-v2.INC";
  const Stamp before = stamp_of(example);
  expect_converted(run_tovark({example, dir / "new.INC", "2"}));
  // The expected bytes come from a stored file instead of the model, so this check holds even if
  // the model and the program were to share a mistake.
  EXPECT_TRUE(same_bytes(
      read_bytes(dir / "new.INC"),
      read_bytes(TOVARK_SOURCE_DIR "/examples/sample-v2.expected.INC")));
  expect_unchanged(example, before);
}

TEST(Conversion, EmptiesAnExistingLongerNewFile) {
  TempDir dir;
  const std::string old_bytes =
      model::old_record(1, model::patterned_record(3, "ab"));
  write_bytes(dir / "old.INC", old_bytes);
  // The old contents are far longer than one converted record of two data bytes, so without
  // truncation a tail of z's would remain and the comparison would fail.
  write_bytes(dir / "new.INC", std::string(5000, 'z'));
  expect_converted(run_tovark({dir / "old.INC", dir / "new.INC", "1"}));
  EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                         model::expected_conversion(old_bytes, 1)));
}

// A record costs one read per field of its old header and one for its data,
// then one write for its header and one for its data; a record without data
// costs neither of the last two. Nothing else: no buffering, no seeking.
TEST(Conversion, RequestsPerRecordAreOneReadPerFieldAndTwoWrites) {
#ifdef TOVARK_INSTRUMENTED
  GTEST_SKIP() << "the sanitizer or coverage runtime makes requests of its "
                  "own; the fault seam's count checks this build";
#endif
  for (int version : {1, 2}) {
    TempDir dir;
    write_bytes(dir / "empty.INC", "");
    // Starting the program and printing the banner cost requests too, as does the read that finds
    // the end of the old file. Converting an empty file measures these, and subtracting them below
    // leaves the cost of the records alone.
    const RunResult baseline = run_tovark(
        {dir / "empty.INC", dir / "base.INC", std::to_string(version)});
    // A negative count means that the system offers no figures to compare.
    if (baseline.requests.reads < 0) GTEST_SKIP() << "no /proc/PID/io here";

    // Three of the eight lengths are 0. The longest, 65535, must still take a single read and a
    // single write for its data.
    const std::string old_bytes =
        model::old_file_of(version, {0, 9, 512, 0, 0, 700, 1, 65535});
    write_bytes(dir / "old.INC", old_bytes);
    const RunResult result =
        run_tovark({dir / "old.INC", dir / "new.INC", std::to_string(version)});
    expect_converted(result);

    // Both counts must follow the list of lengths above. Version 2 expects 5 * 8 - 3 = 37 reads,
    // version 1 expects 3 * 8 - 3 = 21, and either expects 2 * 8 - 3 = 13 writes.
    const long long records = 8, without_data = 3;
    const long long reads_per_record = version == 2 ? 5 : 3;
    EXPECT_EQ(result.requests.reads - baseline.requests.reads,
              reads_per_record * records - without_data)
        << "version " << version;
    EXPECT_EQ(result.requests.writes - baseline.requests.writes,
              2 * records - without_data)
        << "version " << version;
  }
}

// A missing path and a directory alike cannot be opened as the old file,
// and the new file is then never created.
TEST(OldFile, UnopenablePathIsReportedAndNoNewFileIsCreated) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  // On POSIX systems open() for reading succeeds on a directory, so a failed open() alone would
  // not yield this message for the folder.
  for (const std::string& old_path : {dir / "absent.INC", dir / "folder"}) {
    const RunResult result = run_tovark({old_path, dir / "new.INC"});
    expect_refused(result, unable_to("open", old_path));
    EXPECT_FALSE(fs::exists(dir / "new.INC"));
  }
}

TEST(NewFile, SameFileAsTheOldOneIsRefused) {
  TempDir dir;
  // The first entry serves as the old path. It is also in the list of new paths, so the plainly
  // identical path is tried along with the other spellings.
  const std::vector<std::string> spellings = old_file_and_its_spellings(dir);
  expect_refused_as_new_file(spellings[0], spellings);
}

TEST(NewFile, UnopenablePathIsReported) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  fs::create_directory(dir / "folder");
  const Stamp before = stamp_of(dir / "old.INC");
  // The three paths fail for different reasons: the first is itself a directory, the second lies
  // in a directory that does not exist, and the third treats a regular file as a directory.
  for (const std::string& new_path :
       {dir / "folder", dir / "missing/new.INC", dir / "old.INC/new.INC"}) {
    const RunResult result = run_tovark({dir / "old.INC", new_path});
    expect_refused(result, unable_to("open", new_path));
    // A missing parent directory must be reported, not created.
    EXPECT_FALSE(fs::exists(dir / "missing"));
  }
  // Checked after all three runs, the last of which has the old file's own path inside its new
  // path.
  expect_unchanged(dir / "old.INC", before);
}

}  // namespace
