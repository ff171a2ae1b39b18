// SHA-256 (OpenSSL's libcrypto) for the compiled-shader cache: the key of a
// compilation and the checksum of a stored entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct evp_md_ctx_st; // libcrypto's EVP_MD_CTX

namespace contenthash {

using Digest = std::array<uint8_t, 32>;

// Fields are fed with their length first, so that ("ab", "c") and
// ("a", "bc") never hash alike.
class Hasher {
  public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void Field(const void* data, size_t size);
    void Field(std::string_view text) { Field(text.data(), text.size()); }
    void Number(uint64_t value);
    // False when libcrypto failed at any step (the digest is then unusable).
    bool Finish(Digest* out);

  private:
    void Raw(const void* data, size_t size);
    ::evp_md_ctx_st* context_;
    bool ok_;
};

// The digest of one block of bytes; false when libcrypto failed.
bool Sha256(const void* data, size_t size, Digest* out);

} // namespace contenthash
