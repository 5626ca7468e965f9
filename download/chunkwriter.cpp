/*
 * Passes received bytes through a ring to their files on a second thread. `reserve` lends room,
 * `enqueue` hands it over by raising `m_queued`, and `run` writes it and then raises `m_written`.
 * The difference of the two totals is the space in use, and each total modulo `RingSize` is a
 * position in the ring. Totals, queue and waiting flags are guarded by `m_mutex`; the file writes
 * run without it.
 */
#include "download/chunkwriter.h"

#include <QFile>

#include <algorithm>

namespace Payload {

namespace {

// The writer thread sleeps until this much is queued (or it is asked to write), so that it
// wakes once for many chunks and writes them in few calls.
constexpr qint64 WakeSize = ChunkWriter::RingSize / 4;

} // namespace

ChunkWriter::ChunkWriter()
    : m_ring(new char[RingSize])
{
    m_thread = std::thread(&ChunkWriter::run, this);
}

ChunkWriter::~ChunkWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_writerWaiting = false;
    }
    m_work.notify_one();
    m_thread.join();
}

char *ChunkWriter::reserve(qint64 maxSize, qint64 *room)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Room stops at the ring's end, so a chunk never wraps: at offset 2,000,000 of 2,097,152, a
    // request for 131,072 bytes yields 97,152.
    const qint64 offset = m_queued % RingSize;
    const qint64 wanted = std::min(maxSize, RingSize - offset);
    if (RingSize - (m_queued - m_written) < wanted) {
        // Without the flag the writer could sleep on below `WakeSize` while this thread waits for
        // room, and neither would move.
        m_flush = true;
        if (m_writerWaiting) {
            m_writerWaiting = false;
            m_work.notify_one();
        }
        m_readerWaiting = true;
        m_room.wait(lock, [&] { return RingSize - (m_queued - m_written) >= wanted; });
        m_readerWaiting = false;
    }
    *room = wanted;
    return m_ring.get() + offset;
}

void ChunkWriter::enqueue(QFile *file, qint64 size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(Chunk {file, size});
    m_queued += size;
    // Clearing the flag gives one wake-up per sleep, however many chunks follow before the writer
    // runs.
    if (m_writerWaiting && m_queued - m_written >= WakeSize) {
        m_writerWaiting = false;
        m_work.notify_one();
    }
}

void ChunkWriter::flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty())
        return;
    m_flush = true;
    if (m_writerWaiting) {
        m_writerWaiting = false;
        m_work.notify_one();
    }
}

void ChunkWriter::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_written == m_queued)
        return;
    m_flush = true;
    if (m_writerWaiting) {
        m_writerWaiting = false;
        m_work.notify_one();
    }
    m_readerWaiting = true;
    m_room.wait(lock, [this] { return m_written == m_queued; });
    m_readerWaiting = false;
}

void ChunkWriter::run()
{
    std::vector<Chunk> batch;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A stop ends the sleep at once, yet the thread returns only when the queue is empty, so
        // leftovers are still written.
        while (!m_stop
               && (m_queue.empty() || (!m_flush && m_queued - m_written < WakeSize))) {
            m_writerWaiting = true;
            m_work.wait(lock);
        }
        m_writerWaiting = false;
        if (m_queue.empty())
            return; // stopped, nothing left
        m_flush = false;
        // The entries stay queued and their bytes stay in use until written, so `reserve` cannot
        // lend that room again and `drain` keeps waiting.
        batch.assign(m_queue.begin(), m_queue.end());
        qint64 offset = m_written % RingSize;
        lock.unlock();

        // Neighbouring chunks of one file go out in one write; a run ends where the ring wraps.
        qint64 total = 0;
        for (size_t i = 0; i < batch.size();) {
            QFile *file = batch[i].file;
            const qint64 start = offset;
            qint64 size = 0;
            do {
                size += batch[i].size;
                offset += batch[i].size;
                ++i;
            } while (i < batch.size() && batch[i].file == file && offset < RingSize);
            write(file, m_ring.get() + start, size);
            total += size;
            offset %= RingSize;
        }

        lock.lock();
        // Chunks queued meanwhile went to the back, so the front entries are still this batch.
        m_queue.erase(m_queue.begin(), m_queue.begin() + qint64(batch.size()));
        m_written += total;
        if (m_readerWaiting)
            m_room.notify_one();
    }
}

void ChunkWriter::write(QFile *file, const char *data, qint64 size)
{
    // Skipped bytes still count as written in `run`, so `reserve` and `drain` do not hang after a
    // failure.
    if (m_failedFile == file)
        return;
    qint64 written = 0;
    while (written < size) {
        const qint64 n = file->write(data + written, size - written);
        if (n <= 0) {
            if (!m_failedFile) {
                m_failedFile = file;
                m_failedFileName = file->fileName();
                m_failureText = file->errorString();
                m_failed.store(true, std::memory_order_release);
            }
            return;
        }
        written += n;
    }
}

} // namespace Payload
