// Fails every request of a conversion once, in every way a request can fail,
// and checks that the run either delivers the exact output or says that it
// did not, and never touches the old file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/expect.h"

namespace {

// Whole records with the data lengths that matter, then an incomplete one.
const std::vector<std::size_t> kLengths = {0, 1, 512, 513, 65535, 0, 2};
const std::string kIncompleteTail = "\x07\x07\x07";

std::string fixture(int version) {
  return model::old_file_of(version, kLengths) + kIncompleteTail;
}

// The requests a clean conversion of the fixture makes: for each record,
// one read per field and one for its data, then one write for its header
// and one for its data, with nothing asked for data that is not there.
struct Schedule {
  std::vector<std::size_t> records_done_before_read;  // by read, from 0
  std::vector<std::size_t> write_sizes;               // by write, from 0
};

Schedule schedule(int version) {
  Schedule s;
  const std::size_t header_reads = version == 2 ? 4 : 2;
  for (std::size_t record = 0; record < kLengths.size(); ++record) {
    const std::size_t reads = header_reads + (kLengths[record] > 0 ? 1 : 0);
    s.records_done_before_read.insert(s.records_done_before_read.end(), reads,
                                      record);
    s.write_sizes.push_back(40);
    if (kLengths[record] > 0) s.write_sizes.push_back(kLengths[record]);
  }
  // The tail's lead comes short, the read after it finds the end.
  s.records_done_before_read.insert(s.records_done_before_read.end(), 2,
                                    kLengths.size());
  return s;
}

// The size of the first `records` records in the new layout.
std::size_t converted_size(std::size_t records) {
  std::size_t bytes = 0;
  for (std::size_t r = 0; r < records; ++r)
    bytes += 40 + kLengths[r];
  return bytes;
}

class EveryRequestFailsOnce : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    version_ = GetParam();
    write_bytes(old_path_, fixture(version_));
    clean_ = model::expected_conversion(fixture(version_), version_);
    before_ = stamp_of(old_path_);
  }

  RunResult run(const std::string& fault) {
    fs::remove(new_path_);
    RunOptions options;
    options.executable = TOVARK_FAULTY_EXECUTABLE;
    options.environment = {"TOVARK_FAULT=" + fault,
                           "TOVARK_REQUEST_COUNTS=" + counts_path_};
    return run_tovark({old_path_, new_path_, std::to_string(version_)},
                      options);
  }

  std::string output() const {
    return read_bytes(new_path_);
  }

  void expect_old_file_untouched() const {
    expect_unchanged(old_path_, before_);
  }

  // A fault that the run rides out: it ends as a clean run does.
  void expect_ridden_out(const std::string& planned) {
    SCOPED_TRACE(planned);
    expect_converted(run(planned));
    EXPECT_TRUE(same_bytes(output(), clean_));
    expect_old_file_untouched();
  }

  // A fault that ends the run: it is reported, and the new file holds
  // exactly what had been written before it.
  void expect_reported(const std::string& planned, const std::string& error,
                       const std::string& kept) {
    SCOPED_TRACE(planned);
    expect_refused(run(planned), error);
    EXPECT_TRUE(same_bytes(output(), kept));
    expect_old_file_untouched();
  }

  int version_ = 0;
  TempDir dir_;
  const std::string old_path_ = dir_ / "old.INC";
  const std::string new_path_ = dir_ / "new.INC";
  const std::string counts_path_ = dir_ / "counts";
  std::string clean_;
  Stamp before_;
};

TEST_P(EveryRequestFailsOnce, CleanRunMakesExactlyTheScheduledRequests) {
  const Schedule s = schedule(version_);
  expect_converted(run("none:none:0"));
  EXPECT_TRUE(same_bytes(output(), clean_));
  EXPECT_EQ(read_bytes(counts_path_),
            "reads " + std::to_string(s.records_done_before_read.size()) +
                " writes " + std::to_string(s.write_sizes.size()) +
                " closes 2\n");
}

std::string fault(const char* kind, const char* request, std::size_t n) {
  return std::string(kind) + ":" + request + ":" + std::to_string(n);
}

TEST_P(EveryRequestFailsOnce, Reads) {
  const Schedule s = schedule(version_);
  for (std::size_t n = 1; n <= s.records_done_before_read.size(); ++n) {
    for (const char* kind : {"short", "interrupt"}) {
      expect_ridden_out(fault(kind, "read", n));
    }
    const std::string records_before =
        clean_.substr(0, converted_size(s.records_done_before_read[n - 1]));
    for (const char* kind : {"error", "nospace"}) {
      expect_reported(fault(kind, "read", n), unable_to("read", old_path_),
                      records_before);
    }
  }
}

TEST_P(EveryRequestFailsOnce, Writes) {
  const Schedule s = schedule(version_);
  std::size_t written_before = 0;
  for (std::size_t n = 1; n <= s.write_sizes.size(); ++n) {
    for (const char* kind : {"short", "interrupt"}) {
      expect_ridden_out(fault(kind, "write", n));
    }
    for (const char* kind : {"error", "nospace", "stall"}) {
      expect_reported(fault(kind, "write", n), unable_to("write", new_path_),
                      clean_.substr(0, written_before));
    }
    written_before += s.write_sizes[n - 1];
  }
}

// The new file is closed first: a failure there may be a lost write and is
// reported; a failure closing the old file loses nothing.
TEST_P(EveryRequestFailsOnce, Closes) {
  expect_reported("error:close:1", unable_to("write", new_path_), clean_);
  expect_ridden_out("error:close:2");
}

INSTANTIATE_TEST_SUITE_P(, EveryRequestFailsOnce, testing::Values(1, 2),
                         [](const auto& param_info) {
                           return "V" + std::to_string(param_info.param);
                         });

}  // namespace
