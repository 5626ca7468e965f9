/*
 * Computes a running digest with one of two engines, picked once in the constructor: a libcrypto
 * context for SHA-1, or the Qt hash for other algorithms and when that context cannot be set up. A
 * null `m_context` is what sends the other methods to Qt.
 */
#include "download/datahash.h"

#include <openssl/evp.h>

namespace Payload {

DataHash::DataHash(QCryptographicHash::Algorithm algorithm)
    : m_qtHash(algorithm)
{
    if (algorithm == QCryptographicHash::Sha1) {
        m_context = EVP_MD_CTX_new();
        if (m_context && EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr) != 1) {
            EVP_MD_CTX_free(m_context);
            m_context = nullptr;
        }
    }
}

DataHash::~DataHash()
{
    EVP_MD_CTX_free(m_context);
}

void DataHash::reset()
{
    if (m_context)
        EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr);
    m_qtHash.reset();
}

void DataHash::addData(const char *data, int length)
{
    if (m_context)
        EVP_DigestUpdate(m_context, data, size_t(length));
    else
        m_qtHash.addData(data, length);
}

QByteArray DataHash::result() const
{
    if (!m_context)
        return m_qtHash.result();

    // Finish a copy so that more data can still be added.
    QByteArray result;
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // If the copy cannot be made or finished, the caller gets an empty array instead of a digest.
    if (copy && EVP_MD_CTX_copy_ex(copy, m_context) == 1
        && EVP_DigestFinal_ex(copy, digest, &size) == 1) {
        result = QByteArray(reinterpret_cast<const char *>(digest), int(size));
    }
    EVP_MD_CTX_free(copy);
    return result;
}

} // namespace Payload
