/*
 * Hashes data through a CryptoAPI provider, with a built-in SHA-1 behind ComputeHash. A nonzero
 * m_hash marks a hash in progress: Begin creates it, Update and Finish need it, and Finish or
 * Abort destroys it. A borrowed provider must outlive the object using it.
 */
#include "blockinfo/crypt_hash.h"

#include <cstring>

#include "blockinfo/sha1.h"

namespace quillon {

namespace {

const char kProviderName[] = "Microsoft Base Cryptographic Provider v1.0";

HCRYPTPROV AcquireProvider()
{
    HCRYPTPROV provider = 0;
    if (CryptAcquireContextA(&provider, nullptr, kProviderName, PROV_RSA_FULL, 0) ||
        CryptAcquireContextA(&provider, nullptr, kProviderName, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        return provider;
    // Another process may have created the key set between the two calls (as
    // on a machine's first use): then the plain open works.
    if (GetLastError() == static_cast<DWORD>(NTE_EXISTS) &&
        CryptAcquireContextA(&provider, nullptr, kProviderName, PROV_RSA_FULL, 0))
        return provider;
    return 0;
}

INIT_ONCE g_SharedOnce = INIT_ONCE_STATIC_INIT;
HCRYPTPROV g_SharedProvider = 0;

// Returns TRUE even without a provider, so the attempt counts as done and later calls get 0
// without trying again.
BOOL CALLBACK AcquireShared(PINIT_ONCE, PVOID, PVOID *)
{
    g_SharedProvider = AcquireProvider();
    return TRUE;
}

}  // namespace

HCRYPTPROV SharedCryptProvider()
{
    InitOnceExecuteOnce(&g_SharedOnce, AcquireShared, nullptr, nullptr);
    return g_SharedProvider;
}

CCryptHash::CCryptHash() : m_provider(AcquireProvider()), m_hash(0), m_owned(true) { }

CCryptHash::CCryptHash(HCRYPTPROV borrowed) : m_provider(borrowed), m_hash(0), m_owned(false) { }

CCryptHash::~CCryptHash()
{
    // The hash object belongs to the provider, so it has to go before the provider is released.
    Abort();
    if (m_owned && m_provider != 0)
        CryptReleaseContext(m_provider, 0);
}

bool CCryptHash::Begin(uint32_t algId)
{
    // Drops a hash still in progress, which would otherwise leak when m_hash is overwritten.
    Abort();
    if (m_provider == 0)
        return false;
    if (!CryptCreateHash(m_provider, algId, 0, 0, &m_hash)) {
        m_hash = 0;
        return false;
    }
    return true;
}

bool CCryptHash::Update(const void *data, uint32_t length)
{
    if (m_hash == 0)
        return false;
    // Empty input succeeds here, so data may be null when length is 0.
    if (length == 0)
        return true;
    return CryptHashData(m_hash, static_cast<const BYTE *>(data), length, 0) != FALSE;
}

bool CCryptHash::Finish(uint8_t digest[20])
{
    if (m_hash == 0)
        return false;
    BYTE scratch[256];
    std::memset(scratch, 0, sizeof scratch);
    // A digest of more than 20 bytes makes the call fail; a shorter one would leave zeros from the
    // memset at the end.
    DWORD size = 20;
    const bool ok = CryptGetHashParam(m_hash, HP_HASHVAL, scratch, &size, 0) != FALSE;
    Abort();
    if (ok && digest != nullptr)
        std::memcpy(digest, scratch, 20);
    return ok;
}

void CCryptHash::Abort()
{
    if (m_hash != 0) {
        CryptDestroyHash(m_hash);
        m_hash = 0;
    }
}

bool CCryptHash::ComputeHash(uint32_t algId, const void *data, uint32_t length, uint8_t *out)
{
    // Once Begin has worked, a later failure is returned and not retried with the built-in SHA-1.
    // That fallback ignores algId.
    if (Begin(algId)) {
        if (!Update(data, length)) {
            Abort();
            return false;
        }
        return Finish(out);
    }
    if (data == nullptr || out == nullptr)
        return false;
    CSha1::Hash(data, length, out);
    return true;
}

}  // namespace quillon
