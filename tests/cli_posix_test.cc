// The executable on POSIX systems: sharing through locks, permission bits,
// and read and write failures of real devices.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/expect.h"

namespace {

// Holds a lock on a file from another open of it, as another program would.
struct HeldLock {
  // LOCK_NB makes a lock that cannot be had fail the expectation at once instead of hanging the
  // test.
  HeldLock(const std::string& path, int operation)
      : fd(open(path.c_str(), O_RDONLY)) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(flock(fd, operation | LOCK_NB), 0);
  }
  // An flock lock belongs to the open file, so closing its descriptor gives the lock up; the lock
  // lasts exactly as long as this object.
  ~HeldLock() {
    close(fd);
  }
  int fd;
};

TEST(Conversion, EmptyOldFileGivesAnEmptyNewFileForItsOwnerOnly) {
  // The mode is 0600 with the umask's bits taken away: 0600 & ~0277 is 0400. Umask 0 shows that
  // 0600 is what gets requested, since a request for 0666 would come out as 0666 there.
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0600}, {077, 0600}, {0, 0600}, {0277, 0400}};
  for (const auto& c : cases) {
    TempDir dir;
    write_bytes(dir / "old.INC", "");
    RunOptions with_umask;
    with_umask.umask = c.umask;
    // Under umask 0277 the new file is readable only, yet the run must succeed: permission bits do
    // not bind the descriptor that created the file.
    expect_converted(
        run_tovark({dir / "old.INC", dir / "new.INC"}, with_umask));
    struct stat status;
    ASSERT_EQ(stat((dir / "new.INC").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, c.mode) << "umask " << c.umask;
    EXPECT_EQ(status.st_size, 0);
  }
}

TEST(OldFile, HeldExclusivelyByAnotherProgramCannotBeOpened) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  // The lock is taken after the file is written and stays until the test ends, so it covers the
  // whole run.
  HeldLock lock(dir / "old.INC", LOCK_EX);
  const RunResult result = run_tovark({dir / "old.INC", dir / "new.INC"});
  expect_refused(result, unable_to("open", dir / "old.INC"));
  EXPECT_FALSE(fs::exists(dir / "new.INC"));
}

TEST(OldFile, SharedWithAnotherReaderConverts) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  // Shared locks coexist, so this passes only while the program asks for no exclusive lock on its
  // old file.
  HeldLock lock(dir / "old.INC", LOCK_SH);
  expect_converted(run_tovark({dir / "old.INC", dir / "new.INC"}));
  EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                         model::expected_conversion(two_version_fixture(), 2)));
}

TEST(OldFile, ReadErrorIsReported) {
  // The path names the memory of the process that opens it, here the converter itself. Opening it
  // succeeds, so the failure appears at the first read, when the new file already exists and is
  // still empty.
  TempDir dir;
  // Reading a process's own memory from offset 0 fails: nothing is mapped
  // there.
  const RunResult result = run_tovark({"/proc/self/mem", dir / "new.INC"});
  expect_refused(result, unable_to("read", "/proc/self/mem"));
  EXPECT_EQ(read_bytes(dir / "new.INC"), "");
}

TEST(NewFile, HeldByAnotherProgramIsRefusedAndLeftAlone) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  write_bytes(dir / "new.INC", "earlier contents");
  // Even a shared lock, which the old file tolerates, must stop the new file from being opened.
  // Each pass releases its lock at the end, so the second can take the exclusive one.
  for (int operation : {LOCK_SH, LOCK_EX}) {
    HeldLock lock(dir / "new.INC", operation);
    // The stamp is taken before the run, so a program that emptied the file before finding it
    // locked would be caught.
    const Stamp before = stamp_of(dir / "new.INC");
    const RunResult result = run_tovark({dir / "old.INC", dir / "new.INC"});
    expect_refused(result, unable_to("open", dir / "new.INC"));
    expect_unchanged(dir / "new.INC", before);
  }
}

TEST(NewFile, FailedWriteIsReported) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  // This device opens normally and fails each write for lack of space. The old file must hold
  // records, or nothing would be written.
  const RunResult result = run_tovark({dir / "old.INC", "/dev/full"});
  expect_refused(result, unable_to("write", "/dev/full"));
}

// However a symbolic link stands between the two paths.
TEST(NewFile, SameFileThroughASymbolicLinkIsRefused) {
  TempDir dir;
  const std::string old_path = dir / "old.INC";
  write_bytes(old_path, two_version_fixture());
  fs::create_symlink(old_path, dir / "link.INC");
  const Stamp before = stamp_of(old_path);
  // The link is tried first as the new path, then as the old one. Both times the message names the
  // second argument as it was given.
  expect_refused(run_tovark({old_path, dir / "link.INC"}),
                 unable_to("open", dir / "link.INC"));
  expect_refused(run_tovark({dir / "link.INC", old_path}),
                 unable_to("open", old_path));
  expect_unchanged(old_path, before);
}

}  // namespace
