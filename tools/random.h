// A deterministic sequence of numbers for the generators of test and
// benchmark files: splitmix64, the same on every machine.
#ifndef TOVARK_TOOLS_RANDOM_H_
#define TOVARK_TOOLS_RANDOM_H_

#include <cstdint>

inline std::uint64_t next_random(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

#endif  // TOVARK_TOOLS_RANDOM_H_
