#include "digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>
#include <new>
#include <stdexcept>

namespace veskador {
namespace {

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// OpenSSL would otherwise read openssl.cnf (or whatever OPENSSL_CONF names)
// on first use, and a configuration file can load engines and providers,
// that is, code. On Windows its default place lies in a folder that any user
// may create. The digests need no configuration, so none is read.
void start_openssl_without_configuration() {
  static std::once_flag once;
  std::call_once(once, [] { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); });
}

}  // namespace

void digest::context_deleter::operator()(void* ctx) const { EVP_MD_CTX_free(as_ctx(ctx)); }

digest::digest(algorithm which) : ctx_((start_openssl_without_configuration(), EVP_MD_CTX_new())) {
  const EVP_MD* md = nullptr;
  switch (which) {
    case algorithm::md5:
      md = EVP_md5();
      break;
    case algorithm::sha256:
      md = EVP_sha256();
      break;
    case algorithm::blake2b:
      md = EVP_blake2b512();
      break;
  }
  // A context is missing only when its allocation failed.
  if (!ctx_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(as_ctx(ctx_.get()), md, nullptr) != 1) throw std::runtime_error("cannot start a digest");
}

digest::~digest() = default;
digest::digest(digest&&) noexcept = default;
digest& digest::operator=(digest&&) noexcept = default;

void digest::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(as_ctx(ctx_.get()), bytes.data(), bytes.size());
}

void digest::update_number(std::uint64_t value) {
  std::uint8_t le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
  update(le);
}

std::array<std::uint8_t, digest::max_size> digest::finish() {
  std::array<std::uint8_t, max_size> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(as_ctx(ctx_.get()), out.data(), &len);
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace veskador
