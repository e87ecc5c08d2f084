/*
 * Turns a member's stored name into a relative path that stays below a folder, or refuses it with
 * a reason. member_relative picks the name and hands it to member_path, which checks it, rebuilds
 * it from its parts and checks the result again. Names are also converted between code page 437
 * and UTF-8 through one table, indexed one way and searched the other.
 */
#include "archive/member_name.h"

#include <cstring>

#include "archive/windows_names.h"

namespace {

bool drive_letter(const std::string& part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') ||
          (part[0] >= 'a' && part[0] <= 'z'));
}

// Text that is nothing but the end does not count, so cutting the end off leaves no empty name:
// ".gz" becomes ".gz.out".
bool ends_with(const std::string& text, const char* end) {
  const std::size_t size = std::strlen(end);
  return text.size() > size && text.compare(text.size() - size, size, end) == 0;
}

// Code page 437, the DOS one, from 0x80 on.
const unsigned short kCodePage437[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea,
    0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6,
    0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6, 0x00dc,
    0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa,
    0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc,
    0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b,
    0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518,
    0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x03b1, 0x00df, 0x0393,
    0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4,
    0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2,
    0x25a0, 0x00a0,
};

bool valid_utf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // 0 marks a byte that can begin no character: a continuation byte, 0xc0 or 0xc1, which could
    // only give overlong ASCII, or 0xf5 and up, beyond U+10FFFF.
    std::size_t length = lead < 0x80   ? 1
                         : lead < 0xc2 ? 0
                         : lead < 0xe0 ? 2
                         : lead < 0xf0 ? 3
                         : lead < 0xf5 ? 4
                                       : 0;
    if (length == 0 || at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xc0) != 0x80) {
        return false;
      }
    }
    // After a last ASCII byte this reads index size(), which std::string defines as a NUL; the
    // tests below concern multi-byte leads alone.
    const unsigned char second = static_cast<unsigned char>(text[at + 1]);
    // These limits refuse overlong forms (0xe0, 0xf0), surrogates (0xed) and points above U+10FFFF
    // (0xf4): ed a0 80 would be U+D800.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
        (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f)) {
      return false;
    }
    at += length;
  }
  return true;
}

// Folders part at '/'. A '\\' is a character of a name here, but DOS and
// Windows part at it: a name that would climb out there is refused too.
bool climbs_out(const std::string& name, std::string& reason) {
  if (name[0] == '/' || name[0] == '\\') {
    reason = "the member's name is absolute; not written";
    return true;
  }
  // Running to at == size() also looks at the empty part after a last separator; at then becomes
  // size() + 1 and the loop ends. "d\..\x" splits into "d", ".." and "x" and is refused at the
  // second.
  for (std::size_t at = 0, end; at <= name.size(); at = end + 1) {
    end = name.find_first_of("/\\", at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (at == 0 && drive_letter(part)) {
      reason = "the member's name begins with a drive letter; not written";
      return true;
    }
    if (part == "..") {
      reason = "the member's name climbs out with '..'; not written";
      return true;
    }
  }
  return false;
}

}  // namespace

// The length of a character comes from its lead byte alone, so utf8 should be valid UTF-8 already.
// On false, bytes keeps what was converted up to there.
bool code_page_437_bytes(const std::string& utf8, std::string& bytes) {
  bytes.clear();
  for (std::size_t at = 0; at < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[at]);
    if (lead < 0x80) {
      bytes += static_cast<char>(lead);
      ++at;
      continue;
    }
    const std::size_t length = lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (at + length > utf8.size()) return false;
    // The shift leaves the lead's own bits: 5, 4 or 3 for lengths 2, 3 and 4. For c3 a9 that is 3,
    // then 3 << 6 | 0x29 = 0xe9, found at index 2, so the byte is 0x82.
    unsigned point = lead & (0x3f >> (length - 1));
    for (std::size_t i = 1; i < length; ++i)
      point = (point << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3f);
    at += length;
    std::size_t index = 0;
    while (index < 128 && kCodePage437[index] != point)
      ++index;
    if (index == 128) return false;
    bytes += static_cast<char>(0x80 + index);
  }
  return true;
}

bool is_utf8_name(const std::string& text) {
  return valid_utf8(text);
}

std::string name_from_dos(const std::string& stored) {
  if (valid_utf8(stored)) return stored;
  return name_from_code_page_437(stored);
}

std::string name_from_code_page_437(const std::string& stored) {
  std::string name;
  for (const char c : stored) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      name += c;
      continue;
    }
    const unsigned point = kCodePage437[byte - 0x80];
    // The table's points all lie below 0x10000, so three bytes suffice. Byte 0xe0 gives 0x03b1,
    // written ce b1; 0xb0 gives 0x2591, written e2 96 91.
    if (point < 0x800) {
      name += static_cast<char>(0xc0 | (point >> 6));
    } else {
      name += static_cast<char>(0xe0 | (point >> 12));
      name += static_cast<char>(0x80 | ((point >> 6) & 0x3f));
    }
    name += static_cast<char>(0x80 | (point & 0x3f));
  }
  return name;
}

bool member_path(const std::string& stored, std::string& relative,
                 std::string& reason) {
  relative.clear();
  if (stored.empty()) {
    reason = "the member has no name";
    return false;
  }
  // A NUL would end the name where the system reads it, and the file
  // written would be another than the one named. A name read from a zip's
  // local header may hold one.
  if (stored.find('\0') != std::string::npos) {
    reason = "the member's name holds a NUL byte; not written";
    return false;
  }
  // The stored name is checked first because the loop below drops the empty part before a leading
  // '/', which would turn "/etc/passwd" into "etc/passwd".
  if (climbs_out(stored, reason)) return false;
  for (std::size_t at = 0, end; at <= stored.size(); at = end + 1) {
    end = stored.find('/', at);
    if (end == std::string::npos) end = stored.size();
    const std::string part = stored.substr(at, end - at);
    if (part.empty() || part == ".") continue;
#ifdef _WIN32
    if (!windows_holds(part, reason)) {
      relative.clear();
      return false;
    }
#endif
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  if (relative.empty()) {
    reason = "the member's name names no file";
    return false;
  }
  // With its "." and empty parts dropped, "./\\x" and "./C:x" would begin
  // as an absolute name and a drive's do.
  if (climbs_out(relative, reason)) {
    relative.clear();
    return false;
  }
  return true;
}

std::string single_member_name(const std::string& archive_name) {
  // One suffix is cut, in a spelling listed here: "a.tar.gz" gives "a.tar", but "a.Gz" gives
  // "a.Gz.out".
  for (const char* suffix : {".gz", ".bz2", ".xz", ".zst", ".Z", ".lz", ".lzma",
                             ".GZ", ".BZ2", ".XZ", ".ZST", ".z"}) {
    if (ends_with(archive_name, suffix)) {
      return archive_name.substr(0, archive_name.size() - std::strlen(suffix));
    }
  }
  return archive_name + ".out";
}

bool member_relative(const std::string& name, bool single,
                     const std::string& archive_name, std::string& inner,
                     std::string& reason) {
  const std::string given = single ? single_member_name(archive_name) : name;
  if (member_path(given, inner, reason)) return true;
  // member_path leaves inner empty on refusal, and messages need the name.
  inner = given;
  return false;
}
