#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archive/disk_image.h"
#include "archive/reader.h"
#include "archive/reader_child.h"
#include "archive/reader_filter.h"
#include "archive/reader_in_process.h"
#include "platform/sanitizers.h"

namespace {

// In a reader, which ends by _exit or by libarchive's own exit().
bool reading_apart = false;

// The records being gathered into the next message, of room bytes at the
// most; its bytes past size are never cleared, so a reader of a file that
// is no archive touches little memory.
struct Out {
  int stream = -1;
  std::unique_ptr<unsigned char[]> message;
  std::size_t size = 0, room = 0;
};

void send_message(Out& out) {
  if (out.size == 0) return;
  for (;;) {
    if (write(out.stream, out.message.get(), out.size) >= 0) break;
    if (errno != EINTR) _exit(0);  // the program no longer reads
  }
  out.size = 0;
}

void put_number(std::vector<unsigned char>& into, std::uint64_t value) {
  unsigned char bytes[8];
  std::memcpy(bytes, &value, 8);
  into.insert(into.end(), bytes, bytes + 8);
}

void put_text(std::vector<unsigned char>& into, const std::string& text) {
  put_number(into, text.size());
  into.insert(into.end(), text.begin(), text.end());
}

// A record of type saying fields; one too long for a message is cut to
// what fits, which the program takes as what cannot be read.
void put_record(Out& out, unsigned char type,
                const std::vector<unsigned char>& fields) {
  std::size_t size = fields.size();
  if (size > out.room - 5) size = out.room - 5;
  if (out.size + 5 + size > out.room) send_message(out);
  unsigned char* record = out.message.get() + out.size;
  record[0] = type;
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  std::memcpy(record + 1, &length, 4);
  if (size != 0) std::memcpy(record + 5, fields.data(), size);
  out.size += 5 + size;
}

void put_header(Out& out, MemberStep step, const Member& member,
                const std::string& failure) {
  std::vector<unsigned char> fields;
  put_number(fields, static_cast<std::uint64_t>(step));
  put_text(fields, failure);
  if (step == MemberStep::kMember) {
    put_number(fields, static_cast<std::uint64_t>(member.kind));
    put_text(fields, member.stored);
    put_text(fields, member.name);
    put_number(fields, member.has_size);
    put_number(fields, member.size);
    put_number(fields, static_cast<std::uint64_t>(member.modified.seconds));
    put_number(fields, static_cast<std::uint64_t>(member.modified.nanoseconds));
    put_number(fields, member.has_time);
    put_number(fields, member.permissions);
    put_number(fields, member.encrypted);
    put_number(fields, member.single);
    put_number(fields, member.folder_with_data);
    put_text(fields, member.damage_before);
  }
  put_record(out, 'H', fields);
}

// Reads the member's data into records, straight into the message.
void put_data(Out& out, in_process::ArchiveReader* reader) {
  std::string failure;
  for (;;) {
    if (out.room - out.size < 5 + 4096) send_message(out);
    unsigned char* record = out.message.get() + out.size;
    const long got = in_process::read_member(reader, record + 5,
                                             out.room - out.size - 5, failure);
    if (got <= 0) {
      std::vector<unsigned char> fields;
      put_text(fields, got < 0 ? failure : std::string());
      put_record(out, 'E', fields);
      return;
    }
    record[0] = 'D';
    const std::uint32_t length = static_cast<std::uint32_t>(got);
    std::memcpy(record + 1, &length, 4);
    out.size += 5 + static_cast<std::size_t>(got);
  }
}

void out_of_memory() {
  _exit(kReaderOutOfMemory);
}

void set_bounds(std::uint64_t memory_mib, unsigned seconds) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);  // a reader's crash leaves no core
#ifndef TOVARK_READER_FAULTS
  setrlimit(RLIMIT_FSIZE, &none);  // and it writes no file
#endif
  struct rlimit time = {seconds, seconds + 1};
  setrlimit(RLIMIT_CPU, &time);
#ifndef TOVARK_SANITIZED
  // A sanitizer's shadow memory is address space of its own.
  const rlim_t bytes = static_cast<rlim_t>(memory_mib) << 20;
  struct rlimit memory = {bytes, bytes};
  setrlimit(RLIMIT_AS, &memory);
#else
  (void)memory_mib;
#endif
  std::set_new_handler(out_of_memory);
}

// For the tests, in their builds alone: TOVARK_READER_FAULT=KIND:NAME
// makes the reader of the archive whose path ends in NAME fail as KIND
// says, after its first member. One definition for both builds, so that
// their coverage is of the same lines.
void fault(const std::string& path, Out& out) {
#ifdef TOVARK_READER_FAULTS
  const char* asked = std::getenv("TOVARK_READER_FAULT");
  if (asked == nullptr) return;
  const std::string wanted = asked;
  const std::size_t colon = wanted.find(':');
  if (colon == std::string::npos) return;
  const std::string kind = wanted.substr(0, colon);
  const std::string name = wanted.substr(colon + 1);
  if (path.size() < name.size() ||
      path.compare(path.size() - name.size(), name.size(), name) != 0) {
    return;
  }
  if (kind.compare(0, 6, "claim-") == 0) {
    // A reader taken over, which claims another process's number as its
    // own, and reads on.
    std::vector<unsigned char> number(4);
    const std::int32_t claimed = std::atoi(kind.c_str() + 6);
    std::memcpy(number.data(), &claimed, 4);
    put_record(out, 'P', number);
    send_message(out);
  } else if (kind == "crash") {
    raise(SIGSEGV);
  } else if (kind == "abort") {
    std::abort();
  } else if (kind == "exit") {
    std::exit(1);
  } else if (kind == "allocate") {
    for (;;) {
      char* more = new char[1 << 20];
      std::memset(more, 1, 1 << 20);
    }
  } else if (kind == "loop") {
    for (volatile unsigned long n = 0;; n = n + 1) {
    }
  }
#else
  (void)path;
  (void)out;
#endif
}

}  // namespace

#ifdef TOVARK_SANITIZED
// A reader that exits as libarchive makes it exit is ended by its exit
// status, not by a leak check of what it held.
extern "C" int __lsan_is_turned_off() {
  return reading_apart ? 1 : 0;
}
#endif

void read_apart(int file, int stream, const std::string& path,
                ArchiveFormats formats, const ReaderBounds& bounds) {
  reading_apart = true;
  // A crash ends the reader by its signal, which the program tells, even
  // where a sanitizer would have caught it.
  for (const int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    signal(number, SIG_DFL);
  set_bounds(bounds.memory_mib, bounds.seconds);
  Out out;
  out.stream = stream;
  out.room = stream_message_size(stream);
  out.message.reset(new unsigned char[out.room]);
  disk_image::prepare_image(file, path, bounds.image_zone);
  // A test build's reader takes no filter, for its faults to leave their
  // mark.
#ifndef TOVARK_READER_FAULTS
  filter_reader_requests();
#endif
  in_process::ArchiveReader* reader = nullptr;
  std::string failure;
  const ArchiveOpen opened =
      in_process::open_archive(reader, file, path, failure, formats);
  {
    std::vector<unsigned char> fields;
    put_number(fields, static_cast<std::uint64_t>(opened));
    put_text(fields, failure);
    put_record(out, 'O', fields);
  }
  if (opened == ArchiveOpen::kArchive) {
    Member member;
    MemberStep step = in_process::current_member(reader, member, failure);
    for (bool first = true;; first = false) {
      put_header(out, step, member, step == MemberStep::kMember ? "" : failure);
      if (step != MemberStep::kMember) break;
      put_data(out, reader);
      if (first) {
        send_message(out);
        fault(path, out);
      }
      step = in_process::next_member(reader, member, failure);
    }
  }
  send_message(out);
  _exit(0);
}

std::size_t stream_message_size(int stream) {
  int room = 0;
  socklen_t size = sizeof room;
  if (getsockopt(stream, SOL_SOCKET, SO_SNDBUF, &room, &size) != 0 ||
      room < 4 * static_cast<int>(kLeastMessage)) {
    return kLeastMessage;
  }
  const std::size_t quarter = static_cast<std::size_t>(room) / 4;
  return quarter < kMostMessage ? quarter : kMostMessage;
}
