/*
 * Picks two counters out of the name and number pairs in a process's /proc entry.
 */
#include "tools/process_stats.h"

#include <cstdio>
#include <string>

RequestCounts request_counts(pid_t pid) {
  RequestCounts counts;
  const std::string path = "/proc/" + std::to_string(pid) + "/io";
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return counts;
  // Room for the 31 characters fscanf may store and the terminating null.
  char name[32];
  long long value = 0;
  while (std::fscanf(file, "%31s %lld", name, &value) == 2) {
    if (std::string(name) == "syscr:") counts.reads = value;
    if (std::string(name) == "syscw:") counts.writes = value;
  }
  std::fclose(file);
  return counts;
}
