#pragma once
// SHA-1 through the system's CryptoAPI ("Microsoft Base Cryptographic Provider
// v1.0", PROV_RSA_FULL), with the built-in SHA-1 where no hash object can be
// created. Short-lived and not shared between threads: each object acquires its
// own provider, or borrows the process-wide one (see SharedCryptProvider).
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>

namespace quillon {

class CCryptHash {
public:
    // Acquires a provider of its own (flags 0, then CRYPT_NEWKEYSET), released by
    // the destructor; the handle is 0 when neither works.
    CCryptHash();
    // Uses provider (may be 0) without releasing it.
    explicit CCryptHash(HCRYPTPROV borrowed);
    virtual ~CCryptHash();
    CCryptHash(const CCryptHash &) = delete;
    CCryptHash &operator=(const CCryptHash &) = delete;

    // Hashes length bytes with algorithm algId (CALG_SHA1) and copies the 20-byte
    // digest to out when out is not null. Falls back to the built-in SHA-1 when the
    // provider cannot create a hash object; that path needs non-null data and out.
    bool ComputeHash(uint32_t algId, const void *data, uint32_t length, uint8_t *out);

    // Piecewise hashing through the provider only. Begin fails when there is no
    // provider or no hash object can be created; the caller then hashes another way.
    bool Begin(uint32_t algId);
    bool Update(const void *data, uint32_t length);
    // Reads the 20-byte digest and destroys the hash object (also on failure).
    bool Finish(uint8_t digest[20]);
    // Destroys a hash object left by Begin/Update without reading it.
    void Abort();

    bool HasProvider() const { return m_provider != 0; }

private:
    HCRYPTPROV m_provider;
    HCRYPTHASH m_hash;
    bool m_owned;
};

// One provider for the whole process, acquired on first use (as CCryptHash()
// does) and kept until the process ends; 0 when none can be acquired. Acquiring
// a provider costs far more than hashing a block's samples (milliseconds under
// Wine), so the per-block and per-file hashes borrow this one. Thread-safe.
HCRYPTPROV SharedCryptProvider();

}  // namespace quillon
