/*
 * Decodes a share of a 7z archive's parts and hands out their items one by one with their data.
 * nextItem() claims runs through the reader's atomic m_nextRun, so no two lanes decode the same
 * run, and startPart() sets up a fresh decoder for each part. readBlock() pulls the current file's
 * bytes through decode(), which also adds to the packed byte count the lanes share. Call
 * readBlock() until it returns End before asking for the next item: the decoder only moves
 * forward, so bytes left unread would be taken for the next file's, and the checksum is compared
 * only at the end.
 */
#include "archive/sevenziplane.h"

#include "archive/folderdecoder.h"
#include "archive/sevenzipreader.h"

#include <QCoreApplication>

#include <algorithm>

namespace Archive7z {

namespace {

constexpr size_t BlockSize = 1 << 20;

QString translated(const char *text)
{
    return QCoreApplication::translate("Archive7z", text);
}

} // namespace

SevenZipLane::SevenZipLane(SevenZipReader *reader, bool takesEmptyItems)
    : m_reader(reader)
    , m_takesEmptyItems(takesEmptyItems)
{
}

// Defined here because the header only declares FolderDecoder, and the unique_ptr needs the full
// type to delete it.
SevenZipLane::~SevenZipLane() = default;

ReadStep SevenZipLane::fail(const QString &text)
{
    m_error = text;
    return ReadStep::Error;
}

bool SevenZipLane::startPart(size_t part)
{
    const SevenZipReader::Part &run = m_reader->m_parts[part];
    m_part = part;
    m_hasPart = true;
    m_nextInPart = 0;
    m_decoder.reset(new FolderDecoder(&m_reader->m_archive, m_reader->m_index.folders()[run.folder]));
    m_packedSeen = 0;
    if (!m_decoder->start(run.start)) {
        m_error = m_decoder->errorString();
        return false;
    }
    // The end of a file that started before the restart point: its own part has it.
    quint64 left = run.skip;
    // The bytes land in m_buffer and are dropped. A skip of 2.5 MiB asks for 1 MiB at a time, then
    // for what is left.
    while (left > 0) {
        size_t produced = 0;
        if (decode(size_t(std::min<quint64>(left, BlockSize)), &produced) != ReadStep::Data)
            return false;
        left -= produced;
    }
    return true;
}

ReadStep SevenZipLane::decode(size_t want, size_t *produced)
{
    if (m_buffer.size() < BlockSize)
        m_buffer.resize(BlockSize);
    const ReadStep step = m_decoder->read(m_buffer.data(), std::min(want, m_buffer.size()), produced);
    const quint64 packed = m_decoder->packedRead();
    // packedRead() is a running total for one decoder, so only the growth since the last call is
    // added; startPart() sets m_packedSeen back to 0 with each new decoder.
    m_reader->m_packedRead += packed - m_packedSeen;
    m_packedSeen = packed;
    // Callers ask only for bytes the header promises, so an early end is an error here.
    if (step == ReadStep::End)
        return fail(translated("unexpected end of data"));
    if (step != ReadStep::Data)
        return fail(m_decoder->errorString());
    return step;
}

ReadStep SevenZipLane::nextItem(quint32 *index, ArchiveItem *item)
{
    m_emptyItem = false;
    m_entry = nullptr;
    if (m_takesEmptyItems && m_nextEmpty < m_reader->m_emptyEntries.size()) {
        const quint32 entry = m_reader->m_emptyEntries[m_nextEmpty++];
        m_emptyItem = true;
        *index = entry;
        *item = m_reader->m_index.item(entry);
        return ReadStep::Item;
    }
    // Moves on to the next part of the run, and to a new run when the current one is used up.
    while (!m_hasPart || m_nextInPart >= m_reader->m_parts[m_part].entries.size()) {
        m_hasPart = false;
        m_decoder.reset();
        if (!m_hasRun || m_nextInRun >= m_reader->m_runs[m_run].size()) {
            m_hasRun = false;
            const size_t next = m_reader->m_nextRun.fetch_add(1);
            if (next >= m_reader->m_runs.size())
                return ReadStep::End;
            m_run = next;
            m_hasRun = true;
            m_nextInRun = 0;
        }
        if (!startPart(m_reader->m_runs[m_run][m_nextInRun++]))
            return ReadStep::Error;
    }
    const quint32 entry = m_reader->m_parts[m_part].entries[m_nextInPart++];
    *index = entry;
    *item = m_reader->m_index.item(entry);
    if (!m_reader->m_index.entries()[entry].hasStream()) {
        m_emptyItem = true; // placed in the run to keep archive order
        return ReadStep::Item;
    }
    m_entry = &m_reader->m_index.stream(entry);
    m_done = 0;
    m_crc = 0;
    return ReadStep::Item;
}

ReadStep SevenZipLane::readBlock(const void **data, size_t *size, qint64 *offset)
{
    if (m_emptyItem || !m_entry)
        return ReadStep::End;
    if (m_done >= m_entry->size) {
        if (m_entry->hasCrc && m_crc != m_entry->crc)
            return fail(translated("checksum error"));
        return ReadStep::End;
    }
    size_t produced = 0;
    const ReadStep step = decode(size_t(std::min<quint64>(m_entry->size - m_done, BlockSize)), &produced);
    if (step != ReadStep::Data)
        return step;
    // Passing m_crc back in carries the checksum on across blocks. The caller's pointer leads into
    // m_buffer, which the next decode() overwrites.
    m_crc = lzma_crc32(reinterpret_cast<const uint8_t *>(m_buffer.data()), produced, m_crc);
    *data = m_buffer.data();
    *size = produced;
    *offset = qint64(m_done);
    m_done += produced;
    return ReadStep::Data;
}

} // namespace Archive7z
