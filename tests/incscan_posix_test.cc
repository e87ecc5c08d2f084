// INCSCAN on POSIX systems: slow pipes, devices that fail reads or writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "tests/support/incscan.h"

namespace {

// A folder holding the build's TOVARK, for a shell's PATH.
std::string folder_with_tovark(const TempDir& dir) {
  const std::string bin = dir / "bin";
  fs::create_directory(bin);
#ifdef TOVARK_EMULATOR
  // The kernel cannot start a program built for another machine; the shell
  // runs it through the emulator.
  std::string script = "#!/bin/sh\nexec";
  for (const std::string& word :
       std::vector<std::string>{TOVARK_EMULATOR, TOVARK_EXECUTABLE}) {
    std::string quoted = "'";
    for (char c : word)
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    script += " " + quoted + "'";
  }
  write_bytes(bin + "/TOVARK", script + " \"$@\"\n");
  fs::permissions(bin + "/TOVARK", fs::perms::owner_all);
#else
  fs::create_symlink(TOVARK_EXECUTABLE, bin + "/TOVARK");
#endif
  return bin;
}

// The command INCSCAN suggests, pasted into sh as it stands, converts that
// very file, whatever its name holds: nothing in it is expanded, split or
// run, and a leading dash is no option to TOVARK. Beside it lies another
// old file that a name taken apart or expanded would reach.
TEST(Scan, SuggestedCommandPastedIntoAShellConvertsThatFile) {
  // Most hold no blank, which alone would have them quoted.
  const char* const names[] = {
      "my file's.INC",
      "it's.INC",
      "two words.INC",
      "tab\there.INC",
      "red\033[31m.INC",
      "c1\xc2\x9b"
      "31m.INC",
      "semi;colon.INC",
      "$(pwd).INC",
      "`pwd`.INC",
      "$(touch ran).INC",
      "`touch ran`.INC",
      "$HOME.INC",
      "*.INC",
      "-dash.INC",
      "it's a $(x) `y`; *.INC",
  };
  for (const char* name : names) {
    SCOPED_TRACE(name);
    TempDir dir;
    const std::string files = dir / "files";
    fs::create_directory(files);
    const std::string old_file = model::old_file_of(1, {3, 600});
    write_bytes(files + "/" + name, old_file);
    const std::string decoy = model::old_file_of(2, {5});
    write_bytes(files + "/decoy.INC", decoy);
    const Stamp old_stamp = stamp_of(files + "/" + name);

    RunOptions in_files;
    in_files.working_directory = files;
    const RunResult scan = run_incscan({"--", name}, in_files);
    ASSERT_EQ(scan.exit_status, 0) << scan.err;
    // The line starts with the name as given, for a script to strip.
    const std::string start =
        std::string(name) + ": version 1, 2 records; convert with: ";
    ASSERT_EQ(scan.out.rfind(start, 0), 0u) << scan.out;
    ASSERT_EQ(scan.out.find('\n'), scan.out.size() - 1) << scan.out;
    const std::string command =
        scan.out.substr(start.size(), scan.out.size() - start.size() - 1);
    // Its command sends the terminal no control character.
    for (const char c : command) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte != 0x7f && byte != 0x9b && byte != 0xc2)
          << command;
    }

    RunOptions shell = in_files;
    shell.executable = "/bin/sh";
    shell.of_build_machine = true;
    shell.environment = {"PATH=" + folder_with_tovark(dir) + ":" +
                         std::getenv("PATH")};
    const RunResult run = run_tovark({"-c", command}, shell);
    EXPECT_EQ(run.err, "") << command;
    EXPECT_EQ(run.out, kBanner) << command;
    EXPECT_EQ(run.exit_status, 0) << command;
    EXPECT_TRUE(same_bytes(read_bytes(files + "/NEW.INC"),
                           model::expected_conversion(old_file, 1)))
        << command;
    expect_unchanged(files + "/" + name, old_stamp);
    EXPECT_EQ(read_bytes(files + "/decoy.INC"), decoy);
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(files))
      left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{name, "decoy.INC", "NEW.INC"}))
        << command;
  }
}

// A member's name is quoted once, as a file's is: its line and the command
// in it send the terminal no control character.
TEST(Scan, MemberNameOfControlCharactersIsQuotedOnce) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  write_bytes(dir / "v1", model::old_file_of(1, {3}));
  const std::string make =
      "cd '" + (dir / "") +
      "' && python3 -c \"import tarfile; t = tarfile.open('a.tar', 'w'); "
      "t.add('v1', 'red\\033[31m.INC'); t.add('v1', 'c1\\u009b.INC'); "
      "t.close()\"";
  ASSERT_EQ(std::system(make.c_str()), 0);
  RunOptions in_dir;
  in_dir.working_directory = dir.path().string();
  const RunResult scan = run_incscan({"--archives", "a.tar"}, in_dir);
  EXPECT_EQ(scan.exit_status, 0) << scan.err;
  EXPECT_EQ(scan.out,
            "'a.tar/red'$'\\033''[31m.INC': version 1, 1 record; convert "
            "with: TOVARK \"$(printf 'a.tar/red\\033\\13331m.INC')\" NEW.INC "
            "1\n"
            "'a.tar/c1'$'\\302\\233''.INC': version 1, 1 record; convert "
            "with: TOVARK \"$(printf 'a.tar/c1\\302\\233.INC')\" NEW.INC 1\n");
}

// A pipe hands over what has been written so far, so a header may arrive in
// pieces and a block be short; none of that may change the answer.
TEST(Scan, StandardInputAsAPipeThatDeliversAFewBytesAtATime) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = model::old_file_of(2, {5, 0, 30, 600, 2});
  RunOptions from_fifo;
  from_fifo.standard_input = fifo;
  from_fifo.executable = INCSCAN_EXECUTABLE;
  const Running running = start_tovark({"-"}, from_fifo);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t size = std::min<std::size_t>(3, bytes.size() - at);
    ASSERT_EQ(write(writer, bytes.data() + at, size),
              static_cast<ssize_t>(size));
    if (at < 300) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  close(writer);
  const RunResult result = wait_for(running);
  EXPECT_EQ(result.out, lines({"-: version 2, 5 records; convert with: TOVARK "
                               "OLD.INC NEW.INC 2"}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, 0);
}

// Reading /proc/self/mem from its start fails, since nothing is mapped there.
TEST(Scan, AFileThatFailsAReadIsReportedAndTheNextIsScanned) {
  TempDir dir;
  write_bytes(dir / "v1.INC", model::old_file_of(1, {4}));
  const RunResult result = run_incscan({"/proc/self/mem", dir / "v1.INC"});
  EXPECT_EQ(result.out, lines({dir / "v1.INC" +
                               ": version 1, 1 record; convert with: TOVARK " +
                               dir / "v1.INC" + " NEW.INC 1"}));
  EXPECT_EQ(result.err, lines({"INCSCAN: Unable to read /proc/self/mem"}));
  EXPECT_EQ(result.exit_status, 2);
}

// An answer that could not be written is no answer.
TEST(Scan, StandardOutputThatCannotBeWrittenIsReported) {
  TempDir dir;
  write_bytes(dir / "v1.INC", model::old_file_of(1, {4}));
  RunOptions full;
  full.output = Output::kFullDevice;
  const RunResult result = run_incscan({dir / "v1.INC"}, full);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "INCSCAN: Unable to write the standard output\n");
  EXPECT_EQ(result.exit_status, 2);
}

// It only reads: the file keeps its bytes and times, and nothing is created.
TEST(Scan, LeavesTheFilesItReadsAsTheyWere) {
  TempDir dir;
  write_bytes(dir / "v2.INC", model::old_file_of(2, {4, 700}));
  chmod((dir / "v2.INC").c_str(), 0400);
  const Stamp before = stamp_of(dir / "v2.INC");
  const RunResult result = run_incscan({dir / "v2.INC"});
  EXPECT_EQ(result.exit_status, 0);
  expect_unchanged(dir / "v2.INC", before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()),
                          fs::directory_iterator()),
            1);
}

// File names on POSIX are bytes; JSON text is UTF-8, so bytes that are not
// UTF-8 are replaced there, and only there.
TEST(Json, PathThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  TempDir dir;
  const std::string path = dir / "old\xff\xfe.INC";
  write_bytes(path, "");
  const RunResult json = run_incscan({"--json", path});
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.err, "");
  EXPECT_EQ(nlohmann::json::parse(json.out).at("path"),
            dir / "old\ufffd\ufffd.INC");
  const RunResult text = run_incscan({path});
  EXPECT_EQ(text.out, path + ": empty\n");
}

// Names that read alike in JSON text are told apart by path_hex, the exact
// bytes of a name that is not UTF-8; a name that is UTF-8 has none, U+FFFD
// of its own included.
TEST(Json, PathThatIsNotUtf8IsExactInPathHex) {
  TempDir dir;
  const std::string names[] = {"x\xff.INC", "x\xfe.INC", "x\xef\xbf\xbd.INC"};
  for (const std::string& name : names)
    write_bytes(dir / name, "");
  RunOptions in_dir;
  in_dir.working_directory = dir.path().string();
  const RunResult json =
      run_incscan({"--json", names[0], names[1], names[2]}, in_dir);
  EXPECT_EQ(json.exit_status, 0);
  EXPECT_EQ(json.err, "");
  const std::string empty_layout =
      R"("fits":true,"records":0,"data_bytes":0,"largest_data_length":0,)"
      R"("over_512":0,"breaks_at":null,"bytes_short":null)";
  const std::string rest = R"("verdict":"empty","size":0,"layouts":{"1":{)" +
                           empty_layout + R"(},"2":{)" + empty_layout +
                           R"(},"current":{)" + empty_layout +
                           R"(,"new_block_zero":true}}})" + "\n";
  EXPECT_EQ(
      json.out,
      "{\"path\":\"x\xef\xbf\xbd.INC\",\"path_hex\":\"78ff2e494e43\"," + rest +
          "{\"path\":\"x\xef\xbf\xbd.INC\",\"path_hex\":\"78fe2e494e43\"," +
          rest + "{\"path\":\"x\xef\xbf\xbd.INC\"," + rest);
}

}  // namespace
