#include "archive/windows_names.h"

#include <cstring>

namespace {

// The devices that Windows finds under a name in any folder, with or
// without an extension, in any case; COM and LPT also with the
// superscript digits ¹, ² and ³.
bool device_name(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (base == device) return true;
  }
  if (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0) {
    return false;
  }
  const std::string digit = base.substr(3);
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') ||
         digit == "\xc2\xb9" || digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

}  // namespace

bool windows_holds(const std::string& name, std::string& reason) {
  for (const char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::strchr("<>:\"|?*\\", c) != nullptr) {
      reason = byte < 0x20 ? std::string("a control character")
                           : "'" + std::string(1, c) + "'";
      reason = "the member's name holds " + reason +
               ", which Windows names cannot; not written";
      return false;
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    reason =
        "the member's name ends in a dot or a blank, which Windows drops; not "
        "written";
    return false;
  }
  if (device_name(name)) {
    reason = "the member's name is a device's on Windows; not written";
    return false;
  }
  return true;
}
