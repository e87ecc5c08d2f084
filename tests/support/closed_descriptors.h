// Runs started without some of the standard descriptors, as a careless
// caller starts them (`PROGRAM <&- >&- 2>&-`). POSIX only.
#ifndef TOVARK_TESTS_SUPPORT_CLOSED_DESCRIPTORS_H_
#define TOVARK_TESTS_SUPPORT_CLOSED_DESCRIPTORS_H_

#include <algorithm>
#include <string>
#include <vector>

// Every way of starting with some of descriptors 0, 1 and 2 closed. A file
// the program opens would take the lowest closed number, where standard
// output and error write.
inline const std::vector<std::vector<int>> kClosedSets = {
    {0}, {1}, {2}, {0, 1}, {0, 2}, {1, 2}, {0, 1, 2}};

inline bool contains(const std::vector<int>& fds, int fd) {
  return std::find(fds.begin(), fds.end(), fd) != fds.end();
}

// "closed: 0 2", for a test's trace.
inline std::string described(const std::vector<int>& closed) {
  std::string text = "closed:";
  for (int fd : closed)
    text += " " + std::to_string(fd);
  return text;
}

#endif  // TOVARK_TESTS_SUPPORT_CLOSED_DESCRIPTORS_H_
