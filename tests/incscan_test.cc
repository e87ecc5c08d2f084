// INCSCAN as a user runs it, on every platform: exact standard output and
// error, and exit status.
#include "tests/support/incscan.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/inc_model.h"

namespace {

// One file's contents with the exact verdict they must get. The temporary directory is unknown
// when the cases are built, so line carries the marker PATH and the test body fills it in.
struct Verdict {
  const char* name;
  std::string bytes;
  std::string line;  // after "PATH: ", with PATH for the file's path
  int exit_status;
};

// GoogleTest finds this by argument-dependent lookup and prints it for a parameter. Without it a
// failure or a test listing would show a dump of the struct instead of the case name.
void PrintTo(const Verdict& c, std::ostream* out) {
  *out << c.name;
}

// Replaces each PATH in text, so a line that names the file twice, once in front and once in the
// suggested command, gets both. The search restarts at the beginning after a replacement, so path
// itself must not contain PATH.
std::string with_path(std::string text, const std::string& path) {
  for (std::size_t at; (at = text.find("PATH")) != std::string::npos;)
    text.replace(at, 4, path);
  return text;
}

std::vector<Verdict> verdicts() {
  // The full file is a 24-byte version-2 header and 5 data bytes, 29 in all, and 27 are kept.
  // Version 1 reads three bare 6-byte records, then at 18 a header that promises 5 bytes and finds
  // 3, so both old layouts end 2 bytes short, at 18 and at 0. The 40-byte current header lacks 13.
  const std::string v2_cut_in_data =
      model::fits_both_old_layouts("aaaaa").substr(0, 27);
  // One whole version-1 record, 6 header bytes with data length 2 and then "ab", followed by 3
  // bytes of the next header: the break is at 8, 3 bytes short. The length 11 is passed because
  // the text holds a zero byte, and the literal is split because \x00 would otherwise take "ab" as
  // further hex digits.
  const std::string v1_cut_in_header = std::string(
      "\x01\x02\x03\x04\x02\x00"
      "ab\x05\x06\x07",
      11);
  // The lengths cover an empty record, both sides of 512 and the 65535 of the largest record.
  // Later cases reuse this file converted, so their count of 5 records, or 6 with one added, comes
  // from here.
  const std::string v2 = model::old_file_of(2, {0, 512, 513, 65535, 3});
  // Sixteen bytes, the difference between the 40-byte current header and the 24-byte version-2
  // one. A single nonzero byte must be enough to change the verdict.
  std::string foreign_block(16, '\0');
  foreign_block[0] = 'T';
  // Status 0 goes with a single recognised layout or an empty file, and status 1 with a file that
  // fits several layouts or none.
  return {
      {"Version1", model::old_file_of(1, {3, 0, 7}),
       "version 1, 3 records; convert with: TOVARK PATH NEW.INC 1", 0},
      {"Version2OfEveryLength", v2,
       "version 2, 5 records; convert with: TOVARK PATH NEW.INC 2", 0},
      {"AlreadyConverted", model::expected_conversion(v2, 2),
       "current, 5 records, new_block zero in every record", 0},
      {"CurrentFromAnotherProgram",
       model::expected_conversion(v2, 2) +
           model::current_record(model::patterned_record(7, "x"),
                                 foreign_block),
       "current, 6 records, new_block not zero in at least one record", 0},
      // Every record counts, not only the last.
      {"CurrentWhoseFirstRecordIsFromAnotherProgram",
       model::current_record(model::patterned_record(7, "x"), foreign_block) +
           model::expected_conversion(v2, 2),
       "current, 6 records, new_block not zero in at least one record", 0},
      {"Empty", "", "empty", 0},
      {"BothOldLayouts", model::fits_both_old_layouts("aaaaa"),
       "ambiguous: version 1 or version 2", 1},
      {"CutInData", v2_cut_in_data,
       "none: version 1 breaks at 18 (2 bytes short); version 2 breaks at 0 "
       "(2 bytes short); current breaks at 0 (13 bytes short)",
       1},
      {"CutInAHeader", v1_cut_in_header,
       "none: version 1 breaks at 8 (3 bytes short); version 2 breaks at 0 "
       "(13 bytes short); current breaks at 0 (29 bytes short)",
       1},
  };
}

class Verdicts : public testing::TestWithParam<Verdict> {};

// Writes the case's bytes to a fresh file, scans it and compares both streams whole. Standard
// error must stay empty even for status 1: an ambiguous or unrecognised file is a finding,
// reported on standard output, and not an error.
TEST_P(Verdicts, EachFileGetsItsLineAndStatus) {
  TempDir dir;
  const std::string path = dir / "file.INC";
  write_bytes(path, GetParam().bytes);
  const RunResult result = run_incscan({path});
  EXPECT_EQ(result.out,
            with_path("PATH: " + GetParam().line, path) + TOVARK_EOL);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, GetParam().exit_status);
}

// The empty first argument leaves the test names without an instantiation prefix. The last
// argument uses the case name as suffix, so each name must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(, Verdicts, testing::ValuesIn(verdicts()),
                         [](const auto& param_info) {
                           return param_info.param.name;
                         });

// The bytes come from a linear congruential generator with a fixed seed, so each run scans the
// same file and a failure can be repeated.
TEST(Scan, RandomBytesFitNoLayout) {
  std::string bytes(3000, '\0');
  unsigned state = 7;
  for (char& byte : bytes) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which the generator relies on. From 7
    // the first state is 3429651764.
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after very short
    // periods. The first state shifted down is 0xCC6C, so the first byte is 0x6C.
    byte = static_cast<char>(state >> 16);
  }
  TempDir dir;
  write_bytes(dir / "noise", bytes);
  const RunResult result = run_incscan({dir / "noise"});
  // rfind with position 0 can match only at the start, so this is a prefix test. The offsets at
  // which the layouts break are left open, as they depend on the noise.
  EXPECT_EQ(result.out.rfind(dir / "noise" + ": none: version 1 breaks at ", 0),
            0u)
      << result.out;
  EXPECT_EQ(result.exit_status, 1);
}

// A version-2 record of zero fields and 600 zero data bytes, worked out by
// hand: version 1 reads three bare records and then one that holds the 600
// bytes; the current layout reads fifteen bare 40-byte records and is left
// with 24 bytes of a sixteenth header.
TEST(Scan, VerboseTellsEachLayoutsCounts) {
  TempDir dir;
  const std::string path = dir / "zeros.INC";
  write_bytes(path, model::fits_both_old_layouts(std::string(600, '\0')));
  const RunResult result = run_incscan({"--verbose", path});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 1);
  // The current layout breaks at 15 * 40 = 600, which only happens to equal the data length, and
  // needs 40 - 24 = 16 more bytes. Its counts cover the whole records before the break, so a
  // layout that does not fit still gets a full line.
  EXPECT_EQ(result.out,
            lines({path + ": ambiguous: version 1 or version 2",
                   "  version 1: fits, 4 records, 600 data bytes, largest "
                   "data_length 600, 1 over 512",
                   "  version 2: fits, 1 record, 600 data bytes, largest "
                   "data_length 600, 1 over 512",
                   "  current: breaks at 600 (16 bytes short), 15 records, 0 "
                   "data bytes, largest data_length 0, 0 over 512, new_block "
                   "zero in every record"}));
}

// The line shows the files in the order given, each open or read failure
// says which path failed, and the other files are still scanned.
TEST(Scan, SeveralFilesKeepTheirOrderAndAFailureGivesStatus2) {
  TempDir dir;
  write_bytes(dir / "a.INC", model::old_file_of(1, {1}));
  write_bytes(dir / "b.INC", model::fits_both_old_layouts("aaaaa"));
  write_bytes(dir / "c.INC", "");
  // A directory exists but cannot be scanned as a file, so it must be reported just like the
  // missing path.
  fs::create_directory(dir / "folder");
  const RunResult result =
      run_incscan({dir / "a.INC", dir / "missing.INC", dir / "b.INC",
                   dir / "folder", dir / "c.INC"});
  EXPECT_EQ(result.out,
            lines({dir / "a.INC" +
                       ": version 1, 1 record; convert with: "
                       "TOVARK " +
                       dir / "a.INC" + " NEW.INC 1",
                   dir / "b.INC" + ": ambiguous: version 1 or version 2",
                   dir / "c.INC" + ": empty"}));
  EXPECT_EQ(result.err, lines({"INCSCAN: Unable to open " + dir / "missing.INC",
                               "INCSCAN: Unable to open " + dir / "folder"}));
  EXPECT_EQ(result.exit_status, 2);

  // An empty file counts as recognised, so together with a version-1 file the status stays 0.
  const RunResult known = run_incscan({dir / "a.INC", dir / "c.INC"});
  EXPECT_EQ(known.exit_status, 0);
  // The ambiguous file comes first here, so the good file after it must not reset the status to 0.
  const RunResult unknown = run_incscan({dir / "b.INC", dir / "a.INC"});
  EXPECT_EQ(unknown.exit_status, 1);
}

// The status is the worst of all the files': a file not read outranks one
// of no single layout, whichever comes first and whatever comes between.
TEST(Scan, AFileNotReadOutranksAFileOfNoSingleLayout) {
  TempDir dir;
  write_bytes(dir / "ambiguous.INC", model::fits_both_old_layouts("aaaaa"));
  // The whole file is 24 + 9 = 33 bytes. Cut to 30 it lacks 3 data bytes in version 2, and it
  // serves as the file that fits no layout.
  write_bytes(dir / "none.INC", model::old_file_of(2, {9}).substr(0, 30));
  write_bytes(dir / "v1.INC", model::old_file_of(1, {1}));
  struct Case {
    std::vector<std::string> names;
    int exit_status;
  };
  // missing.INC is never created. The cases put it before and after the lesser failures, with good
  // files between, so that neither the first nor the last file alone can decide the status.
  const Case cases[] = {
      {{"missing.INC", "ambiguous.INC"}, 2},
      {{"missing.INC", "none.INC"}, 2},
      {{"ambiguous.INC", "missing.INC"}, 2},
      {{"none.INC", "missing.INC"}, 2},
      {{"missing.INC", "v1.INC", "ambiguous.INC", "v1.INC"}, 2},
      {{"none.INC", "v1.INC", "missing.INC", "v1.INC"}, 2},
      {{"v1.INC", "none.INC", "v1.INC"}, 1},
      {{"ambiguous.INC", "none.INC"}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    std::string context;
    for (const std::string& name : c.names) {
      paths.push_back(dir / name);
      context += name + " ";
    }
    const RunResult result = run_incscan(paths);
    EXPECT_EQ(result.exit_status, c.exit_status) << context;
    // Each case with status 2 names missing.INC exactly once, hence one error line. The others
    // must leave standard error empty, as ambiguous and unrecognised files are not errors.
    EXPECT_EQ(result.err,
              c.exit_status == 2
                  ? lines({"INCSCAN: Unable to open " + dir / "missing.INC"})
                  : "")
        << context;
  }
}

// The command it suggests runs as shown, whatever the path holds.
TEST(Scan, SuggestedCommandQuotesAPathTheShellWouldChange) {
  // Spaces, an ampersand and parentheses all mean something to a shell. Only the path inside the
  // suggested command is quoted; the one that starts the line stays as given.
  TempDir dir;
  const std::string path = dir / "my file & (old).INC";
  write_bytes(path, model::old_file_of(1, {2}));
  const RunResult result = run_incscan({path});
#ifdef _WIN32
  const std::string quoted = "\"" + path + "\"";
#else
  const std::string quoted = "'" + path + "'";
#endif
  EXPECT_EQ(result.out, lines({path +
                               ": version 1, 1 record; convert with: "
                               "TOVARK " +
                               quoted + " NEW.INC 1"}));
}

// Standard input is binary: line ends and end-of-file bytes are data.
TEST(Scan, ReadsStandardInputAsAFile) {
  TempDir dir;
  // The data hold carriage returns, line feeds and byte 0x1A, which a Windows text-mode stream
  // would translate or take as the end of the file. Any lost byte would leave the record short of
  // its stated length and change the verdict.
  const std::string bytes =
      model::old_record(1, model::patterned_record(1, "\r\n\x1a\n\r\x1a"));
  write_bytes(dir / "in.INC", bytes);
  RunOptions from_file;
  from_file.standard_input = dir / "in.INC";
  const RunResult result = run_incscan({"-"}, from_file);
  // Standard input has no path to put into the command, so the placeholder OLD.INC stands there
  // and the line starts with the dash.
  EXPECT_EQ(result.out, lines({"-: version 1, 1 record; convert with: TOVARK "
                               "OLD.INC NEW.INC 1"}));
  EXPECT_EQ(result.exit_status, 0);
}

// One command line with the exact output, error text and status it must give.
struct Usage {
  std::vector<std::string> arguments;
  std::string out, err;
  int exit_status;
};

TEST(CommandLine, OptionsAndUsageErrors) {
  TempDir dir;
  // An empty file whose name looks like an option. Given by its full path it is an ordinary file
  // argument, so in the cases below that pass it the options alone cause the error.
  write_bytes(dir / "--json", "");
  const std::string help_start = kIncscanUsage;
  const std::string kNoFile =
      "give a FILE to tell of, or - for the standard input; none was given";
  // Usage errors give status 2 with the message and then the usage text on standard error. A near
  // miss such as --archive also gets a suggestion, while --frobnicate gets none. In the last case
  // the dashes end the options, so --json is sought as a file and the failure prints no usage
  // text.
  const Usage cases[] = {
      {{"--version"}, "INCSCAN " TOVARK_VERSION TOVARK_EOL, "", 0},
      {{}, "", "INCSCAN: " + kNoFile + TOVARK_EOL + help_start, 2},
      {{"--json"}, "", "INCSCAN: " + kNoFile + TOVARK_EOL + help_start, 2},
      {{"--frobnicate", dir / "--json"},
       "",
       "INCSCAN: unknown option --frobnicate; INCSCAN --help lists them "
       "all" TOVARK_EOL +
           help_start,
       2},
      {{"--archive", dir / "--json"},
       "",
       "INCSCAN: unknown option --archive; did you mean --archives? INCSCAN "
       "--help lists them all" TOVARK_EOL +
           help_start,
       2},
      {{"--verbos", dir / "--json"},
       "",
       "INCSCAN: unknown option --verbos; did you mean --verbose? INCSCAN "
       "--help lists them all" TOVARK_EOL +
           help_start,
       2},
      {{"--verbose", "--json", dir / "--json"},
       "",
       "INCSCAN: --verbose and --json exclude each other" TOVARK_EOL +
           help_start,
       2},
      {{"--", "--json"}, "", "INCSCAN: Unable to open --json" TOVARK_EOL, 2},
  };
  for (const Usage& c : cases) {
    const RunResult result = run_incscan(c.arguments);
    // front() on an empty vector is undefined, and one case has no arguments.
    const std::string context =
        c.arguments.empty() ? "no arguments" : c.arguments.front();
    EXPECT_EQ(result.out, c.out) << context;
    EXPECT_EQ(result.err, c.err) << context;
    EXPECT_EQ(result.exit_status, c.exit_status) << context;
  }

  RunOptions in_dir;
  // The same arguments as in the last case, now run where a file of that name exists, so the name
  // after the dashes is opened and not read as an option.
  in_dir.working_directory = dir.path().string();
  const RunResult after_dashes = run_incscan({"--", "--json"}, in_dir);
  EXPECT_EQ(after_dashes.out, "--json: empty" TOVARK_EOL);

  const RunResult help = run_incscan({"--help"});
  // Help asked for goes to standard output with status 0, while the same usage text after a
  // mistake goes to standard error with status 2.
  EXPECT_EQ(help.out.rfind(kIncscanUsage, 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--json"), std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.exit_status, 0);
}

// Each object is checked field by field against the model of the layouts.
TEST(Json, OneObjectPerFileWithTheFactsOfEveryLayout) {
  TempDir dir;
  const std::vector<std::string> files = {
      model::old_file_of(1, {3, 600, 0}),
      model::old_file_of(2, {65535, 1}),
      model::expected_conversion(model::old_file_of(2, {5, 5}), 2),
      model::fits_both_old_layouts("aaaaa"),
      model::old_file_of(2, {9}).substr(0, 30),
      ""};
  // Runs parallel to files: entry i is the verdict for files[i].
  const char* const verdicts[] = {"version 1", "version 2", "current",
                                  "ambiguous", "none",      "empty"};
  std::vector<std::string> arguments = {"--json"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    arguments.push_back(dir / ("f" + std::to_string(i)));
    write_bytes(arguments.back(), files[i]);
  }
  const RunResult result = run_incscan(arguments);
  EXPECT_EQ(result.err, "");
  // The ambiguous file and the cut one set the status for the whole run.
  EXPECT_EQ(result.exit_status, 1);

  std::vector<nlohmann::json> objects;
  std::string rest = result.out;
  // Takes one line at a time off the front and parses it alone, so each object must fit on a
  // single line. An empty rest afterwards shows that the last object ends its line too.
  for (std::size_t end; (end = rest.find(TOVARK_EOL)) != std::string::npos;
       rest.erase(0, end + std::string(TOVARK_EOL).size())) {
    objects.push_back(nlohmann::json::parse(rest.substr(0, end)));
  }
  EXPECT_EQ(rest, "");
  // Must be an ASSERT, because the loop below indexes objects by file number and would run past
  // the end if one were missing.
  ASSERT_EQ(objects.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const nlohmann::json& object = objects[i];
    SCOPED_TRACE("file " + std::to_string(i));
    // The size and the four lookups below together rule out an extra field; at() throws if a field
    // is missing.
    EXPECT_EQ(object.size(), 4u);
    // arguments[0] is --json, so file i stands at i + 1.
    EXPECT_EQ(object.at("path"), arguments[i + 1]);
    EXPECT_EQ(object.at("verdict"), verdicts[i]);
    EXPECT_EQ(object.at("size"), files[i].size());
    const nlohmann::json& layouts = object.at("layouts");
    EXPECT_EQ(layouts.size(), 3u);
    // The model numbers the current layout 0, while the output calls it "current".
    for (const auto& [key, model_layout] :
         {std::pair<std::string, int>{"1", 1}, {"2", 2}, {"current", 0}}) {
      const model::Split want = model::split(files[i], model_layout);
      const nlohmann::json& got = layouts.at(key);
      SCOPED_TRACE("layout " + key);
      // Seven fields belong to each layout, and new_block_zero is an eighth for the current one
      // alone.
      EXPECT_EQ(got.size(), model_layout == 0 ? 8u : 7u);
      EXPECT_EQ(got.at("fits"), want.fits);
      EXPECT_EQ(got.at("records"), want.records);
      EXPECT_EQ(got.at("data_bytes"), want.data_bytes);
      EXPECT_EQ(got.at("largest_data_length"), want.largest_data_length);
      EXPECT_EQ(got.at("over_512"), want.over_512);
      // A layout that fits still has both break fields, as null, so a reader of the output can
      // rely on the keys being there.
      if (want.fits) {
        EXPECT_TRUE(got.at("breaks_at").is_null());
        EXPECT_TRUE(got.at("bytes_short").is_null());
      } else {
        EXPECT_EQ(got.at("breaks_at"), want.breaks_at);
        EXPECT_EQ(got.at("bytes_short"), want.bytes_short);
      }
      if (model_layout == 0) {
        EXPECT_EQ(got.at("new_block_zero"), want.new_block_zero);
      }
    }
  }
}

}  // namespace
