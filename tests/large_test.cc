// An old file past each size at which a 32-bit offset or count would wrap
// converts completely: 2 GiB (a signed 32-bit file offset) and 4 GiB (an
// unsigned 32-bit size). A 32-bit build shows the first, every build the
// second.
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/inc_model.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

constexpr std::size_t kDataLength = 65535;
constexpr std::size_t kOldRecordSize = 24 + kDataLength;
constexpr std::size_t kNewRecordSize = 40 + kDataLength;

struct Size {
  const char* name;
  std::uint64_t limit;    // the old file is longer than this
  std::uint64_t records;  // of kOldRecordSize bytes each
};

// Names the case in test listings.
void PrintTo(const Size& size, std::ostream* out) {
  *out << size.name;
}

class LargeFile : public testing::TestWithParam<Size> {};

model::Record record(std::uint64_t index) {
  return model::patterned_record(static_cast<unsigned>(index * 22),
                                 std::string(kDataLength, '\0'));
}

TEST_P(LargeFile, ConvertsAnOldFileOver) {
  const std::uint64_t records = GetParam().records;
  ASSERT_GT(records * kOldRecordSize, GetParam().limit);
  TempDir dir;
  struct statvfs space;
  ASSERT_EQ(statvfs(dir.path().c_str(), &space), 0);
  const unsigned long long free_bytes =
      static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
  const unsigned long long needed = records * kNewRecordSize + (1ull << 30);
  if (free_bytes < needed) {
    GTEST_SKIP() << "needs " << (needed >> 20) << " MiB free in " << dir.path()
                 << ", has " << (free_bytes >> 20);
  }

  // The data are holes: only the headers take room on disk.
  const std::string old_path = dir / "old.INC";
  const int old_fd = open(old_path.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(old_fd, 0);
  for (std::uint64_t i = 0; i < records; ++i) {
    const std::string header = model::old_record(2, record(i)).substr(0, 24);
    ASSERT_EQ(pwrite(old_fd, header.data(), header.size(),
                     static_cast<off_t>(i * kOldRecordSize)),
              24);
  }
  ASSERT_EQ(ftruncate(old_fd, static_cast<off_t>(records * kOldRecordSize)), 0);
  close(old_fd);

  const std::string new_path = dir / "new.INC";
  const RunResult result = run_tovark({old_path, new_path, "2"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_EQ(fs::file_size(new_path), records * kNewRecordSize);

  // Every record, header and data, is where it belongs.
  const int new_fd = open(new_path.c_str(), O_RDONLY);
  ASSERT_GE(new_fd, 0);
  std::string got(kNewRecordSize, '\0');
  std::uint64_t wrong = 0;
  for (std::uint64_t i = 0; i < records; ++i) {
    ASSERT_EQ(read(new_fd, got.data(), got.size()),
              static_cast<ssize_t>(got.size()));
    if (got != model::new_record(2, record(i))) {
      if (wrong++ == 0) ADD_FAILURE() << "record " << i << " differs";
    }
  }
  close(new_fd);
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeFile,
                         testing::Values(Size{"2GiB", 1ull << 31, 32768},
                                         Size{"4GiB", 1ull << 32, 65600}),
                         [](const testing::TestParamInfo<Size>& size) {
                           return std::string(size.param.name);
                         });

}  // namespace
