#pragma once

#include <QByteArray>
#include <QCryptographicHash>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace Payload {

// A running digest that keeps up with a fast transfer. SHA-1 goes through libcrypto, which uses
// the processor's SHA instructions (more than twice as fast as Qt's own code); other algorithms
// use QCryptographicHash. Data is gathered into 1 MiB blocks; once a first block is full, a helper
// thread hashes the blocks while the caller goes on (at most a few blocks wait, so memory stays
// bounded). Small inputs never start the thread. The caller uses the object from one thread.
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
    void submitBlock();
    void waitIdle(std::unique_lock<std::mutex> &lock) const;
    void update(const char *data, int length) const;
    void work();

    mutable QCryptographicHash m_qtHash;
    EVP_MD_CTX *m_context = nullptr; // SHA-1 through libcrypto when available

    mutable QByteArray m_block; // gathered, not yet handed over

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_worker;
};

} // namespace Payload
