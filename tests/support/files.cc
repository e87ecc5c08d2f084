#include "tests/support/files.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tovark-test-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

testing::AssertionResult same_bytes(const std::string& actual,
                                    const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() &&
         actual[at] == expected[at]) {
    ++at;
  }
  std::ostringstream why;
  why << "got " << actual.size() << " bytes, expected " << expected.size()
      << "; first difference at offset " << at;
  if (at < actual.size() && at < expected.size()) {
    why << " (got " << int(static_cast<unsigned char>(actual[at]))
        << ", expected " << int(static_cast<unsigned char>(expected[at]))
        << ")";
  }
  return testing::AssertionFailure() << why.str();
}

Stamp stamp_of(const std::string& path) {
  Stamp stamp{read_bytes(path), {}};
  EXPECT_EQ(stat(path.c_str(), &stamp.status), 0) << path;
  return stamp;
}

void expect_unchanged(const std::string& path, const Stamp& before) {
  const Stamp after = stamp_of(path);
  EXPECT_TRUE(same_bytes(after.bytes, before.bytes)) << path;
  EXPECT_EQ(after.status.st_size, before.status.st_size) << path;
  EXPECT_EQ(after.status.st_mtim.tv_sec, before.status.st_mtim.tv_sec) << path;
  EXPECT_EQ(after.status.st_mtim.tv_nsec, before.status.st_mtim.tv_nsec)
      << path;
  EXPECT_EQ(after.status.st_ctim.tv_sec, before.status.st_ctim.tv_sec) << path;
  EXPECT_EQ(after.status.st_ctim.tv_nsec, before.status.st_ctim.tv_nsec)
      << path;
}
