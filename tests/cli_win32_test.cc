// The executable on Windows, whose own sharing modes keep a file that is
// being written from being opened again, whatever path names it.
#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>

#include "platform/text-win32.h"
#include "tests/support/expect.h"
#include "tests/support/incscan.h"

namespace {

// Another program's open handle on a file, with the sharing it allows.
struct HeldOpen {
  HeldOpen(const std::string& path, DWORD access, DWORD share)
      : handle(CreateFileW(platform::wide_from_wtf8(path.c_str()).c_str(),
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

// Whether the file system takes names with UTF-16 surrogates that lack
// their pair, as NTFS does; Wine's does not.
bool takes_unpaired_surrogates(const std::wstring& directory) {
  const std::wstring probe = directory + L"probe-" + wchar_t{0xd800};
  const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  DeleteFileW(probe.c_str());
  return true;
}

// A name with an unpaired surrogate is used as itself, never as the name
// with U+FFFD in its place, which here is another file that must not be
// read or emptied; only a message shows U+FFFD.
TEST(Paths, NamesWithUnpairedSurrogatesAreNotTakenForOthers) {
  TempDir dir;
  const std::wstring base = dir.path().wstring() + L"\\";
  const std::wstring old_name = base + L"old-" + wchar_t{0xd800} + L".INC";
  const std::wstring new_name = base + L"new-" + wchar_t{0xdfff} + L".INC";
  const std::wstring old_lookalike = base + L"old-\ufffd.INC";
  const std::wstring new_lookalike = base + L"new-\ufffd.INC";
  const std::string old_bytes = model::old_file_of(1, {3, 4});
  write_bytes(old_lookalike, old_bytes);
  write_bytes(new_lookalike, "earlier contents");
  const std::string old_path = platform::wtf8_from_wide(old_name.c_str());
  const std::string new_path = platform::wtf8_from_wide(new_name.c_str());
  const std::string shown = platform::wtf8_from_wide(base.c_str());

  if (takes_unpaired_surrogates(base)) {
    write_bytes(old_name, two_version_fixture());
    expect_converted(run_tovark({old_path, new_path}));
    EXPECT_TRUE(
        same_bytes(read_bytes(new_name),
                   model::expected_conversion(two_version_fixture(), 2)));
  } else {
    expect_refused(run_tovark({old_path, dir / "new.INC"}),
                   unable_to("open", shown + "old-\xef\xbf\xbd.INC"));
    EXPECT_FALSE(fs::exists(dir / "new.INC"));
    expect_refused(
        run_tovark({platform::wtf8_from_wide(old_lookalike.c_str()), new_path}),
        unable_to("open", shown + "new-\xef\xbf\xbd.INC"));
  }
  EXPECT_EQ(read_bytes(old_lookalike), old_bytes);
  EXPECT_EQ(read_bytes(new_lookalike), "earlier contents");

  // INCSCAN's messages show such a name the same way.
  const std::wstring absent = base + L"absent-" + wchar_t{0xdbff} + L".INC";
  const RunResult scanned =
      run_incscan({platform::wtf8_from_wide(absent.c_str())});
  EXPECT_EQ(scanned.err, "INCSCAN: Unable to open " + shown +
                             "absent-\xef\xbf\xbd.INC" TOVARK_EOL);
  EXPECT_EQ(scanned.exit_status, 2);
}

// A pipe server that hands over `bytes` to its one client and ends as such
// servers do: flushing, then disconnecting and closing, or closing alone.
struct PipeServer {
  PipeServer(const std::string& path, const std::string& bytes,
             bool disconnects)
      : name(platform::wide_from_wtf8(path.c_str())),
        pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                              PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                              nullptr)) {
    EXPECT_NE(pipe, INVALID_HANDLE_VALUE) << path;
    server = std::thread([this, bytes, disconnects] {
      DWORD written = 0;
      if ((ConnectNamedPipe(pipe, nullptr) ||
           GetLastError() == ERROR_PIPE_CONNECTED) &&
          WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()),
                    &written, nullptr) &&
          FlushFileBuffers(pipe) && disconnects) {
        DisconnectNamedPipe(pipe);
      }
      CloseHandle(pipe);
    });
  }
  ~PipeServer() {
    // Connects and goes, for a server still waiting for a client that
    // never came.
    const HANDLE client = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    server.join();
  }
  std::wstring name;
  HANDLE pipe;
  std::thread server;
};

TEST(OldFile, NamedPipeEndsWhenItsServerDisconnectsOrClosesIt) {
  const std::string old_bytes =
      model::old_file_of(2, {0, 9, 700, 65535}) + "\x01\x02";
  for (bool disconnects : {true, false}) {
    SCOPED_TRACE(disconnects ? "disconnects" : "closes");
    TempDir dir;
    const std::string path = "\\\\.\\pipe\\" + dir.path().filename().string();
    PipeServer server(path, old_bytes, disconnects);
    expect_converted(run_tovark({path, dir / "new.INC"}));
    EXPECT_TRUE(same_bytes(read_bytes(dir / "new.INC"),
                           model::expected_conversion(old_bytes, 2)));
  }
}

TEST(Conversion, NewFileIsCreatedWritable) {
  TempDir dir;
  write_bytes(dir / "old.INC", "");
  expect_converted(run_tovark({dir / "old.INC", dir / "new.INC"}));
  const DWORD attributes = GetFileAttributesW(
      platform::wide_from_wtf8((dir / "new.INC").c_str()).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(fs::file_size(dir / "new.INC"), 0u);
}

}  // namespace
