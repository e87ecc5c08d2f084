// SHA-256 of a stream of bytes fed in pieces of any size, from the system's
// own implementation: OpenSSL's libcrypto on POSIX systems, CNG on Windows.
#ifndef TOVARK_PLATFORM_DIGEST_H_
#define TOVARK_PLATFORM_DIGEST_H_

#include <cstddef>
#include <string>

namespace platform {

constexpr std::size_t kSha256Size = 32;

// One digest at a time; the backend's state, made by the first sha256_start,
// is released with the holder. Starting again reuses the holder, so that a
// program digesting many files allocates little per file.
struct Sha256 {
  Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void* state = nullptr;
};

// Begins a new digest, dropping whatever digest was under way. False when
// the backend could not make its state, with no digest started.
bool sha256_start(Sha256& digest);

// Adds the next size bytes. Moves no memory of its own per call.
bool sha256_update(Sha256& digest, const void* bytes, std::size_t size);

// The digest of every byte given since sha256_start. The digest ends here:
// start again before the next update.
bool sha256_finish(Sha256& digest, unsigned char (&out)[kSha256Size]);

// The 64 lowercase hexadecimal digits that sha256sum prints.
std::string sha256_hex(const unsigned char (&sum)[kSha256Size]);

}  // namespace platform

#endif  // TOVARK_PLATFORM_DIGEST_H_
