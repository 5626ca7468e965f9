#pragma once

#include <QByteArray>
#include <QCryptographicHash>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace Payload {

// A running digest. SHA-1 goes through libcrypto, which uses the processor's SHA instructions
// and is more than twice as fast as Qt's own code, so hashing a transfer's chunks as they pass
// costs little; other algorithms use QCryptographicHash. Results are the same bytes either way.
class DataHash
{
public:
    explicit DataHash(QCryptographicHash::Algorithm algorithm);
    ~DataHash();
    DataHash(const DataHash &) = delete;
    DataHash &operator=(const DataHash &) = delete;

    void reset();
    void addData(const char *data, int length);
    // The digest of everything added so far; more data may follow.
    QByteArray result() const;

private:
    QCryptographicHash m_qtHash;
    EVP_MD_CTX *m_context = nullptr; // SHA-1 through libcrypto when available
};

} // namespace Payload
