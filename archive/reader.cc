// Which files are archives by their names, where content cannot say, and
// the bounds of the readers as the command line gives them.
#include "archive/reader.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "program/program.h"

namespace {

// The strict comparison means a name that is nothing but the suffix, such as ".zip", does not
// match, and it also keeps the unsigned subtraction from wrapping for shorter texts.
bool ends_with(const std::string& text, const char* end) {
  const std::size_t size = std::strlen(end);
  return text.size() > size && text.compare(text.size() - size, size, end) == 0;
}

}  // namespace

bool archive_name(const std::string& path) {
  std::string lower;
  // Only ASCII capitals are folded, whatever the locale, so "OLD.ZIP" matches ".zip" while the
  // bytes of a UTF-8 name pass unchanged.
  for (const char c : path)
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  for (const char* suffix :
       {".zip", ".tar", ".tgz", ".7z", ".iso", ".lzh", ".lha", ".cab", ".rar",
        ".cpio", ".ar", ".gz", ".bz2", ".xz", ".zst", ".z", ".lz"}) {
    if (ends_with(lower, suffix)) return true;
  }
  return false;
}

bool read_reader_bound(const std::string& option, const std::string& text,
                       ReaderBounds& bounds, std::string& problem) {
  // Every option other than --reader-memory is taken as the one for seconds, so the caller must
  // pass only these two.
  const bool memory = option == "--reader-memory";
  const std::uint64_t least = memory ? 64 : 1;
  const std::uint64_t most = memory ? 1048576 : 604800;
  std::uint64_t value = 0;
  if (!program::read_count(text, least, most, value)) {
    problem = option + " takes " +
              (memory ? "the mebibytes of memory"
                      : "the seconds of processor "
                        "time") +
              " a reader of one archive may use, from " +
              std::to_string(least) + " to " + std::to_string(most) + ", not " +
              (text.empty() ? "an empty value" : text);
    return false;
  }
  if (memory) {
    bounds.memory_mib = value;
  } else {
    // The cast loses nothing while value is at most 604800, and only the field of the given option
    // is changed.
    bounds.seconds = static_cast<unsigned>(value);
  }
  return true;
}
