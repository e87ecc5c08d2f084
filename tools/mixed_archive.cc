/*
 * Builds one archive file at a time in memory and touches no disk. mixed_file seeds a generator
 * from the file's number, draws the kind, makes the bytes to suit it, and takes folder and name
 * from the number without drawing. migrated_bytes then goes by the stored kind, not by inspecting
 * the bytes, so the two must stay in step.
 */
#include "tools/mixed_archive.h"

#include <vector>

#include "model/inc_model.h"
#include "tools/random.h"

namespace {

const char* const kFolders[] = {
    "",       "v1",    "two words",         "deep/er/still",
    "q'uote", "-dash", "\xc3\xbcn\xc3\xaf", "deep/er"};
const char* const kNames[] = {"file.INC",  "a b.INC",         "it's.INC",
                              "$HOME.INC", "semi;colon&.INC", "(round)",
                              "-n.INC",    "trailing .INC"};
const char* const kAnyByteNames[] = {"line\nfeed.INC", "back\\slash.INC",
                                     "tab\tin.INC", "bad \xff\xfe utf8.INC",
                                     "\"quoted\"*"};

// Old records with data lengths spread to about mean_size bytes in all,
// some of them long.
std::string old_file(int version, std::size_t mean_size, std::uint64_t& state) {
  std::vector<std::size_t> lengths;
  // Evenly spread over 0 to twice the mean, so a mean of 1000 gives targets of 0 to 2000,
  // averaging 1000. The last record may overshoot the target.
  const std::size_t target = static_cast<std::size_t>(
      next_random(state) % (2 * static_cast<std::uint64_t>(mean_size) + 1));
  std::size_t size = 0;
  while (size < target) {
    std::size_t length = static_cast<std::size_t>(next_random(state) % 513);
    if (next_random(state) % 97 == 0) length = 65535;
    lengths.push_back(length);
    size += length + (version == 1 ? 6 : 24);
  }
  // A target of 0 leaves the loop unentered; one short record keeps the file from being empty,
  // which is a kind of its own.
  if (lengths.empty()) lengths.push_back(3);
  return model::old_file_of(version, lengths);
}

}  // namespace

MixedFile mixed_file(std::uint64_t n, std::size_t mean_size,
                     bool names_of_any_bytes) {
  // Seeding from n alone lets any file be made without those before it.
  std::uint64_t state = n * 7919 + 1;
  MixedFile file;
  // Mostly old files, as in a real archive, and a few of every other kind.
  const unsigned pick = static_cast<unsigned>(next_random(state) % 20);
  // Of 20 draws, 0 to 7 give version 1, 8 to 14 version 2, and 15 to 19 one each of the rest.
  file.kind = pick < 8    ? MixedFile::kVersion1
              : pick < 15 ? MixedFile::kVersion2
              : pick < 16 ? MixedFile::kCurrent
              : pick < 17 ? MixedFile::kEmpty
              : pick < 18 ? MixedFile::kCut
              : pick < 19 ? MixedFile::kNoLayout
                          : MixedFile::kAmbiguous;
  switch (file.kind) {
    case MixedFile::kVersion1:
      file.bytes = old_file(1, mean_size, state);
      break;
    case MixedFile::kVersion2:
      file.bytes = old_file(2, mean_size, state);
      break;
    case MixedFile::kCurrent:
      file.bytes = model::expected_conversion(old_file(2, mean_size, state), 2);
      break;
    case MixedFile::kEmpty:
      break;
    case MixedFile::kCut: {
      file.bytes = old_file(2, mean_size, state);
      // Whole records come first, then 50 bytes of a record that has 100 data bytes, so the end
      // falls inside it.
      file.bytes += model::old_file_of(2, {100}).substr(0, 50);
      break;
    }
    case MixedFile::kNoLayout:
      // From 7 to 5006 bytes, whatever mean_size is.
      file.bytes.resize(static_cast<std::size_t>(next_random(state) % 5000) +
                        7);
      for (char& byte : file.bytes)
        byte = static_cast<char>(next_random(state));
      break;
    case MixedFile::kAmbiguous:
      file.bytes = model::fits_both_old_layouts(
          std::string(static_cast<std::size_t>(n % 40), 'a'));
      break;
  }
  // For example, n = 13 takes folder 5 and name 1, giving "-dash/13 a b.INC".
  const std::string folder = kFolders[n % 8];
  std::string name = kNames[(n / 8) % 8];
  if (names_of_any_bytes && n % 5 == 0) name = kAnyByteNames[(n / 5) % 5];
  // Folder and name pairs come round again after 64 files; the number keeps paths distinct.
  name = std::to_string(n) + " " + name;
  file.relative = folder.empty() ? name : folder + "/" + name;
  return file;
}

bool migrated_bytes(const MixedFile& file, std::string& bytes) {
  switch (file.kind) {
    case MixedFile::kVersion1:
      bytes = model::expected_conversion(file.bytes, 1);
      return true;
    case MixedFile::kVersion2:
      bytes = model::expected_conversion(file.bytes, 2);
      return true;
    case MixedFile::kCurrent:
    case MixedFile::kEmpty:
      bytes = file.bytes;
      return true;
    // No output is due for these, and the caller's bytes stay untouched.
    case MixedFile::kCut:
    case MixedFile::kNoLayout:
    case MixedFile::kAmbiguous:
      break;
  }
  return false;
}
