// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>

#include "platform/digest.h"

namespace platform {

namespace {

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

// Opened once for the whole process and shared by every digest, as CNG
// allows: opening a provider costs far more than a hash.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM,
                                               nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return opened;
  }();
  return provider;
}

void destroy_hash(Sha256& digest) {
  if (digest.state != nullptr) BCryptDestroyHash(digest.state);
  digest.state = nullptr;
}

}  // namespace

Sha256::~Sha256() {
  destroy_hash(*this);
}

// A finished CNG hash takes no more data, so each digest gets a hash of its
// own; CNG keeps its state in memory it manages.
bool sha256_start(Sha256& digest) {
  destroy_hash(digest);
  BCRYPT_ALG_HANDLE provider = sha256_provider();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (provider == nullptr || !succeeded(BCryptCreateHash(
                                 provider, &hash, nullptr, 0, nullptr, 0, 0))) {
    return false;
  }
  digest.state = hash;
  return true;
}

bool sha256_update(Sha256& digest, const void* bytes, std::size_t size) {
  if (digest.state == nullptr) return false;
  // CNG takes the bytes as non-const and a 32-bit count, but only reads them.
  auto* next = const_cast<PUCHAR>(static_cast<const UCHAR*>(bytes));
  while (size > 0) {
    ULONG piece =
        static_cast<ULONG>(std::min<std::size_t>(size, std::size_t{1} << 30));
    if (!succeeded(BCryptHashData(digest.state, next, piece, 0))) return false;
    next += piece;
    size -= piece;
  }
  return true;
}

bool sha256_finish(Sha256& digest, unsigned char (&out)[kSha256Size]) {
  return digest.state != nullptr &&
         succeeded(BCryptFinishHash(digest.state, out,
                                    static_cast<ULONG>(kSha256Size), 0));
}

}  // namespace platform
