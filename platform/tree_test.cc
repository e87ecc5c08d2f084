// The requests on the file tree, as a program that walks one tree and
// writes another sees them, on POSIX systems and on Windows alike.
#include "platform/tree.h"

#include <errno.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace platform {

// Checks the platform's file-tree requests against real files and folders in a temporary folder.
// Small helpers make a tree, write files the way an output is written, and turn a request's result
// and errno into a test assertion. What was done through one request is then looked at another
// way, by path, by open handle or by a listing, so that two views have to agree. The first half
// asks by path, the second by one name in a folder held open. PrintTo stands in the namespace of
// FileTime because GoogleTest finds it there by argument-dependent lookup when it prints a time
// that did not match.
void PrintTo(const FileTime& time, std::ostream* out) {
  *out << time.seconds << " s " << time.nanoseconds << " ns";
}

}  // namespace platform

namespace {

using platform::FileKind;
using platform::FileStatus;
using platform::FileTime;
using platform::kNoFile;
using platform::kNoFolder;

#ifdef _WIN32
// FILETIME counts in units of 100 ns.
constexpr std::int32_t kTimePrecision = 100;
#else
// The tests take the nanoseconds modulo this off the time they expect. With 1 nothing is taken
// off, so a time must come back to the nanosecond; with the 100 of Windows, 123456789 becomes
// 123456700.
constexpr std::int32_t kTimePrecision = 1;
#endif

// Paths as the program gives them: UTF-8 (WTF-8 on Windows), "/" between
// names, which Windows takes too.
struct Tree {
  // Has to stay above base: members are initialised in the order they are declared, and base is
  // built from this one.
  TempDir dir;
  const std::string base = dir.path().u8string();
  // Joins text and touches no disk, so a name may hold further folders, as in "sub/file". The
  // string is a temporary: a c_str() taken from it is good until the end of the full expression,
  // which is enough for passing it to a request.
  std::string operator/(const std::string& name) const {
    return base + "/" + name;
  }
};

// Takes the way by path and the test support's read_bytes, where read_all reads through a platform
// handle. The tests use it to see a result from outside the requests they check.
std::string contents_of(const std::string& path) {
  return read_bytes(fs::u8path(path));
}

// The path must be free, since create_new_file refuses a name that is taken. The function returns
// nothing because the ASSERT_ macros leave a function with a plain return, and for the same reason
// a failure here ends this helper and not the test that called it.
void write_new(const std::string& path, const std::string& bytes) {
  const platform::FileHandle file = platform::create_new_file(path.c_str());
  ASSERT_NE(file, kNoFile) << path;
  // A write that took fewer bytes than asked is a failure here, not something to go on from.
  ASSERT_EQ(platform::write_file(file, bytes.data(),
                                 static_cast<unsigned>(bytes.size())),
            static_cast<long>(bytes.size()));
  // The close is checked as well, because some file systems report a failed write no earlier than
  // that.
  ASSERT_TRUE(platform::close_file(file));
}

// A file as an output of the program is made: written under a new name,
// given the permissions and time of its source, flushed.
void write_output(const std::string& path, const std::string& bytes,
                  const FileStatus& source) {
  const platform::FileHandle file = platform::create_new_file(path.c_str());
  ASSERT_NE(file, kNoFile) << path;
  ASSERT_EQ(platform::write_file(file, bytes.data(),
                                 static_cast<unsigned>(bytes.size())),
            static_cast<long>(bytes.size()));
  // Comes after the write, which would move the modification time again. Permissions such as 0444
  // do not get in the way of what follows, as the handle was opened for writing before they were
  // set.
  ASSERT_TRUE(platform::copy_permissions_and_time(file, source));
  // Flushed after the permissions and time are set, so that one flush covers them together with
  // the data.
  ASSERT_TRUE(platform::sync_file(file));
  ASSERT_TRUE(platform::close_file(file));
}

// Builds the part of a status that copy_permissions_and_time and time_kept are given to work from.
// Size, device and file number stay 0, so the result describes no real file and must not be
// compared for identity.
FileStatus source_with(unsigned permissions, FileTime modified) {
  FileStatus source;
  source.kind = FileKind::kRegular;
  source.permissions = permissions;
  source.modified = modified;
  return source;
}

FileStatus status_of(const std::string& path) {
  FileStatus status;
  // EXPECT_ and not ASSERT_, as the function returns a value. When the request fails, the failure
  // is recorded with the path and the test goes on with a status that means nothing.
  EXPECT_TRUE(platform::status_of_path(path.c_str(), status)) << path;
  return status;
}

// Whether the request, which returns whether it succeeded, failed with
// errno set to expected.
template <typename Request>
testing::AssertionResult fails_with(int expected, Request request) {
  // Cleared first, so that a value left by an earlier call cannot pass for one that this request
  // set.
  errno = 0;
  const bool succeeded = request();
  // Saved at once, before building the message, whose calls may change errno themselves.
  const int error = errno;
  if (succeeded) return testing::AssertionFailure() << "it succeeded";
  if (error != expected) {
    return testing::AssertionFailure()
           << "errno " << error << " (" << std::strerror(error)
           << "), expected " << expected << " (" << std::strerror(expected)
           << ")";
  }
  return testing::AssertionSuccess();
}

// Turns a handle into the yes or no that fails_with wants. A handle that was opened against
// expectation is closed, so it does not stay open for the rest of the test. On failure it returns
// without another call, which leaves errno as the request set it.
bool opens(platform::FileHandle file) {
  if (file == kNoFile) return false;
  platform::close_file(file);
  return true;
}

std::string read_all(platform::FileHandle file) {
  std::string bytes;
  // Small on purpose of the loop: the 20 bytes of "contents of the file" take at least three
  // reads, so a handle that lost its position between reads would show in the result.
  char buffer[7];
  long count;
  while ((count = platform::read_file(file, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  // The loop stops both at the end of the file and on an error. A count of 0 is the end; a
  // negative one is a failed read, which would otherwise look like a short file.
  EXPECT_EQ(count, 0);
  return bytes;
}

TEST(TreeStatus, TellsAFileAFolderAndNothing) {
  Tree tree;
  write_new(tree / "file", "12345");
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));

  const FileStatus file = status_of(tree / "file");
  EXPECT_EQ(file.kind, FileKind::kRegular);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(status_of(tree / "folder").kind, FileKind::kDirectory);

  FileStatus missing;
  // Either the last name is missing or a folder on the way to it is. Callers get ENOENT in both
  // cases and need not tell them apart.
  for (const std::string& path : {tree / "missing", tree / "missing/below"}) {
    EXPECT_TRUE(fails_with(ENOENT, [&] {
      return platform::status_of_path(path.c_str(), missing);
    })) << path;
  }
}

TEST(TreeStatus, IdentityNamesTheFileWhateverPathReachesIt) {
  Tree tree;
  write_new(tree / "file", "x");
  write_new(tree / "other", "x");
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  const FileStatus file = status_of(tree / "file");
  // Goes down into a folder and up again, so the spelling differs while the file is the same.
  const FileStatus again = status_of(tree / "folder/../file");
  const FileStatus other = status_of(tree / "other");
  EXPECT_EQ(again.device, file.device);
  EXPECT_EQ(again.file_number, file.file_number);
  // Two files with equal contents and size must still differ. Device and number are compared as a
  // pair, because either one alone may be equal for different files: these two are likely on one
  // device.
  EXPECT_FALSE(other.device == file.device &&
               other.file_number == file.file_number);

  const platform::FileHandle open =
      platform::open_regular_for_reading((tree / "file").c_str());
  ASSERT_NE(open, kNoFile);
  // The handle and the path have to give the same status, since a program may take one from a
  // listing walk and the other from the file it then opened and compare them.
  FileStatus of_handle;
  ASSERT_TRUE(platform::status_of_file(open, of_handle));
  platform::close_file(open);
  EXPECT_EQ(of_handle.kind, FileKind::kRegular);
  EXPECT_EQ(of_handle.size, 1u);
  EXPECT_EQ(of_handle.device, file.device);
  EXPECT_EQ(of_handle.file_number, file.file_number);
  EXPECT_EQ(of_handle.modified, file.modified);
}

TEST(TreeCopyPermissionsAndTime, TheFileReadsBackWithTheSourcesTimeAndBits) {
  struct Case {
    unsigned permissions;
    unsigned seen;  // what the file system keeps of them
    FileTime modified;
  };
#ifdef _WIN32
  // Read-only is the one permission a Windows file keeps.
  const Case cases[] = {{0644, 0666, {1234567890, 123456789}},
                        {0444, 0444, {1700000000, 50}},
                        {0400, 0444, {-2, 999999877}},
                        {0600, 0666, {86399, 999999999}}};
#else
  // The times probe the rounding and the sign: 50 ns is less than one Windows tick and becomes 0
  // there, {-2, 999999877} lies a little over one second before 1970, and 86399.999999999 is the
  // last nanosecond of the first day. The bits 0751 differ for owner, group and others, so mixing
  // the three up would show.
  const Case cases[] = {{0644, 0644, {1234567890, 123456789}},
                        {0444, 0444, {1700000000, 50}},
                        {0400, 0400, {-2, 999999877}},
                        {0751, 0751, {86399, 999999999}}};
#endif
  Tree tree;
  int number = 0;
  for (const Case& c : cases) {
    const std::string path = tree / ("file" + std::to_string(number++));
    SCOPED_TRACE(path);
    write_output(path, "abc", source_with(c.permissions, c.modified));
    const FileStatus status = status_of(path);
    EXPECT_EQ(status.size, 3u);
    EXPECT_EQ(status.permissions, c.seen);
    // Rounded down to what the file system keeps, as it rounds on its own.
    FileTime kept = c.modified;
    // Takes the remainder off the nanoseconds alone, which never borrows from the seconds. Before
    // 1970 this still rounds towards the past: {-2, 999999877} becomes {-2, 999999800} at a
    // precision of 100.
    kept.nanoseconds -= kept.nanoseconds % kTimePrecision;
    EXPECT_EQ(status.modified, kept);
    EXPECT_EQ(contents_of(path), "abc");
  }
}

// Whether a time past a 32-bit time_t's range can be given to a file.
#ifdef _WIN32
constexpr bool kTimesPast2038 = true;
#else
// Known when compiling. Where time_t has 32 bits, the tests below expect EOVERFLOW for later times
// and do not skip them.
constexpr bool kTimesPast2038 = sizeof(time_t) >= 8;
#endif

// Past 2262, where a count of nanoseconds since 1970 in 64 bits ends, and
// before 1970, status and copy_permissions_and_time carry a time exactly:
// the output made from a file's status is a file of the same time.
TEST(TreeCopyPermissionsAndTime, TimesBefore1970AndAfter2262RoundTripExactly) {
  struct Case {
    FileTime modified;
    bool past_2038;
  };
  // Times before 1970 count nanoseconds forward from a negative second: {-1, 5} is 999999995 ns
  // before 1970, not one second and 5 ns. {-1, 0} is an ordinary time, though -1 serves many calls
  // as an error mark. The last case falls in the first second of 1969, as 1969 had 365 days.
  const Case cases[] = {
      {{10413792000, 123456789}, true},  // 2300-01-01
      {{9223372036, 854775800}, true},   // past 2^63 - 1 ns
      {{-1, 5}, false},
      {{-1, 0}, false},
      {{-86400 * 365, 999999900}, false},
  };
  Tree tree;
  int number = 0;
  for (const Case& c : cases) {
    const std::string source = tree / ("source" + std::to_string(number));
    // The counter moves on here and not in the line above, so that a source and its output carry
    // the same number.
    const std::string output = tree / ("output" + std::to_string(number++));
    SCOPED_TRACE(source);
    write_new(source, "abc");
    const platform::FileHandle file = open_for_writing(source);
    ASSERT_NE(file, kNoFile);
    // Of these cases just those marked past_2038 may be refused, and then with EOVERFLOW. The
    // times before 1970 lie within 32 bits, so they have to work on every system.
    if (c.past_2038 && !kTimesPast2038) {
      EXPECT_TRUE(fails_with(EOVERFLOW, [&] {
        return platform::copy_permissions_and_time(
            file, source_with(0644, c.modified));
      }));
      platform::close_file(file);
      continue;
    }
    EXPECT_TRUE(platform::copy_permissions_and_time(
        file, source_with(0644, c.modified)));
    // Given the time as asked for, not as rounded. On Windows 123456789 ns is kept as 123456700,
    // and time_kept must still count that as kept.
    EXPECT_TRUE(platform::time_kept(file, source_with(0644, c.modified)));
    FileStatus of_handle;
    ASSERT_TRUE(platform::status_of_file(file, of_handle));
    platform::close_file(file);
    FileTime kept = c.modified;
    kept.nanoseconds -= kept.nanoseconds % kTimePrecision;
    const FileStatus status = status_of(source);
    EXPECT_EQ(status.modified, kept);
    EXPECT_EQ(of_handle.modified, kept);
    // And once more, from the status read back.
    write_output(output, "abc", status);
    // The status read back was rounded already, so copying it must change nothing more. A
    // conversion that lost a tick on each trip would pass the first comparison and fail here.
    EXPECT_EQ(status_of(output).modified, kept);
  }
}

// A time the system takes no such time as is refused, and the file keeps
// the time it had.
TEST(TreeCopyPermissionsAndTime, RefusesATimeTheSystemCannotBeGiven) {
  struct Case {
    FileTime modified;
    int error;
  };
  // One step beyond either end of the range 0 to 999999999, with a second that is fine in itself,
  // so that the nanoseconds alone are the reason for the refusal.
  std::vector<Case> cases = {{{0, 1000000000}, EINVAL}, {{0, -1}, EINVAL}};
#ifdef _WIN32
  // FILETIME's first tick is 1601-01-01; the last that Windows sets is
  // 2^63 - 1 ticks later, in 30828.
  cases.push_back({{-11644473601, 999999999}, EOVERFLOW});
  // 2^63 - 1 ticks are 922337203685 seconds and 4775807 ticks, or 477580700 ns. This case asks for
  // 477580800 ns, a single tick more. The 11644473600 taken off are the seconds from 1601 to 1970.
  cases.push_back({{922337203685 - 11644473600, 477580800}, EOVERFLOW});
  // Counted in ticks, ten million to the second, the two extremes do not fit in 64 bits. They must
  // come out as EOVERFLOW, not wrap round into some time that looks valid.
  cases.push_back({{INT64_MIN, 0}, EOVERFLOW});
  cases.push_back({{INT64_MAX, 0}, EOVERFLOW});
#else
  if (!kTimesPast2038) {
    // 2^31 and -2^31 - 1, the first seconds beyond either end of a 32-bit count.
    cases.push_back({{2147483648, 0}, EOVERFLOW});
    cases.push_back({{-2147483649, 0}, EOVERFLOW});
  }
#endif
  Tree tree;
  // Gives the file a known time, far from the present, so that a refused request that changed it
  // all the same would be seen after each case.
  write_output(tree / "file", "x", source_with(0644, {1600000000, 0}));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.modified));
    const platform::FileHandle file = open_for_writing(tree / "file");
    ASSERT_NE(file, kNoFile);
    EXPECT_TRUE(fails_with(c.error, [&] {
      return platform::copy_permissions_and_time(file,
                                                 source_with(0644, c.modified));
    }));
    platform::close_file(file);
    EXPECT_EQ(status_of(tree / "file").modified, (FileTime{1600000000, 0}));
  }
}

// time_kept says whether the file reads back with the time: true for the
// one given, false with EOVERFLOW for another, and where the file system
// put another in place of one it cannot hold (ext4 ends in 2446 and 1901),
// false as well.
TEST(TreeTimeKept, TellsWhetherTheFileHoldsTheTimeGiven) {
  Tree tree;
  const std::string path = tree / "file";
  write_new(path, "x");
  const platform::FileHandle file = open_for_writing(path);
  ASSERT_NE(file, kNoFile);
  const FileStatus first = source_with(0644, {1500000000, 500000000});
  // Later than first by 100 ns, one Windows tick and so the smallest step that can be told apart
  // on either kind of system. time_kept must compare down to that and not stop at whole seconds.
  const FileStatus second = source_with(0644, {1500000000, 500000100});
  ASSERT_TRUE(platform::copy_permissions_and_time(file, first));
  EXPECT_TRUE(platform::time_kept(file, first));
  EXPECT_TRUE(
      fails_with(EOVERFLOW, [&] { return platform::time_kept(file, second); }));
  ASSERT_TRUE(platform::copy_permissions_and_time(file, second));
  EXPECT_TRUE(platform::time_kept(file, second));
  EXPECT_TRUE(
      fails_with(EOVERFLOW, [&] { return platform::time_kept(file, first); }));

  // Roughly 316,000 years after 1970 and 3,170 before it. What becomes of them depends on the
  // system and the file system, so three outcomes are allowed: the time is refused with EOVERFLOW,
  // it is held exactly, or another is put in its place.
  for (const FileTime far :
       {FileTime{10000000000000, 0}, FileTime{-100000000000, 0}}) {
    SCOPED_TRACE(testing::PrintToString(far));
    const FileStatus wanted = source_with(0644, far);
    errno = 0;
    if (!platform::copy_permissions_and_time(file, wanted)) {
      EXPECT_EQ(errno, EOVERFLOW);  // beyond what the system takes
      continue;
    }
    FileStatus status;
    ASSERT_TRUE(platform::status_of_file(file, status));
    errno = 0;
    const bool kept = platform::time_kept(file, wanted);
    // The right answer is worked out from the status of the same handle, as no fixed value holds
    // for every file system. time_kept must say yes exactly when that status shows the time asked
    // for.
    EXPECT_EQ(kept, status.modified == far)
        << "reads back " << testing::PrintToString(status.modified);
    if (!kept) {
      EXPECT_EQ(errno, EOVERFLOW);
    }
  }
  platform::close_file(file);
}

TEST(TreeListing, GivesExactlyTheNamesInTheFolder) {
  Tree tree;
  std::set<std::string> names = {
      "plain",  "with blank", "'quoted'",
      "..name", ".hidden",    "\xc3\x84lter-\xe6\x97\xa5\xe6\x9c\xac.INC"};
#ifdef _WIN32
  // An unpaired surrogate, which a Windows name may hold, in WTF-8; Wine
  // keeps names on a POSIX file system, which refuses it.
  const std::string lone = "lone-\xed\xa0\x80";
  // Tries out whether the name can be made here at all. The file is removed again at once, because
  // the loop below makes it anew and write_new refuses a taken name.
  const platform::FileHandle probe =
      platform::create_new_file((tree / lone).c_str());
  if (probe != kNoFile) {
    platform::close_file(probe);
    platform::remove_file((tree / lone).c_str());
    names.insert(lone);
  }
#else
  // What a POSIX name may hold besides: any byte but '/' and zero.
  names.insert("byte-\xff");
  names.insert("\"double\" quoted\nand a line feed");
#endif
  // Every file holds its own name as its contents, so reading it back later tells whether a listed
  // name led to the right file.
  for (const std::string& name : names)
    write_new(tree / name, name);
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  // Lies one level down and must not turn up in the listing, which covers a single folder.
  write_new(tree / "folder/below", "not listed above");

  platform::Listing* listing = platform::open_listing(tree.base.c_str());
  ASSERT_NE(listing, nullptr);
  // A multiset, so that a name given twice makes the comparison fail; a set would hide it.
  std::multiset<std::string> listed;
  std::string name;
  platform::ListStep step;
  while ((step = platform::next_name(listing, name)) ==
         platform::ListStep::kName) {
    listed.insert(name);
  }
  platform::close_listing(listing);
  // The loop also ends when a step fails, which would leave a partial list. Only kEnd says that
  // the names were complete.
  EXPECT_EQ(step, platform::ListStep::kEnd);
  names.insert("folder");
  EXPECT_EQ(listed, std::multiset<std::string>(names.begin(), names.end()));
  // Each name listed opens the file that was made under it.
  names.erase("folder");
  for (const std::string& each : names) {
    const platform::FileHandle file =
        platform::open_regular_for_reading((tree / each).c_str());
    ASSERT_NE(file, kNoFile) << each;
    EXPECT_EQ(read_all(file), each);
    platform::close_file(file);
  }
}

TEST(TreeListing, AnEmptyFolderEndsAtOnceAndNoFolderIsRefused) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "empty").c_str()));
  platform::Listing* listing = platform::open_listing((tree / "empty").c_str());
  ASSERT_NE(listing, nullptr);
  std::string name;
  // The first step is already the end, since "." and "..", which the system may report even in an
  // empty folder, are held back.
  EXPECT_EQ(platform::next_name(listing, name), platform::ListStep::kEnd);
  platform::close_listing(listing);

  write_new(tree / "file", "x");
  for (const auto& [path, error] : {std::pair{tree / "missing", ENOENT},
                                    std::pair{tree / "file", ENOTDIR}}) {
    // path is captured by a copy with its own initialiser, because C++17 does not let a lambda
    // capture a structured binding directly.
    EXPECT_TRUE(fails_with(error, [&, path = path] {
      platform::Listing* opened = platform::open_listing(path.c_str());
      if (opened != nullptr) platform::close_listing(opened);
      return opened != nullptr;
    })) << path;
  }
}

TEST(TreeCreateNewFile, RefusesANameThatIsTaken) {
  Tree tree;
  write_new(tree / "file", "earlier");
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  // A folder takes a name as much as a file does, and both must give EEXIST so that the caller can
  // tell a taken name from other failures.
  for (const char* name : {"file", "folder"}) {
    EXPECT_TRUE(fails_with(EEXIST, [&] {
      return opens(platform::create_new_file((tree / name).c_str()));
    })) << name;
  }
  // Refusing must come before any truncation: the earlier contents are still there.
  EXPECT_EQ(contents_of(tree / "file"), "earlier");
}

// The way an output reaches its name: a new file renamed onto it, which
// may have been left read-only by an earlier run.
TEST(TreeRenameReplacing, PutsTheNewFileInPlaceOfTheOld) {
  struct Case {
    const char* what;
    unsigned old_permissions, new_permissions;
  };
  const Case cases[] = {{"writable onto writable", 0644, 0644},
                        {"read-only onto writable", 0644, 0444},
                        {"writable onto read-only", 0444, 0644},
                        {"read-only onto read-only", 0444, 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each case, as the names "final" and "final.tmp" must be free again.
    Tree tree;
    write_output(tree / "final", "old contents",
                 source_with(c.old_permissions, {1600000000, 0}));
    write_output(tree / "final.tmp", "new",
                 source_with(c.new_permissions, {1700000000, 0}));
    ASSERT_TRUE(platform::rename_replacing((tree / "final.tmp").c_str(),
                                           (tree / "final").c_str()));
    EXPECT_EQ(contents_of(tree / "final"), "new");
    const FileStatus status = status_of(tree / "final");
    EXPECT_EQ(status.modified, (FileTime{1700000000, 0}));
    // Compares whether any write bit is set and not the whole mode, since a Windows file keeps no
    // more than that: 0644 & 0222 is 0200, so writable, and 0444 & 0222 is 0. The bits must be
    // those of the new file, not of the one it replaced.
    EXPECT_EQ((status.permissions & 0222) != 0,
              (c.new_permissions & 0222) != 0);
    FileStatus gone;
    EXPECT_FALSE(platform::status_of_path((tree / "final.tmp").c_str(), gone));
  }
}

TEST(TreeRenameReplacing, AMissingSourceLeavesTheTargetAsItWas) {
  Tree tree;
  // The target is read-only, which matters on Windows: a rename that lifted that mark to make way
  // and then failed would leave the file writable, and the last check below would see it.
  write_output(tree / "final", "kept", source_with(0444, {}));
  EXPECT_TRUE(fails_with(ENOENT, [&] {
    return platform::rename_replacing((tree / "missing").c_str(),
                                      (tree / "final").c_str());
  }));
  EXPECT_EQ(contents_of(tree / "final"), "kept");
  EXPECT_EQ(status_of(tree / "final").permissions & 0222, 0u);
}

TEST(TreeRemoveFile, RemovesAWritableOrReadOnlyFile) {
  Tree tree;
  write_output(tree / "writable", "x", source_with(0644, {}));
  write_output(tree / "read-only", "x", source_with(0444, {}));
  FileStatus gone;
  // On Windows the system refuses to delete a read-only file as it stands, while POSIX looks at
  // the folder's permissions instead. The request has to give the same result on both.
  for (const char* name : {"writable", "read-only"}) {
    EXPECT_TRUE(platform::remove_file((tree / name).c_str())) << name;
    EXPECT_FALSE(platform::status_of_path((tree / name).c_str(), gone));
  }
  EXPECT_TRUE(fails_with(ENOENT, [&] {
    return platform::remove_file((tree / "missing").c_str());
  }));
}

TEST(TreeMakeDirectory, MakesOneAndRefusesATakenName) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  EXPECT_EQ(status_of(tree / "folder").kind, FileKind::kDirectory);
  write_new(tree / "file", "x");
  // The name is taken whatever holds it, hence EEXIST for the file too. "missing/below" gives
  // ENOENT because one folder is made per call and absent parents are not made along the way.
  for (const auto& [name, error] :
       {std::pair{"folder", EEXIST}, std::pair{"file", EEXIST},
        std::pair{"missing/below", ENOENT}}) {
    EXPECT_TRUE(fails_with(error, [&, name = name] {
      return platform::make_directory((tree / name).c_str());
    })) << name;
  }
  EXPECT_EQ(contents_of(tree / "file"), "x");
}

TEST(TreeSync, FlushesAFileAndAFolderAndFailsOnNoFolder) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  write_output(tree / "folder/file.tmp", "x", source_with(0644, {}));
  ASSERT_TRUE(platform::rename_replacing((tree / "folder/file.tmp").c_str(),
                                         (tree / "folder/file").c_str()));
  // After the rename, since it is the new name in the folder that has to reach storage. The file's
  // own data was flushed in write_output before it got that name.
  EXPECT_TRUE(platform::sync_directory((tree / "folder").c_str()));
  EXPECT_TRUE(platform::sync_directory(tree.base.c_str()));
  EXPECT_FALSE(platform::sync_directory((tree / "missing").c_str()));
}

// Whether the file was there before or is made by the first holder.
TEST(TreeHeldFile, OneHolderAtATime) {
  Tree tree;
  write_new(tree / "left by a run", "earlier run");
  for (const std::string& path : {tree / "absent", tree / "left by a run"}) {
    SCOPED_TRACE(path);
    const platform::FileHandle first = platform::open_held_file(path.c_str());
    ASSERT_NE(first, kNoFile);
    // Asked from the same process, so the hold must belong to the open handle. A lock kept per
    // process, like the classic POSIX record locks, would let this second request through.
    EXPECT_TRUE(fails_with(EWOULDBLOCK, [&] {
      return opens(platform::open_held_file(path.c_str()));
    }));
    ASSERT_TRUE(platform::close_file(first));
    // Closing was enough to end the hold. The file itself stays behind, and its being there must
    // not count as being held.
    EXPECT_TRUE(opens(platform::open_held_file(path.c_str())));
  }
  // Opening to hold neither empties nor rewrites a file that was there.
  EXPECT_EQ(contents_of(tree / "left by a run"), "earlier run");
}

TEST(TreeFolderWithin, FindsTheFolderAmongThePathsParents) {
  Tree tree;
  // Parents come before what lies in them, as make_directory makes one level at a time.
  for (const char* name :
       {"target", "target/sub", "target/sub/deeper", "sibling"}) {
    ASSERT_TRUE(platform::make_directory((tree / name).c_str()));
  }
  const FileStatus target = status_of(tree / "target");
  const FileStatus sub = status_of(tree / "target/sub");
  struct Case {
    std::string path;
    const FileStatus& folder;
    bool within;
  };
  // A folder counts as within itself, and a parent is not within its child. The paths with ".."
  // show that spelling decides nothing: "target/../sibling" mentions target and lies outside it,
  // while "target/sub/deeper/../.." is target itself. A path that leads nowhere is within nothing.
  const Case cases[] = {
      {tree / "target", target, true},
      {tree / "target/sub", target, true},
      {tree / "target/sub/deeper", target, true},
      {tree / "sibling/../target/sub", target, true},
      {tree / "target/sub/deeper/../..", target, true},
      {tree / "sibling", target, false},
      {tree / "target/../sibling", target, false},
      {tree / "target", sub, false},
      {tree.base, target, false},
      {tree / "missing", target, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::folder_within(c.path.c_str(), c.folder.device,
                                      c.folder.file_number),
              c.within)
        << c.path;
  }
}

TEST(TreeOpenRegular, ReadsAFileAndReadsItAgainAfterARewind) {
  Tree tree;
  write_new(tree / "file", "contents of the file");
  const platform::FileHandle file =
      platform::open_regular_for_reading((tree / "file").c_str());
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(read_all(file), "contents of the file");
  // The first read_all left the position at the end, so without this the second would return an
  // empty string.
  ASSERT_TRUE(platform::rewind_file(file));
  EXPECT_EQ(read_all(file), "contents of the file");
  platform::close_file(file);
}

TEST(TreeOpenRegular, RefusesWhatIsNotARegularFile) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
#ifdef _WIN32
  const char* device = "NUL";
#else
  const char* device = "/dev/null";
#endif
  // Both exist and so are told apart from a missing file by EINVAL in place of ENOENT. The null
  // device in particular would open and read as empty if its kind were not looked at.
  for (const std::string& path : {tree / "folder", std::string(device)}) {
    EXPECT_TRUE(fails_with(EINVAL, [&] {
      return opens(platform::open_regular_for_reading(path.c_str()));
    })) << path;
  }
  EXPECT_TRUE(fails_with(ENOENT, [&] {
    return opens(
        platform::open_regular_for_reading((tree / "missing").c_str()));
  }));
}

#ifndef _WIN32
TEST(TreeOpenRegular, RefusesAFifoWithoutWaitingForAWriter) {
  Tree tree;
  const std::string fifo = tree / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Runs on another thread, because opening a FIFO for reading normally blocks until somebody
  // opens it for writing. That would hang the whole test program where here it becomes a failure
  // after ten seconds.
  std::future<platform::FileHandle> opened = std::async(
      std::launch::async,
      [&] { return platform::open_regular_for_reading(fifo.c_str()); });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // A writer lets the waiting open go, so that the test can end.
    const int writer = open(fifo.c_str(), O_RDWR);
    ADD_FAILURE() << "the open waited for a writer";
    // The writer stays open until the other thread has its handle. The wait is also needed because
    // the future from std::async blocks in its destructor until the task is done.
    opened.wait();
    close(writer);
  }
  const platform::FileHandle file = opened.get();
  EXPECT_EQ(file, kNoFile);
  if (file != kNoFile) platform::close_file(file);
}

TEST(TreeOpenRegular, NeitherFollowsNorOpensASymbolicLink) {
  Tree tree;
  write_new(tree / "file", "x");
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  ASSERT_EQ(symlink("file", (tree / "link").c_str()), 0);
  ASSERT_EQ(symlink("folder", (tree / "folder-link").c_str()), 0);
  // The status is of the link itself, even for one that leads to a folder, so a walk that goes by
  // kind does not go down through it.
  EXPECT_EQ(status_of(tree / "link").kind, FileKind::kSymbolicLink);
  EXPECT_EQ(status_of(tree / "folder-link").kind, FileKind::kSymbolicLink);
  EXPECT_EQ(platform::open_regular_for_reading((tree / "link").c_str()),
            kNoFile);
}

// A link is a spelling too: what counts is where the folder is.
TEST(TreeFolderWithin, FollowsALinkToTheFolderItLeadsTo) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "target").c_str()));
  ASSERT_TRUE(platform::make_directory((tree / "target/sub").c_str()));
  ASSERT_TRUE(platform::make_directory((tree / "sibling").c_str()));
  // A relative target is resolved from the folder that holds the link, so this leads from sibling
  // to target/sub.
  ASSERT_EQ(symlink("../target/sub", (tree / "sibling/link").c_str()), 0);
  const FileStatus target = status_of(tree / "target");
  const FileStatus sibling = status_of(tree / "sibling");
  // The parents looked at are those of target/sub, where the link ends up. target is among them;
  // sibling, which merely holds the link, is not, although the path is spelled through it.
  EXPECT_TRUE(platform::folder_within((tree / "sibling/link").c_str(),
                                      target.device, target.file_number));
  EXPECT_FALSE(platform::folder_within((tree / "sibling/link").c_str(),
                                       sibling.device, sibling.file_number));
}
#endif

}  // namespace

namespace {

// A folder held for as long as the test needs it, let go before its Tree is
// removed (which Windows refuses while it is held).
struct Held {
  // Takes over the handle, which may be kNoFolder: the constructor does not check, so a test looks
  // at folder before using it. Declare a Held after its Tree, since locals are destroyed in
  // reverse order.
  explicit Held(platform::FolderHandle opened) : folder(opened) {}
  ~Held() {
    if (folder != kNoFolder) platform::close_folder(folder);
  }
  // A copy would close the same handle a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  platform::FolderHandle folder;
};

// The counterpart of opens for folders: closes one that was opened after all, and touches nothing
// after a failure so that errno survives for the check.
bool opens_folder(platform::FolderHandle folder) {
  if (folder == kNoFolder) return false;
  platform::close_folder(folder);
  return true;
}

// Writes a new file in the folder as an output is: under a temporary name,
// given a time, flushed, renamed onto its own name, the folder flushed.
void write_new_in(platform::FolderHandle folder, const std::string& name,
                  const std::string& bytes) {
  const std::string temporary = name + ".tmp";
  // The temporary name must be free, whereas the final name may be taken: the rename below
  // replaces what is there.
  const platform::FileHandle file =
      platform::create_new_file_in(folder, temporary.c_str());
  ASSERT_NE(file, kNoFile) << name << ": " << std::strerror(errno);
  ASSERT_EQ(platform::write_file(file, bytes.data(),
                                 static_cast<unsigned>(bytes.size())),
            static_cast<long>(bytes.size()));
  ASSERT_TRUE(platform::copy_permissions_and_time(
      file, source_with(0644, {1600000000, 0})));
  // The data is flushed before the rename, so the final name cannot come to stand for contents
  // that have not reached storage. The folder's flush has to follow the rename, as it is for the
  // name.
  ASSERT_TRUE(platform::sync_file(file));
  ASSERT_TRUE(platform::close_file(file));
  ASSERT_TRUE(platform::rename_in(folder, temporary.c_str(), name.c_str()))
      << name << ": " << std::strerror(errno);
  ASSERT_TRUE(platform::sync_folder(folder));
}

std::string read_in(platform::FolderHandle folder, const std::string& name) {
  const platform::FileHandle file =
      platform::open_regular_in(folder, name.c_str());
  EXPECT_NE(file, kNoFile) << name << ": " << std::strerror(errno);
  // The failure is already recorded; the empty string just lets the caller go on. A caller
  // comparing with "" therefore cannot rely on the result alone.
  if (file == kNoFile) return "";
  const std::string bytes = read_all(file);
  platform::close_file(file);
  return bytes;
}

// Reads from wherever the listing stands to its end, so a listing that was already advanced gives
// the rest. It does not close the listing; that is left to the caller.
std::multiset<std::string> names_listed(platform::Listing* listing) {
  std::multiset<std::string> names;
  std::string name;
  platform::ListStep step;
  while ((step = platform::next_name(listing, name)) ==
         platform::ListStep::kName) {
    names.insert(name);
  }
  EXPECT_EQ(step, platform::ListStep::kEnd);
  return names;
}

std::multiset<std::string> names_in(platform::FolderHandle folder) {
  // A listing of its own for each call, which is why the tests can ask for the same folder's names
  // as often as they like.
  platform::Listing* listing = platform::open_listing_of(folder);
  EXPECT_NE(listing, nullptr) << std::strerror(errno);
  if (listing == nullptr) return {};
  std::multiset<std::string> names = names_listed(listing);
  platform::close_listing(listing);
  return names;
}

// What a walk does: a folder made in the top, opened by its name, a file
// written, read, its status asked, removed; each seen by path too.
TEST(TreeFolder, RequestsActOnTheNameInTheFolder) {
  Tree tree;
  Held top(platform::open_folder(tree.base.c_str()));
  ASSERT_NE(top.folder, kNoFolder) << std::strerror(errno);
  ASSERT_TRUE(platform::make_folder_in(top.folder, "sub"));
  EXPECT_EQ(status_of(tree / "sub").kind, FileKind::kDirectory);
  Held sub(platform::open_folder_in(top.folder, "sub"));
  ASSERT_NE(sub.folder, kNoFolder) << std::strerror(errno);

  write_new_in(sub.folder, "file", "contents");
  EXPECT_EQ(contents_of(tree / "sub/file"), "contents");
  EXPECT_EQ(read_in(sub.folder, "file"), "contents");
  FileStatus status;
  ASSERT_TRUE(platform::status_in(sub.folder, "file", status));
  EXPECT_EQ(status.kind, FileKind::kRegular);
  EXPECT_EQ(status.size, 8u);
  EXPECT_EQ(status.modified, (FileTime{1600000000, 0}));
  const FileStatus by_path = status_of(tree / "sub/file");
  EXPECT_EQ(status.device, by_path.device);
  EXPECT_EQ(status.file_number, by_path.file_number);
  // Overwrites the file's status from above with that of the folder. The comparison with of_folder
  // further down relies on this: the folder seen by name in its parent and through its own handle
  // must be one and the same.
  ASSERT_TRUE(platform::status_in(top.folder, "sub", status));
  EXPECT_EQ(status.kind, FileKind::kDirectory);

  FileStatus of_folder;
  ASSERT_TRUE(platform::status_of_folder(sub.folder, of_folder));
  EXPECT_EQ(of_folder.kind, FileKind::kDirectory);
  EXPECT_EQ(of_folder.device, status.device);
  EXPECT_EQ(of_folder.file_number, status.file_number);

  // Replacing, as a later run's output replaces an earlier one.
  write_new_in(sub.folder, "file", "newer");
  EXPECT_EQ(contents_of(tree / "sub/file"), "newer");
  // A single name: the second output replaced the first, and no "file.tmp" was left behind.
  EXPECT_EQ(names_in(sub.folder), (std::multiset<std::string>{"file"}));

  const platform::FileHandle held =
      platform::open_held_file_in(sub.folder, "held");
  ASSERT_NE(held, kNoFile);
  EXPECT_TRUE(fails_with(EWOULDBLOCK, [&] {
    return opens(platform::open_held_file_in(sub.folder, "held"));
  }));
  platform::close_file(held);
  // Held again after the close. The file "held" stays in the folder, so it has to be removed below
  // before the folder can be empty.
  EXPECT_TRUE(opens(platform::open_held_file_in(sub.folder, "held")));

  ASSERT_TRUE(platform::remove_in(sub.folder, "file"));
  ASSERT_TRUE(platform::remove_in(sub.folder, "held"));
  FileStatus gone;
  EXPECT_TRUE(fails_with(
      ENOENT, [&] { return platform::status_in(sub.folder, "file", gone); }));
  EXPECT_TRUE(fs::is_empty(fs::u8path(tree / "sub")));
}

// What a caller must tell apart: nothing there, something there, not a
// folder.
TEST(TreeFolder, TheErrorsTellWhatIsAtTheName) {
  Tree tree;
  write_new(tree / "file", "x");
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  Held top(platform::open_folder(tree.base.c_str()));
  ASSERT_NE(top.folder, kNoFolder);
  // A plain copy of the handle for the lambdas to use. top still owns it and closes it, so it must
  // not be closed here.
  const platform::FolderHandle folder = top.folder;
  FileStatus status;
  struct Case {
    const char* what;
    int error;
    std::function<bool()> request;
  };
  // Requests that yield a handle go through opens or opens_folder, so the table can treat them
  // like those that return a bool. "open a folder" gives EINVAL as it does by path, while a file
  // opened as a folder gives ENOTDIR.
  const Case cases[] = {
      {"status of nothing", ENOENT,
       [&] { return platform::status_in(folder, "missing", status); }},
      {"open nothing", ENOENT,
       [&] { return opens(platform::open_regular_in(folder, "missing")); }},
      {"open a folder", EINVAL,
       [&] { return opens(platform::open_regular_in(folder, "folder")); }},
      {"open no folder", ENOENT,
       [&] {
         return opens_folder(platform::open_folder_in(folder, "missing"));
       }},
      {"open a file as a folder", ENOTDIR,
       [&] { return opens_folder(platform::open_folder_in(folder, "file")); }},
      {"open a missing top", ENOENT,
       [&] {
         return opens_folder(platform::open_folder((tree / "missing").c_str()));
       }},
      {"open a file as the top", ENOTDIR,
       [&] {
         return opens_folder(platform::open_folder((tree / "file").c_str()));
       }},
      {"create over a file", EEXIST,
       [&] { return opens(platform::create_new_file_in(folder, "file")); }},
      {"create over a folder", EEXIST,
       [&] { return opens(platform::create_new_file_in(folder, "folder")); }},
      {"make a folder over a file", EEXIST,
       [&] { return platform::make_folder_in(folder, "file"); }},
      {"make a folder over a folder", EEXIST,
       [&] { return platform::make_folder_in(folder, "folder"); }},
      {"rename nothing", ENOENT,
       [&] { return platform::rename_in(folder, "missing", "file"); }},
      {"remove nothing", ENOENT,
       [&] { return platform::remove_in(folder, "missing"); }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(fails_with(c.error, c.request)) << c.what;
  }
  // None of the refused requests may leave a trace: the file keeps its contents, even as the
  // target of a rename whose source was missing, and no name was added or lost.
  EXPECT_EQ(contents_of(tree / "file"), "x");
  EXPECT_EQ(names_in(folder), (std::multiset<std::string>{"file", "folder"}));
}

// A request resolves one name: what is not one is refused, and nothing
// outside the folder is reached through it.
TEST(TreeFolder, RefusesWhatIsNotOneName) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "sub").c_str()));
  ASSERT_TRUE(platform::make_directory((tree / "sub/inner").c_str()));
  write_new(tree / "outside", "x");
  // Holds the lower folder and not the top, so that there is something outside to reach: a request
  // that let "../up" through could make a name next to "outside".
  Held sub(platform::open_folder((tree / "sub").c_str()));
  ASSERT_NE(sub.folder, kNoFolder);
  const platform::FolderHandle folder = sub.folder;
  std::vector<std::string> names = {"",      ".",          "..",
                                    "../up", "inner/made", "inner/"};
#ifdef _WIN32
  names.insert(names.end(), {"..\\up", "inner\\made", "stream:of"});
#endif
  FileStatus status;
  using Request = std::function<bool(const char*)>;
  // Both ends of a rename are tried with the bad name, since each is resolved by itself and a
  // check on one would not cover the other.
  const std::pair<const char*, Request> requests[] = {
      {"status",
       [&](const char* name) {
         return platform::status_in(folder, name, status);
       }},
      {"open a folder",
       [&](const char* name) {
         return opens_folder(platform::open_folder_in(folder, name));
       }},
      {"open",
       [&](const char* name) {
         return opens(platform::open_regular_in(folder, name));
       }},
      {"create",
       [&](const char* name) {
         return opens(platform::create_new_file_in(folder, name));
       }},
      {"rename from",
       [&](const char* name) {
         return platform::rename_in(folder, name, "to");
       }},
      {"rename to",
       [&](const char* name) {
         // The source has to exist, or the rename could fail for want of it and not for the bad
         // name. It is removed and made anew for each name, as write_new refuses a taken one;
         // fs::remove does not mind when nothing is there.
         fs::remove(fs::u8path(tree / "sub/from"));
         write_new(tree / "sub/from", "from");
         return platform::rename_in(folder, "from", name);
       }},
      {"remove",
       [&](const char* name) { return platform::remove_in(folder, name); }},
      {"make a folder",
       [&](const char* name) {
         return platform::make_folder_in(folder, name);
       }},
      {"hold",
       [&](const char* name) {
         return opens(platform::open_held_file_in(folder, name));
       }},
  };
  for (const auto& [what, request] : requests) {
    for (const std::string& name : names) {
      EXPECT_TRUE(fails_with(
          EINVAL, [&, request = request] { return request(name.c_str()); }))
          << what << " \"" << name << "\"";
    }
    // Takes away the source that the last refused rename left. After the other requests there is
    // nothing to remove, and this does nothing.
    fs::remove(fs::u8path(tree / "sub/from"));
  }
  EXPECT_EQ(contents_of(tree / "outside"), "x");
  // The three places a bad name could have reached are looked at in turn: "inner/made" would show
  // here, a stray name in the held folder in the next check, and "../up" in the listing of the
  // top.
  EXPECT_TRUE(fs::is_empty(fs::u8path(tree / "sub/inner")));
  EXPECT_EQ(names_in(folder), (std::multiset<std::string>{"inner"}));
  Held top(platform::open_folder(tree.base.c_str()));
  EXPECT_EQ(names_in(top.folder),
            (std::multiset<std::string>{"outside", "sub"}));
}

// Names as a folder may hold them, each made, listed, read and removed by
// itself.
TEST(TreeFolder, TakesNamesOfAnyBytes) {
  // Some of these mean something to other programs: "-dash" looks like an option, "%s%n" like a
  // format, "..name" starts as the parent does. To the requests they are plain bytes, and "..name"
  // must not be caught by the check that refuses "..".
  std::vector<std::string> names = {
      "plain",    "with blank", " leading blank",
      "-dash",    ".hidden",    "..name",
      "'quoted'", "%s%n",       "\xc3\x84lter-\xe6\x97\xa5\xe6\x9c\xac.INC"};
#ifndef _WIN32
  // Any byte but '/' and zero, and names Windows takes none of.
  names.insert(names.end(),
               {"byte-\xff", "line\nfeed", "back\\slash", "co:lon", "*?", "...",
                "trailing blank ", "tab\there", "\x01\x7f"});
#endif
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "sub").c_str()));
  Held sub(platform::open_folder((tree / "sub").c_str()));
  ASSERT_NE(sub.folder, kNoFolder);
  for (const std::string& name : names) {
    // Works through a temporary name, so each name is also tried with ".tmp" after it. The
    // contents include the name, which shows up any two names that were mixed up.
    write_new_in(sub.folder, name, "bytes of " + name);
    EXPECT_EQ(contents_of(tree / ("sub/" + name)), "bytes of " + name) << name;
  }
  EXPECT_EQ(names_in(sub.folder),
            std::multiset<std::string>(names.begin(), names.end()));
  for (const std::string& name : names) {
    EXPECT_EQ(read_in(sub.folder, name), "bytes of " + name) << name;
    // Adds a folder under a name of its own before the file is removed, so the count stays level:
    // each round gives one name and takes one.
    ASSERT_TRUE(platform::make_folder_in(sub.folder, (name + "+").c_str()))
        << name;
    Held inner(platform::open_folder_in(sub.folder, (name + "+").c_str()));
    EXPECT_NE(inner.folder, kNoFolder) << name;
    EXPECT_TRUE(platform::remove_in(sub.folder, name.c_str())) << name;
  }
  // As many folders as there were files, and none of the files: every file was removed without
  // touching the folder whose name begins the same way.
  EXPECT_EQ(names_in(sub.folder).size(), names.size());
}

// Listing a folder leaves it as it was: it is listed again whole, two
// listings of it go on apart, and requests in it go on meanwhile.
TEST(TreeFolder, ListsAFolderAnyNumberOfTimes) {
  Tree tree;
  const std::multiset<std::string> names = {"a", "b", "c", "d", "folder"};
  for (const char* name : {"a", "b", "c", "d"})
    write_new(tree / name, name);
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  Held top(platform::open_folder(tree.base.c_str()));
  ASSERT_NE(top.folder, kNoFolder);
  EXPECT_EQ(names_in(top.folder), names);
  EXPECT_EQ(names_in(top.folder), names);

  // Both are open at once. If they shared a reading position, as two copies of one POSIX
  // descriptor do, the names would be split between them.
  platform::Listing* first = platform::open_listing_of(top.folder);
  platform::Listing* second = platform::open_listing_of(top.folder);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::string name;
  ASSERT_EQ(platform::next_name(first, name), platform::ListStep::kName);
  std::multiset<std::string> from_first = {name};
  EXPECT_EQ(read_in(top.folder, name), name == "folder" ? "" : name);
  // The first listing already stands one name further on, and the second must still give all five.
  EXPECT_EQ(names_listed(second), names);
  const std::multiset<std::string> rest = names_listed(first);
  from_first.insert(rest.begin(), rest.end());
  // The one name read before and the rest read after the second listing ran make up the whole,
  // with none lost or repeated.
  EXPECT_EQ(from_first, names);
  platform::close_listing(first);
  platform::close_listing(second);

  write_new_in(top.folder, "e", "e");
  EXPECT_EQ(contents_of(tree / "e"), "e");
  Held empty(platform::open_folder_in(top.folder, "folder"));
  ASSERT_NE(empty.folder, kNoFolder);
  EXPECT_TRUE(names_in(empty.folder).empty());
}

#ifndef _WIN32
// No request in a folder follows a link at its name: each refuses it or
// acts on the link itself, and what it leads to stays as it was.
TEST(TreeFolder, NoRequestFollowsALinkAtTheName) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "sub").c_str()));
  ASSERT_TRUE(platform::make_directory((tree / "elsewhere").c_str()));
  write_new(tree / "elsewhere/file", "not to be touched");
  Held sub(platform::open_folder((tree / "sub").c_str()));
  ASSERT_NE(sub.folder, kNoFolder);
  const platform::FolderHandle folder = sub.folder;
  // Links to a file, to a folder, and to nothing yet.
  const auto make_links = [&] {
    for (const auto& [name, to] :
         {std::pair{"to-file", "../elsewhere/file"},
          std::pair{"to-folder", "../elsewhere"},
          std::pair{"to-nothing", "../elsewhere/new"}}) {
      // Removes the link itself, not what it leads to. The lambda runs a second time later on, so
      // it must cope with a name that is already there as well as one that is not.
      fs::remove(tree / ("sub/" + std::string(name)));
      ASSERT_EQ(symlink(to, (tree / ("sub/" + std::string(name))).c_str()), 0);
    }
  };
  make_links();

  FileStatus status;
  for (const char* name : {"to-file", "to-folder", "to-nothing"}) {
    ASSERT_TRUE(platform::status_in(folder, name, status)) << name;
    EXPECT_EQ(status.kind, FileKind::kSymbolicLink) << name;
    EXPECT_TRUE(fails_with(ELOOP, [&] {
      return opens(platform::open_regular_in(folder, name));
    })) << name;
    // "to-nothing" is the telling case: a creation that followed the link would succeed and make
    // "elsewhere/new". The listing of elsewhere at the end would show it.
    EXPECT_TRUE(fails_with(EEXIST, [&] {
      return opens(platform::create_new_file_in(folder, name));
    })) << name;
    EXPECT_TRUE(fails_with(EEXIST, [&] {
      return platform::make_folder_in(folder, name);
    })) << name;
    EXPECT_TRUE(fails_with(ELOOP, [&] {
      return opens(platform::open_held_file_in(folder, name));
    })) << name;
    errno = 0;
    EXPECT_FALSE(opens_folder(platform::open_folder_in(folder, name))) << name;
    // POSIX systems differ in what they report when a folder is wanted and a link is found, so
    // either of the two is accepted.
    EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << name << ": " << errno;
  }
  // Renamed and removed, each link goes itself.
  for (const char* name : {"to-file", "to-folder", "to-nothing"}) {
    // The link keeps its kind under the new name, so it was moved and not resolved. "renamed" is
    // removed in each round, leaving the name free for the next link.
    ASSERT_TRUE(platform::rename_in(folder, name, "renamed")) << name;
    ASSERT_TRUE(platform::status_in(folder, "renamed", status));
    EXPECT_EQ(status.kind, FileKind::kSymbolicLink) << name;
    ASSERT_TRUE(platform::remove_in(folder, "renamed")) << name;
  }
  // Renamed onto, a link is replaced, not what it leads to.
  make_links();
  for (const char* name : {"to-file", "to-folder", "to-nothing"}) {
    write_new(tree / "sub/new", name);
    ASSERT_TRUE(platform::rename_in(folder, "new", name)) << name;
    ASSERT_TRUE(platform::status_in(folder, name, status));
    // A regular file now stands where the link was. Had the rename gone through "to-file" instead,
    // the file in elsewhere would have changed, which is checked after the loop.
    EXPECT_EQ(status.kind, FileKind::kRegular) << name;
    EXPECT_EQ(read_in(folder, name), name);
  }
  EXPECT_EQ(contents_of(tree / "elsewhere/file"), "not to be touched");
  Held elsewhere(platform::open_folder((tree / "elsewhere").c_str()));
  EXPECT_EQ(names_in(elsewhere.folder), (std::multiset<std::string>{"file"}));
}

// The top is taken as given, a link to it too.
TEST(TreeFolder, TheTopIsFoundThroughALink) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "top").c_str()));
  ASSERT_EQ(symlink("top", (tree / "link").c_str()), 0);
  // Differs from open_folder_in, which refuses a link: here the path is the user's own choice of
  // top.
  Held top(platform::open_folder((tree / "link").c_str()));
  ASSERT_NE(top.folder, kNoFolder);
  write_new_in(top.folder, "file", "x");
  EXPECT_EQ(contents_of(tree / "top/file"), "x");
}

// A folder swapped for a link once it is held: requests in it go on in
// the folder itself, wherever it was moved, and never where the link leads.
TEST(TreeFolder, AFolderSwappedForALinkIsStillTheOneHeld) {
  Tree tree;
  // elsewhere has a "deeper" of its own, so a request that went by the path "top/sub/deeper" after
  // the swap would find a folder and succeed there. The checks at the end would then find its
  // output.
  for (const char* name :
       {"top", "top/sub", "top/sub/deeper", "elsewhere", "elsewhere/deeper"}) {
    ASSERT_TRUE(platform::make_directory((tree / name).c_str()));
  }
  Held top(platform::open_folder((tree / "top").c_str()));
  ASSERT_NE(top.folder, kNoFolder);
  Held sub(platform::open_folder_in(top.folder, "sub"));
  ASSERT_NE(sub.folder, kNoFolder);
  Held deeper(platform::open_folder_in(sub.folder, "deeper"));
  ASSERT_NE(deeper.folder, kNoFolder);

  // The folder moves away while sub and deeper hold it and the one inside it, and a link to
  // elsewhere takes its old name. From here on the path and the handles lead to different places.
  fs::rename(tree / "top/sub", tree / "moved");
  ASSERT_EQ(symlink("../elsewhere", (tree / "top/sub").c_str()), 0);

  write_new_in(sub.folder, "output", "in sub");
  write_new_in(deeper.folder, "output", "in deeper");
  ASSERT_TRUE(platform::make_folder_in(sub.folder, "made"));
  const platform::FileHandle held =
      platform::open_held_file_in(sub.folder, "held");
  EXPECT_NE(held, kNoFile);
  platform::close_file(held);
  FileStatus status;
  EXPECT_TRUE(platform::status_in(sub.folder, "output", status));
  // "deeper" came along with the move, and the other three were made after it through the handle.
  // No temporary name is left.
  EXPECT_EQ(names_in(sub.folder),
            (std::multiset<std::string>{"deeper", "held", "made", "output"}));

  EXPECT_EQ(contents_of(tree / "moved/output"), "in sub");
  EXPECT_EQ(contents_of(tree / "moved/deeper/output"), "in deeper");
  EXPECT_TRUE(fs::is_directory(tree / "moved/made"));
  Held elsewhere(platform::open_folder((tree / "elsewhere").c_str()));
  EXPECT_EQ(names_in(elsewhere.folder), (std::multiset<std::string>{"deeper"}));
  EXPECT_TRUE(fs::is_empty(tree / "elsewhere/deeper"));
  // Opened again by its name, the link is refused.
  errno = 0;
  // The handle of sub still works, but looking the name up afresh in top now meets the link.
  EXPECT_FALSE(opens_folder(platform::open_folder_in(top.folder, "sub")));
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
}
#else
// A folder held cannot be renamed or removed, so that its path leads to it
// for as long as it is held.
TEST(TreeFolder, AFolderHeldStaysInPlace) {
  Tree tree;
  ASSERT_TRUE(platform::make_directory((tree / "sub").c_str()));
  Held top(platform::open_folder(tree.base.c_str()));
  ASSERT_NE(top.folder, kNoFolder);
  {
    // The block ends the hold on sub before the rename that must succeed. top stays held
    // throughout and does not stand in the way of moving what lies in it.
    Held sub(platform::open_folder_in(top.folder, "sub"));
    ASSERT_NE(sub.folder, kNoFolder);
    std::error_code error;
    fs::rename(fs::u8path(tree / "sub"), fs::u8path(tree / "moved"), error);
    EXPECT_TRUE(error) << "the held folder was renamed";
    // The folder is still empty at this point, so being held is what must keep it from being
    // removed, not its contents. The output is therefore written after this check. Each fs call
    // sets the error code afresh, so the earlier failure does not count for this one.
    fs::remove(fs::u8path(tree / "sub"), error);
    EXPECT_TRUE(error) << "the held folder was removed";
    write_new_in(sub.folder, "output", "in sub");
    EXPECT_EQ(contents_of(tree / "sub/output"), "in sub");
  }
  // Let go, it moves again.
  std::error_code error;
  fs::rename(fs::u8path(tree / "sub"), fs::u8path(tree / "moved"), error);
  EXPECT_FALSE(error) << error.message();
}
#endif

}  // namespace
