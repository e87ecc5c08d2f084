// File names as INCSCAN and INCMIGRATE write them. A name is bytes; JSON
// text is UTF-8, and a terminal acts on the control characters it is sent.
#ifndef TOVARK_CLI_NAMES_H_
#define TOVARK_CLI_NAMES_H_

#include <nlohmann/json.hpp>
#include <string>

// Adds "path" to object, readable: valid UTF-8, with U+FFFD in place of
// bytes that are not, as the json library replaces them. When that lost
// something, "path_hex" follows it with the exact bytes in lower-case
// hexadecimal, so that no two names share an object. Both go after the keys
// already there: call it first, on an object that has no path yet.
void put_path(nlohmann::ordered_json& object, const std::string& bytes);

// The exact name an object of put_path holds: from "path_hex" when it is
// there, else from "path". False, with bytes left as they were, when
// neither is a string or "path_hex" is not hexadecimal of whole bytes.
bool path_from(const nlohmann::json& object, std::string& bytes);

// The name as a text line shows it: as it is when it holds no control
// character (a byte below 0x20, or 0x7f), so that blanks, quotes and UTF-8
// look as they are; otherwise quoted for a shell, with each run of control
// characters as $'...', such as 'a'$'\n''b' for a, a line feed and b. Pasted
// into sh, that names the file.
std::string shown_name(const std::string& bytes);

#endif  // TOVARK_CLI_NAMES_H_
