// The executable on Windows, whose own sharing modes keep a file that is
// being written from being opened again, whatever path names it.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/text-win32.h"
#include "tests/support/expect.h"

namespace {

// Another program's open handle on a file, with the sharing it allows.
struct HeldOpen {
  HeldOpen(const std::string& path, DWORD access, DWORD share)
      : handle(CreateFileW(platform::wide_from_utf8(path.c_str()).c_str(),
                           access, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << path;
  }
  ~HeldOpen() {
    CloseHandle(handle);
  }
  HANDLE handle;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

TEST(Sharing, NewFileOpenInAnotherProgramIsRefusedAndLeftAlone) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  write_bytes(dir / "new.INC", "earlier contents");
  HeldOpen other(dir / "new.INC", GENERIC_READ, kShareAll);
  const Stamp before = stamp_of(dir / "new.INC");
  expect_refused(run_tovark({dir / "old.INC", dir / "new.INC"}),
                 unable_to("open", dir / "new.INC"));
  expect_unchanged(dir / "new.INC", before);
}

TEST(Sharing, OldFileHeldWithDenyReadWriteCannotBeOpened) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  HeldOpen other(dir / "old.INC", GENERIC_READ, 0);
  expect_refused(run_tovark({dir / "old.INC", dir / "new.INC"}),
                 unable_to("open", dir / "old.INC"));
  EXPECT_FALSE(fs::exists(dir / "new.INC"));
}

TEST(Sharing, OldFileOpenForWritingWithDenyNoneConverts) {
  TempDir dir;
  write_bytes(dir / "old.INC", two_version_fixture());
  HeldOpen other(dir / "old.INC", GENERIC_WRITE, kShareAll);
  expect_converted(run_tovark({dir / "old.INC", dir / "new.INC"}));
  EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                         model::expected_conversion(two_version_fixture(), 2)));
}

// Windows names a file without regard to case and with either slash.
TEST(Sharing, SameFileUnderAnotherSpellingIsRefused) {
  TempDir dir;
  const std::string old_path = dir / "old.INC";
  write_bytes(old_path, two_version_fixture());
  std::string upper = dir / "OLD.inc";
  std::string forward = old_path;
  std::replace(forward.begin(), forward.end(), '\\', '/');
  for (const std::string& new_path : {upper, forward}) {
    const Stamp before = stamp_of(old_path);
    expect_refused(run_tovark({old_path, new_path}),
                   unable_to("open", new_path));
    expect_unchanged(old_path, before);
  }
}

TEST(Paths, NamesOutsideAsciiOpenAndAreShownAsGiven) {
  TempDir dir;
  // UTF-8 throughout: a narrow path of its own would be read in the ANSI
  // code page.
  const std::string base = dir.path().string() + "\\";
  const std::string old_path =
      base + "\xc3\x84lter-\xe6\x97\xa5\xe6\x9c\xac.INC";
  const std::string new_path = base + "neu-\xce\xb1\xce\xb2.INC";
  write_bytes(fs::u8path(old_path), two_version_fixture());
  expect_converted(run_tovark({old_path, new_path}));
  EXPECT_TRUE(same_bytes(read_bytes(fs::u8path(new_path)),
                         model::expected_conversion(two_version_fixture(), 2)));

  const std::string missing = base + "fehlt-\xe2\x82\xac.INC";
  expect_refused(run_tovark({missing, new_path}), unable_to("open", missing));
}

TEST(Conversion, NewFileIsCreatedWritable) {
  TempDir dir;
  write_bytes(dir / "old.INC", "");
  expect_converted(run_tovark({dir / "old.INC", dir / "new.INC"}));
  const DWORD attributes = GetFileAttributesW(
      platform::wide_from_utf8((dir / "new.INC").c_str()).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(fs::file_size(dir / "new.INC"), 0u);
}

}  // namespace
