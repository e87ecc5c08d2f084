// Archives parsed apart: libarchive runs on each archive in a process of
// its own, which only reads, under bounds of memory and processor time and,
// on Linux, a filter of the requests it may make. It streams what it reads
// back over a socket; whatever becomes of it, crash, exit or bound reached,
// is one failure of that archive, never of the run.
//
// A process of one thread forks soundly: starters are forked before any
// thread starts, and each forks the reader of each archive handed to it,
// waits for it, and tells how it ended. Only a starter stops a reader, once
// the program shuts its end of the reader's stream: the starter has not
// yet waited for it then, so its number is still its own, and the program
// never signals a process by a number it was told.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/disk_image.h"
#include "archive/reader.h"
#include "archive/reader_child.h"
#include "archive/reader_in_process.h"
#include "archive/signatures.h"
#include "platform/tree.h"
#include "program/program.h"

namespace {

ReaderBounds bounds;
// The sockets to the starters, once they run: as many as archives are
// opened at once, so that no archive waits for another's reader to start.
std::vector<int> starters;
std::atomic<unsigned> next_starter{0};
bool start_tried = false;

// A message holds whole records, each a type, a length and what it says
// (reader_child.h).

// Waits for the reader this long at least, whatever its bound of
// processor time, before it is taken for hung.
constexpr unsigned kLeastWait = 60;

// The first byte of what hands an archive over, before its path: the
// formats its reader tries.
constexpr char kAllFormats = 'A';
constexpr char kStrongFormats = 'S';

// Why a stream that breaks the records' rules ended.
constexpr const char* kGarbled = "its reader sent what cannot be read";

// A message of bytes that hands two open files over: the archive and the
// reader's end of its stream.
struct Handing {
  struct iovec part;
  struct msghdr message;
  alignas(struct cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
};

void prepare_handing(Handing& handing, void* bytes, std::size_t size) {
  handing.part = {bytes, size};
  std::memset(&handing.control, 0, sizeof handing.control);
  handing.message = {};
  handing.message.msg_iov = &handing.part;
  handing.message.msg_iovlen = 1;
  handing.message.msg_control = handing.control;
  handing.message.msg_controllen = sizeof handing.control;
}

void starter_loop(int control);

// The code pages of names libarchive converts, each way to UTF-8 kept
// open, and so loaded, to the process's end.
constexpr const char* kConverted[] = {"CP437",    "ISO-8859-1", "UTF-16LE",
                                      "UTF-16BE", "CP932",      "SHIFT_JIS",
                                      "EUC-JP",   "CP1252"};
iconv_t converters[2 * (sizeof kConverted / sizeof kConverted[0])];

// What libarchive loads on first use, loaded once before the starters
// are forked, which share it, so that no reader, whose requests are
// filtered, needs to open a file for it.
void load_what_reading_needs() {
  in_process::prepare_reading();
  std::size_t at = 0;
  for (const char* code : kConverted) {
    converters[at++] = iconv_open("UTF-8", code);
    converters[at++] = iconv_open(code, "UTF-8");
  }
}

}  // namespace

void start_archive_readers(const ReaderBounds& given, unsigned at_once,
                           const std::string& source) {
  if (start_tried) return;
  start_tried = true;
  bounds = given;
  load_what_reading_needs();
  // A disk image given as SOURCE is read by the check of it and by the
  // run, each in a reader: the library is loaded once, for all of them.
  const platform::FileHandle given_file =
      source.empty() ? platform::kNoFile
                     : platform::open_regular_for_reading(source.c_str());
  if (given_file != platform::kNoFile) {
    disk_image::load_when_marked(given_file);
    platform::close_file(given_file);
  }
  for (unsigned n = 0; n < at_once || n == 0; ++n) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      close(pair[0]);
      close(pair[1]);
      return;
    }
    if (pid == 0) {
      close(pair[0]);
      // The starters made before hold no socket of this one's.
      for (const int other : starters)
        close(other);
      starter_loop(pair[1]);
      _exit(0);
    }
    close(pair[1]);
    starters.push_back(pair[0]);
  }
}

namespace {

// How the reader ended, as its starter sends it: its wait status, or -1
// when it could not be started.
// Never waits: a stream the program has not read to its end yet holds
// no room, and the program may be waiting on another reader of this
// starter meanwhile. False when it is to be sent again once there is room.
bool send_status(int stream, int status) {
  unsigned char record[9] = {'S', 4, 0, 0, 0};
  std::memcpy(record + 5, &status, 4);
  return send(stream, record, sizeof record, MSG_NOSIGNAL | MSG_DONTWAIT) >=
             0 ||
         (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A reader running, or ended and not yet waited for: its stream, and
// whether it was stopped.
struct Running {
  int stream = -1;
  bool stopped = false;
};

// Starts the reader of the archive handed; the stream stays the starter's
// too, for it to say how the reader ended, and to stop it once the program
// shuts its end. The reader holds no other reader's stream.
void start_one(int control, int events, int archive, int stream,
               const std::string& path, ArchiveFormats formats,
               std::map<pid_t, Running>& running,
               const std::map<int, int>& telling) {
  // Loaded once here, for this reader and each after it.
  disk_image::load_when_marked(archive);
  const pid_t reader = fork();
  if (reader == 0) {
    close(control);
    close(events);
    for (const auto& [pid, other] : running)
      close(other.stream);
    for (const auto& [other, status] : telling)
      close(other);
    read_apart(archive, stream, path, formats, bounds);
  }
  close(archive);
  if (reader < 0) {
    send_status(stream, -1);
    close(stream);
    return;
  }
  running[reader].stream = stream;
}

// Says how each reader that ended did, on its stream, or keeps it in
// telling until its stream has room.
void reap(std::map<pid_t, Running>& running, std::map<int, int>& telling) {
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(-1, &status, WNOHANG);
    if (ended <= 0) return;
    const auto found = running.find(ended);
    if (found == running.end()) continue;
    if (send_status(found->second.stream, status)) {
      close(found->second.stream);
    } else {
      telling[found->second.stream] = status;
    }
    running.erase(found);
  }
}

void starter_loop(int control) {
  // The program's stops are its own to take: a reader ends when the
  // program no longer reads it.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2 && null >= 0; ++fd)
    dup2(null, fd);
  if (null > 2) close(null);
  sigset_t ended;
  sigemptyset(&ended);
  sigaddset(&ended, SIGCHLD);
  sigprocmask(SIG_BLOCK, &ended, nullptr);
  const int events = signalfd(-1, &ended, SFD_CLOEXEC | SFD_NONBLOCK);
  if (events < 0) _exit(0);
  std::map<pid_t, Running> running;
  std::vector<char> path(8192);
  std::map<int, int> telling;  // streams whose reader's end waits for room
  std::vector<struct pollfd> ready;
  for (bool open = true; open || !running.empty() || !telling.empty();) {
    // A closed control socket is left out, as poll would say its end
    // again and again.
    ready.assign({{events, POLLIN, 0}, {open ? control : -1, POLLIN, 0}});
    for (const auto& [stream, status] : telling)
      ready.push_back({stream, POLLOUT, 0});
    const std::size_t first_running = ready.size();
    for (const auto& [pid, reader] : running) {
      if (!reader.stopped) ready.push_back({reader.stream, POLLRDHUP, 0});
    }
    if (poll(ready.data(), ready.size(), -1) < 0) continue;
    // A reader whose stream the program shut is not needed further: it is
    // stopped, and said to have ended once it is waited for.
    for (auto& [pid, reader] : running) {
      for (std::size_t i = first_running; i < ready.size(); ++i) {
        if (ready[i].fd != reader.stream || ready[i].revents == 0) continue;
        kill(pid, SIGKILL);
        reader.stopped = true;
      }
    }
    for (std::size_t i = 2; i < first_running; ++i) {
      if (ready[i].revents == 0) continue;
      const auto waiting = telling.find(ready[i].fd);
      if (send_status(waiting->first, waiting->second) ||
          (ready[i].revents & (POLLERR | POLLHUP)) != 0) {
        close(waiting->first);
        telling.erase(waiting);
      }
    }
    if (ready[0].revents != 0) {
      struct signalfd_siginfo told;
      while (read(events, &told, sizeof told) > 0) {
      }
      reap(running, telling);
    }
    if (!open || ready[1].revents == 0) continue;
    Handing handing;
    prepare_handing(handing, path.data(), path.size());
    const ssize_t got = recvmsg(control, &handing.message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      open = false;  // the program has ended: its readers end as they write
      continue;
    }
    struct cmsghdr* header = CMSG_FIRSTHDR(&handing.message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS ||
        header->cmsg_len != CMSG_LEN(2 * sizeof(int))) {
      continue;
    }
    int handed[2];
    std::memcpy(handed, CMSG_DATA(header), sizeof handed);
    // The formats to try, then the path.
    const ArchiveFormats formats = path[0] == kStrongFormats
                                       ? ArchiveFormats::kStrong
                                       : ArchiveFormats::kAll;
    start_one(control, events, handed[0], handed[1],
              std::string(path.data() + 1, static_cast<std::size_t>(got) - 1),
              formats, running, telling);
  }
  _exit(0);
}

}  // namespace

struct ArchiveReader {
  int stream = -1;
  std::string path;
  // Of room bytes, never cleared: a reader of a file that is no archive
  // sends little.
  std::unique_ptr<unsigned char[]> message;
  std::size_t room = 0;
  std::size_t at = 0, size = 0;  // the records of message not yet taken
  // The member whose data is being given: its data record's bytes left,
  // and once its end came, what read_member says from then on.
  bool in_member = false;
  const unsigned char* data = nullptr;
  std::size_t data_left = 0;
  bool member_ended = false;
  std::string member_failure;  // empty for an end that was whole
  // The stream ended before the reader said all: why, in a message's
  // words, kept for every call after.
  std::string stopped;
  bool said_all = false;  // its last record came: it ends of itself
};

namespace {

std::string signal_name(int number) {
  const char* name = strsignal(number);
  std::string text = name != nullptr ? name : "unknown signal";
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Why the reader stopped, from its wait status.
std::string stopped_by(int status, bool hung) {
  if (hung) {
    return "its reader made no progress in " +
           std::to_string(bounds.seconds < kLeastWait ? kLeastWait
                                                      : bounds.seconds) +
           " s and was stopped";
  }
  if (status == -1) return "its reader could not be started";
  if (WIFSIGNALED(status)) {
    const int number = WTERMSIG(status);
    if (number == SIGXCPU || number == SIGKILL) {
      return "its reader used its " + std::to_string(bounds.seconds) +
             " s of processor time (--reader-seconds) and was stopped";
    }
    return "its reader stopped: signal " + std::to_string(number) + " (" +
           signal_name(number) + ")";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kReaderOutOfMemory) {
    return "its reader reached its " + std::to_string(bounds.memory_mib) +
           " MiB of memory (--reader-memory) and was stopped";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return "its reader stopped: exit status " +
           std::to_string(WEXITSTATUS(status));
  }
  return "its reader stopped before its end";
}

// The next message of the stream; false once it ended early, with
// reader->stopped saying why.
bool receive(ArchiveReader* reader) {
  if (!reader->stopped.empty()) return false;
  const unsigned wait =
      bounds.seconds < kLeastWait ? kLeastWait : bounds.seconds;
  bool hung = false;
  for (;;) {
    struct pollfd ready = {reader->stream, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(wait) * 1000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0 && !hung) {
      // Hung: its starter stops it as the stream is shut, and then says
      // how it ended.
      hung = true;
      shutdown(reader->stream, SHUT_WR);
      continue;
    }
    const ssize_t got =
        recv(reader->stream, reader->message.get(), reader->room, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      reader->stopped = "its reader stopped before its end";
      return false;
    }
    reader->at = 0;
    reader->size = static_cast<std::size_t>(got);
    if (reader->message[0] == 'S') {
      int status = -1;
      if (reader->size >= 9) std::memcpy(&status, reader->message.get() + 5, 4);
      reader->stopped = stopped_by(status, hung);
      return false;
    }
    return true;
  }
}

// The next record: its type, and where its length of bytes are.
bool next_record(ArchiveReader* reader, unsigned char& type,
                 const unsigned char*& bytes, std::size_t& length) {
  for (;;) {
    if (reader->at == reader->size && !receive(reader)) return false;
    if (reader->size - reader->at >= 5) break;
    reader->at = reader->size;  // a message cut short: none is
  }
  const unsigned char* record = reader->message.get() + reader->at;
  std::uint32_t size;
  std::memcpy(&size, record + 1, 4);
  if (size > reader->size - reader->at - 5) {
    reader->stopped = kGarbled;
    return false;
  }
  type = record[0];
  bytes = record + 5;
  length = size;
  reader->at += 5 + size;
  return true;
}

// Takes what a record of the reader says, field by field.
struct Fields {
  const unsigned char* at;
  const unsigned char* end;
  bool whole = true;
};

std::uint64_t take_number(Fields& fields) {
  std::uint64_t value = 0;
  if (fields.end - fields.at < 8) {
    fields.whole = false;
    return 0;
  }
  std::memcpy(&value, fields.at, 8);
  fields.at += 8;
  return value;
}

std::string take_text(Fields& fields) {
  const std::uint64_t size = take_number(fields);
  if (!fields.whole ||
      size > static_cast<std::uint64_t>(fields.end - fields.at)) {
    fields.whole = false;
    return std::string();
  }
  std::string text(reinterpret_cast<const char*>(fields.at),
                   static_cast<std::size_t>(size));
  fields.at += size;
  return text;
}

std::string unable_to_read(const ArchiveReader* reader,
                           const std::string& why) {
  return "Unable to read " + program::shown(reader->path) + ": " + why;
}

// The next record, which must be of type wanted: its fields, or false with
// failure saying why the reader says no more.
bool expect_record(ArchiveReader* reader, unsigned char wanted, Fields& fields,
                   std::string& failure) {
  unsigned char type = 0;
  const unsigned char* bytes = nullptr;
  std::size_t length = 0;
  if (!next_record(reader, type, bytes, length) || type != wanted) {
    if (reader->stopped.empty()) reader->stopped = kGarbled;
    failure = unable_to_read(reader, reader->stopped);
    return false;
  }
  fields = {bytes, bytes + length};
  return true;
}

// Passes over what is left of the member being given.
bool pass_member(ArchiveReader* reader) {
  while (reader->in_member && !reader->member_ended) {
    unsigned char type;
    const unsigned char* bytes;
    std::size_t length;
    if (!next_record(reader, type, bytes, length)) return false;
    if (type == 'E') {
      reader->member_ended = true;
    } else if (type != 'D') {
      reader->stopped = kGarbled;
      return false;
    }
  }
  reader->in_member = false;
  reader->data_left = 0;
  return true;
}

// The header the reader sends after its open or after a member's data.
MemberStep take_header(ArchiveReader* reader, Member& member,
                       std::string& failure) {
  Fields fields = {nullptr, nullptr};
  if (!pass_member(reader)) {
    failure = unable_to_read(reader, reader->stopped);
    return MemberStep::kFailed;
  }
  if (!expect_record(reader, 'H', fields, failure)) return MemberStep::kFailed;
  const MemberStep step = static_cast<MemberStep>(take_number(fields));
  failure = take_text(fields);
  if (step == MemberStep::kMember) {
    member = Member();
    member.kind = static_cast<MemberKind>(take_number(fields));
    member.stored = take_text(fields);
    member.name = take_text(fields);
    member.has_size = take_number(fields) != 0;
    member.size = take_number(fields);
    member.modified.seconds = static_cast<std::int64_t>(take_number(fields));
    member.modified.nanoseconds =
        static_cast<std::int32_t>(take_number(fields));
    member.has_time = take_number(fields) != 0;
    member.permissions = static_cast<unsigned>(take_number(fields));
    member.encrypted = take_number(fields) != 0;
    member.single = take_number(fields) != 0;
    member.folder_with_data = take_number(fields) != 0;
    member.damage_before = take_text(fields);
    reader->in_member = true;
    reader->member_ended = false;
    reader->member_failure.clear();
  }
  if (!fields.whole) {
    reader->stopped = kGarbled;
    failure = unable_to_read(reader, reader->stopped);
    return MemberStep::kFailed;
  }
  reader->said_all = step != MemberStep::kMember;
  return step;
}

// Hands the archive in file to a new reader; false, with failure set, when
// none could be started.
ArchiveOpen start_reader(ArchiveReader*& reader, int file,
                         const std::string& path, ArchiveFormats formats,
                         std::string& failure) {
  start_archive_readers(bounds, 1, "");  // for a program that did not
  reader = new ArchiveReader;
  reader->path = path;
  int pair[2];
  if (starters.empty() ||
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    failure = unable_to_read(reader, "its reader could not be started");
    return ArchiveOpen::kFailed;
  }
  reader->stream = pair[0];
  // Room for large messages, as far as the system allows it.
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &kStreamRoom, sizeof kStreamRoom);
  reader->room = stream_message_size(pair[1]);
  reader->message.reset(new unsigned char[reader->room]);
  std::string handed_text =
      (formats == ArchiveFormats::kStrong ? kStrongFormats : kAllFormats) +
      path.substr(0, 8191);
  Handing handing;
  prepare_handing(handing, &handed_text[0], handed_text.size());
  struct cmsghdr* header = CMSG_FIRSTHDR(&handing.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(2 * sizeof(int));
  const int handed[2] = {file, pair[1]};
  std::memcpy(CMSG_DATA(header), handed, sizeof handed);
  ssize_t sent;
  do {
    sent = sendmsg(starters[next_starter++ % starters.size()], &handing.message,
                   MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  close(pair[1]);
  if (sent < 0) {
    failure = unable_to_read(reader, "its reader could not be started");
    return ArchiveOpen::kFailed;
  }
  Fields fields = {nullptr, nullptr};
  if (!expect_record(reader, 'O', fields, failure)) return ArchiveOpen::kFailed;
  const ArchiveOpen opened = static_cast<ArchiveOpen>(take_number(fields));
  failure = take_text(fields);
  reader->said_all = opened != ArchiveOpen::kArchive;
  return opened;
}

}  // namespace

ArchiveOpen open_archive(ArchiveReader*& reader, platform::FileHandle file,
                         const std::string& path, std::string& failure,
                         ArchiveFormats formats) {
  // "raw" takes any file of a byte or more: an empty one is plain, and
  // needs no reader to say it.
  struct stat status;
  reader = nullptr;
  if (fstat(file, &status) != 0) {
    failure = program::unable("read", path, errno);
    return ArchiveOpen::kFailed;
  }
  if (S_ISREG(status.st_mode) && status.st_size == 0)
    return ArchiveOpen::kPlain;
  if (!file_shows_signature(file, formats)) return ArchiveOpen::kPlain;
  return start_reader(reader, file, path, formats, failure);
}

ArchiveOpen open_archive_bytes(ArchiveReader*& reader,
                               const unsigned char* bytes, std::size_t size,
                               const std::string& path, std::string& failure) {
  reader = nullptr;
  if (size == 0 || !bytes_show_signature(bytes, size, ArchiveFormats::kAll)) {
    return ArchiveOpen::kPlain;
  }
  // The reader reads them as a file: one in memory, of no name.
  const int file = memfd_create("archive", MFD_CLOEXEC);
  bool written = file >= 0;
  for (std::size_t at = 0; written && at < size;) {
    const ssize_t put = write(file, bytes + at, size - at);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) at += static_cast<std::size_t>(put);
  }
  if (!written || lseek(file, 0, SEEK_SET) != 0) {
    failure = program::unable("hand to its reader", path, errno);
    if (file >= 0) close(file);
    return ArchiveOpen::kFailed;
  }
  const ArchiveOpen opened =
      start_reader(reader, file, path, ArchiveFormats::kAll, failure);
  close(file);
  return opened;
}

void close_archive(ArchiveReader* reader) {
  if (reader == nullptr) return;
  // A reader not read to its end is not needed further: its starter stops
  // it, if it still runs, once the stream is closed.
  if (reader->stream >= 0) close(reader->stream);
  delete reader;
}

MemberStep current_member(ArchiveReader* reader, Member& member,
                          std::string& failure) {
  return take_header(reader, member, failure);
}

MemberStep next_member(ArchiveReader* reader, Member& member,
                       std::string& failure) {
  return take_header(reader, member, failure);
}

long read_member(ArchiveReader* reader, unsigned char* buffer, std::size_t size,
                 std::string& failure) {
  while (reader->data_left == 0) {
    if (!reader->in_member || reader->member_ended) {
      if (reader->member_failure.empty()) return 0;
      failure = reader->member_failure;
      return -1;
    }
    unsigned char type;
    const unsigned char* bytes;
    std::size_t length;
    if (!next_record(reader, type, bytes, length)) {
      reader->member_ended = true;
      reader->member_failure = reader->stopped;
      continue;
    }
    if (type == 'D') {
      reader->data = bytes;
      reader->data_left = length;
    } else if (type == 'E') {
      reader->member_ended = true;
      Fields fields = {bytes, bytes + length};
      reader->member_failure = take_text(fields);
    } else {
      reader->stopped = kGarbled;
      reader->member_ended = true;
      reader->member_failure = reader->stopped;
    }
  }
  const std::size_t count = size < reader->data_left ? size : reader->data_left;
  std::memcpy(buffer, reader->data, count);
  reader->data += count;
  reader->data_left -= count;
  return static_cast<long>(count);
}
