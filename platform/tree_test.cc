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
constexpr std::int32_t kTimePrecision = 1;
#endif

// Paths as the program gives them: UTF-8 (WTF-8 on Windows), "/" between
// names, which Windows takes too.
struct Tree {
  TempDir dir;
  const std::string base = dir.path().u8string();
  std::string operator/(const std::string& name) const {
    return base + "/" + name;
  }
};

std::string contents_of(const std::string& path) {
  return read_bytes(fs::u8path(path));
}

void write_new(const std::string& path, const std::string& bytes) {
  const platform::FileHandle file = platform::create_new_file(path.c_str());
  ASSERT_NE(file, kNoFile) << path;
  ASSERT_EQ(platform::write_file(file, bytes.data(),
                                 static_cast<unsigned>(bytes.size())),
            static_cast<long>(bytes.size()));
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
  ASSERT_TRUE(platform::copy_permissions_and_time(file, source));
  ASSERT_TRUE(platform::sync_file(file));
  ASSERT_TRUE(platform::close_file(file));
}

FileStatus source_with(unsigned permissions, FileTime modified) {
  FileStatus source;
  source.kind = FileKind::kRegular;
  source.permissions = permissions;
  source.modified = modified;
  return source;
}

FileStatus status_of(const std::string& path) {
  FileStatus status;
  EXPECT_TRUE(platform::status_of_path(path.c_str(), status)) << path;
  return status;
}

// Whether the request, which returns whether it succeeded, failed with
// errno set to expected.
template <typename Request>
testing::AssertionResult fails_with(int expected, Request request) {
  errno = 0;
  const bool succeeded = request();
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

bool opens(platform::FileHandle file) {
  if (file == kNoFile) return false;
  platform::close_file(file);
  return true;
}

std::string read_all(platform::FileHandle file) {
  std::string bytes;
  char buffer[7];
  long count;
  while ((count = platform::read_file(file, buffer, sizeof buffer)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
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
  const FileStatus again = status_of(tree / "folder/../file");
  const FileStatus other = status_of(tree / "other");
  EXPECT_EQ(again.device, file.device);
  EXPECT_EQ(again.file_number, file.file_number);
  EXPECT_FALSE(other.device == file.device &&
               other.file_number == file.file_number);

  const platform::FileHandle open =
      platform::open_regular_for_reading((tree / "file").c_str());
  ASSERT_NE(open, kNoFile);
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
    kept.nanoseconds -= kept.nanoseconds % kTimePrecision;
    EXPECT_EQ(status.modified, kept);
    EXPECT_EQ(contents_of(path), "abc");
  }
}

// Whether a time past a 32-bit time_t's range can be given to a file.
#ifdef _WIN32
constexpr bool kTimesPast2038 = true;
#else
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
    const std::string output = tree / ("output" + std::to_string(number++));
    SCOPED_TRACE(source);
    write_new(source, "abc");
    const platform::FileHandle file = open_for_writing(source);
    ASSERT_NE(file, kNoFile);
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
  std::vector<Case> cases = {{{0, 1000000000}, EINVAL}, {{0, -1}, EINVAL}};
#ifdef _WIN32
  // FILETIME's first tick is 1601-01-01; the last that Windows sets is
  // 2^63 - 1 ticks later, in 30828.
  cases.push_back({{-11644473601, 999999999}, EOVERFLOW});
  cases.push_back({{922337203685 - 11644473600, 477580800}, EOVERFLOW});
  cases.push_back({{INT64_MIN, 0}, EOVERFLOW});
  cases.push_back({{INT64_MAX, 0}, EOVERFLOW});
#else
  if (!kTimesPast2038) {
    cases.push_back({{2147483648, 0}, EOVERFLOW});
    cases.push_back({{-2147483649, 0}, EOVERFLOW});
  }
#endif
  Tree tree;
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
  const FileStatus second = source_with(0644, {1500000000, 500000100});
  ASSERT_TRUE(platform::copy_permissions_and_time(file, first));
  EXPECT_TRUE(platform::time_kept(file, first));
  EXPECT_TRUE(
      fails_with(EOVERFLOW, [&] { return platform::time_kept(file, second); }));
  ASSERT_TRUE(platform::copy_permissions_and_time(file, second));
  EXPECT_TRUE(platform::time_kept(file, second));
  EXPECT_TRUE(
      fails_with(EOVERFLOW, [&] { return platform::time_kept(file, first); }));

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
  for (const std::string& name : names)
    write_new(tree / name, name);
  ASSERT_TRUE(platform::make_directory((tree / "folder").c_str()));
  write_new(tree / "folder/below", "not listed above");

  platform::Listing* listing = platform::open_listing(tree.base.c_str());
  ASSERT_NE(listing, nullptr);
  std::multiset<std::string> listed;
  std::string name;
  platform::ListStep step;
  while ((step = platform::next_name(listing, name)) ==
         platform::ListStep::kName) {
    listed.insert(name);
  }
  platform::close_listing(listing);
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
  EXPECT_EQ(platform::next_name(listing, name), platform::ListStep::kEnd);
  platform::close_listing(listing);

  write_new(tree / "file", "x");
  for (const auto& [path, error] : {std::pair{tree / "missing", ENOENT},
                                    std::pair{tree / "file", ENOTDIR}}) {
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
  for (const char* name : {"file", "folder"}) {
    EXPECT_TRUE(fails_with(EEXIST, [&] {
      return opens(platform::create_new_file((tree / name).c_str()));
    })) << name;
  }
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
    EXPECT_EQ((status.permissions & 0222) != 0,
              (c.new_permissions & 0222) != 0);
    FileStatus gone;
    EXPECT_FALSE(platform::status_of_path((tree / "final.tmp").c_str(), gone));
  }
}

TEST(TreeRenameReplacing, AMissingSourceLeavesTheTargetAsItWas) {
  Tree tree;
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
    EXPECT_TRUE(fails_with(EWOULDBLOCK, [&] {
      return opens(platform::open_held_file(path.c_str()));
    }));
    ASSERT_TRUE(platform::close_file(first));
    EXPECT_TRUE(opens(platform::open_held_file(path.c_str())));
  }
  EXPECT_EQ(contents_of(tree / "left by a run"), "earlier run");
}

TEST(TreeFolderWithin, FindsTheFolderAmongThePathsParents) {
  Tree tree;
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
  std::future<platform::FileHandle> opened = std::async(
      std::launch::async,
      [&] { return platform::open_regular_for_reading(fifo.c_str()); });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // A writer lets the waiting open go, so that the test can end.
    const int writer = open(fifo.c_str(), O_RDWR);
    ADD_FAILURE() << "the open waited for a writer";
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
  ASSERT_EQ(symlink("../target/sub", (tree / "sibling/link").c_str()), 0);
  const FileStatus target = status_of(tree / "target");
  const FileStatus sibling = status_of(tree / "sibling");
  EXPECT_TRUE(platform::folder_within((tree / "sibling/link").c_str(),
                                      target.device, target.file_number));
  EXPECT_FALSE(platform::folder_within((tree / "sibling/link").c_str(),
                                       sibling.device, sibling.file_number));
}
#endif

}  // namespace
