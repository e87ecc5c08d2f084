#include <openssl/evp.h>

#include "platform/digest.h"

namespace platform {

namespace {

EVP_MD_CTX* context_of(const Sha256& digest) {
  return static_cast<EVP_MD_CTX*>(digest.state);
}

// SHA-256 looked up once: OpenSSL 3 looks EVP_sha256() up again at every
// start, under a lock that all threads take in turn.
const EVP_MD* sha256_method() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (fetched != nullptr) return fetched;
#endif
  return EVP_sha256();
}

}  // namespace

Sha256::~Sha256() {
  EVP_MD_CTX_free(context_of(*this));
}

bool sha256_start(Sha256& digest) {
  if (digest.state == nullptr) digest.state = EVP_MD_CTX_new();
  return digest.state != nullptr &&
         EVP_DigestInit_ex(context_of(digest), sha256_method(), nullptr) == 1;
}

bool sha256_update(Sha256& digest, const void* bytes, std::size_t size) {
  return digest.state != nullptr &&
         EVP_DigestUpdate(context_of(digest), bytes, size) == 1;
}

bool sha256_finish(Sha256& digest, unsigned char (&out)[kSha256Size]) {
  unsigned int length = 0;
  return digest.state != nullptr &&
         EVP_DigestFinal_ex(context_of(digest), out, &length) == 1 &&
         length == kSha256Size;
}

}  // namespace platform
