#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QFile;

namespace Payload {

// Writes received data to the target files on a thread of its own, so that the receiving thread
// can read and hash the next chunk meanwhile. Data is read straight into a fixed ring buffer and
// written from there: the receiving thread reserves room, reads into it and queues each chunk
// for its file; the writer thread writes queued chunks in order, joining neighbouring chunks of
// the same file into one write, and then frees their room. Memory use is the ring, whatever the
// size of the files.
//
// Only the receiving thread calls the public functions. A queued file must stay open, and must
// not be used elsewhere, until `drain` has returned.
class ChunkWriter
{
public:
    static constexpr qint64 RingSize = 2 << 20;

    ChunkWriter();
    ~ChunkWriter(); // writes what is still queued
    ChunkWriter(const ChunkWriter &) = delete;
    ChunkWriter &operator=(const ChunkWriter &) = delete;

    // Room for the next read: returns where to read and sets `room` to at most `maxSize`
    // contiguous bytes; waits while too little is free. Room that is not queued is offered
    // again by the next call.
    char *reserve(qint64 maxSize, qint64 *room);
    // Queues the next `size` bytes of the reserved room to be appended to `file`.
    void enqueue(QFile *file, qint64 size);
    // Starts writing what is queued, however little.
    void flush();
    // Waits until everything queued is written (or skipped after a failure).
    void drain();

    // Whether a write failed. The first failure is kept: the name and the error text of its
    // file, whose later chunks are not written. Both are set before `failed` turns true.
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    QString failedFileName() const { return m_failedFileName; }
    QString failureText() const { return m_failureText; }

private:
    struct Chunk
    {
        QFile *file;
        qint64 size;
    };

    void run();
    void write(QFile *file, const char *data, qint64 size);

    std::unique_ptr<char[]> m_ring;
    std::deque<Chunk> m_queue; // chunks not written yet, in ring order from m_written
    qint64 m_queued = 0;       // bytes queued in total
    qint64 m_written = 0;      // bytes written (or skipped) in total; the ring is free beyond
    bool m_flush = false;
    bool m_stop = false;
    bool m_writerWaiting = false;
    bool m_readerWaiting = false;
    std::atomic<bool> m_failed {false};
    QFile *m_failedFile = nullptr; // used by the writer thread only
    QString m_failedFileName;
    QString m_failureText;
    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_room;
    std::thread m_thread;
};

} // namespace Payload
