// The text of host_and_process (platform/host.h), the same on every
// system once it has the host's name and the process's number.
#ifndef TOVARK_PLATFORM_HOST_NAME_H_
#define TOVARK_PLATFORM_HOST_NAME_H_

#include <string>

namespace platform {

// Any character of the host's name but a letter, a digit, '-' or '.'
// becomes '-'; a host without a name is "host".
inline std::string host_and_process_text(const char* host,
                                         unsigned long process) {
  std::string text;
  for (const char* c = host; *c != '\0'; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '.';
    text += plain ? *c : '-';
  }
  if (text.empty()) text = "host";
  return text + "." + std::to_string(process);
}

}  // namespace platform

#endif  // TOVARK_PLATFORM_HOST_NAME_H_
