#include "download/datahash.h"

#include <openssl/evp.h>

#include <algorithm>

namespace Payload {

namespace {

constexpr int BlockSize = 1 << 20;
constexpr size_t MaxQueuedBlocks = 4;

} // namespace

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
    if (m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    EVP_MD_CTX_free(m_context);
}

void DataHash::reset()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitIdle(lock);
    m_block.clear();
    if (m_context)
        EVP_DigestInit_ex(m_context, EVP_sha1(), nullptr);
    m_qtHash.reset();
}

void DataHash::addData(const char *data, int length)
{
    while (length > 0) {
        if (m_block.capacity() < BlockSize)
            m_block.reserve(BlockSize);
        const int n = std::min(length, BlockSize - m_block.size());
        m_block.append(data, n);
        data += n;
        length -= n;
        if (m_block.size() == BlockSize)
            submitBlock();
    }
}

QByteArray DataHash::result() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    waitIdle(lock);

    // The worker is idle: hash the gathered rest here.
    update(m_block.constData(), m_block.size());
    m_block.clear();

    if (!m_context)
        return m_qtHash.result();

    // Finish a copy so that more data can still be added.
    QByteArray result;
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (copy && EVP_MD_CTX_copy_ex(copy, m_context) == 1
        && EVP_DigestFinal_ex(copy, digest, &size) == 1) {
        result = QByteArray(reinterpret_cast<const char *>(digest), int(size));
    }
    EVP_MD_CTX_free(copy);
    return result;
}

void DataHash::submitBlock()
{
    if (!m_worker.joinable())
        m_worker = std::thread(&DataHash::work, this);

    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.size() < MaxQueuedBlocks; });
    m_queue.push_back(std::move(m_block));
    m_block = QByteArray();
    lock.unlock();
    m_changed.notify_all();
}

void DataHash::waitIdle(std::unique_lock<std::mutex> &lock) const
{
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void DataHash::update(const char *data, int length) const
{
    if (m_context)
        EVP_DigestUpdate(m_context, data, size_t(length));
    else
        m_qtHash.addData(data, length);
}

void DataHash::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop)
            return;
        const QByteArray block = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
        m_changed.notify_all();
        update(block.constData(), block.size());
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

} // namespace Payload
