/*
 * Turns a list of items into the bytes of a 7z archive, all in memory. The add methods only append
 * to m_items; build() groups the data into blocks, writes the header that describes them, and then
 * the start header, which needs the finished header's size and checksum. The order of the items
 * fixes both the order of the data and the order of the names.
 */
#include "tests/support/sevenzipbuilder.h"

#include <QFile>

#include <lzma.h>

namespace {

void appendLittleEndian(QByteArray *out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out->append(char((value >> (8 * i)) & 0xFF));
}

// The header's variable-length numbers: the leading one bits of the first byte count the bytes
// that follow.
void appendNumber(QByteArray *out, quint64 value)
{
    // Each extra byte adds seven bits of room: values below 0x80 need none, values below 0x4000
    // need one.
    int extra = 0;
    while (extra < 8 && value >= (quint64(1) << (7 * (extra + 1))))
        ++extra;
    // The first byte has no room left for value bits, so all 64 bits follow it.
    if (extra == 8) {
        out->append(char(0xFF));
        appendLittleEndian(out, value, 8);
        return;
    }
    // The first byte also holds the value's highest bits. 300 (0x12C) needs one extra byte: the
    // lead 0x80 joined with 0x01 gives 0x81, and 0x2C follows.
    const quint8 lead = quint8(0xFF00 >> extra);
    out->append(char(lead | quint8(value >> (8 * extra))));
    appendLittleEndian(out, value, extra);
}

// The first item takes the highest bit: true, false, true gives 0xA0. The size is rounded up to
// whole bytes, so nine items take two.
QByteArray bitVector(const std::vector<bool> &bits)
{
    QByteArray out((int(bits.size()) + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i])
            out[int(i / 8)] = char(out.at(int(i / 8)) | (0x80 >> (i % 8)));
    }
    return out;
}

void appendProperty(QByteArray *out, quint8 id, const QByteArray &content)
{
    out->append(char(id));
    appendNumber(out, quint64(content.size()));
    out->append(content);
}

quint32 crc32(const QByteArray &data)
{
    return lzma_crc32(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()), 0);
}

} // namespace

void SevenZipBuilder::addFile(const QString &name, const QByteArray &data, bool sameBlock)
{
    Item item;
    item.name = name;
    item.data = data;
    // Set even when data is empty: such a file still goes into a block as a stream of size 0,
    // unlike one from addEmptyFile().
    item.hasData = true;
    item.sameBlock = sameBlock;
    m_items.push_back(item);
}

void SevenZipBuilder::addEmptyFile(const QString &name)
{
    Item item;
    item.name = name;
    m_items.push_back(item);
}

void SevenZipBuilder::addFolder(const QString &name)
{
    Item item;
    item.name = name;
    item.isFolder = true;
    m_items.push_back(item);
}

QByteArray SevenZipBuilder::build() const
{
    // Blocks: runs of data files, each block one packed stream.
    std::vector<std::vector<const Item *>> blocks;
    for (const Item &item : m_items) {
        if (!item.hasData)
            continue;
        // The first data file opens a block even with sameBlock, as there is none to join. Folders
        // and empty files in between do not end a block.
        if (blocks.empty() || !item.sameBlock)
            blocks.emplace_back();
        blocks.back().push_back(&item);
    }
    QByteArray packed;
    std::vector<quint64> blockSizes;
    for (const auto &block : blocks) {
        quint64 size = 0;
        for (const Item *item : block) {
            // Copy leaves the data as it is, so blockSizes serves below as both the packed and the
            // unpacked sizes.
            packed += item->data;
            size += quint64(item->data.size());
        }
        blockSizes.push_back(size);
    }

    QByteArray header;
    header.append(char(0x01)); // header
    // An archive without data files gets no streams section at all.
    if (!blocks.empty()) {
        header.append(char(0x04)); // main streams
        header.append(char(0x06)); // pack info
        // The packed data starts at offset 0, counted from the end of the start header.
        appendNumber(&header, 0);
        appendNumber(&header, blocks.size());
        header.append(char(0x09));
        for (quint64 size : blockSizes)
            appendNumber(&header, size);
        header.append(char(0x00));
        header.append(char(0x07)); // unpack info
        header.append(char(0x0B));
        appendNumber(&header, blocks.size());
        header.append(char(0x00)); // not external
        for (size_t i = 0; i < blocks.size(); ++i) {
            appendNumber(&header, 1);  // one coder
            header.append(char(0x01)); // simple, one-byte id
            header.append(char(0x00)); // Copy
        }
        header.append(char(0x0C));
        for (quint64 size : blockSizes)
            appendNumber(&header, size);
        header.append(char(0x00));
        header.append(char(0x08)); // substreams
        header.append(char(0x0D));
        for (const auto &block : blocks)
            appendNumber(&header, block.size());
        header.append(char(0x09));
        for (const auto &block : blocks) {
            // The last size in a block is left out, because a reader gets it from the block's
            // total. Files of 10, 20 and 5 bytes write 10 and 20; the 5 is what remains of 35.
            for (size_t i = 0; i + 1 < block.size(); ++i)
                appendNumber(&header, quint64(block[i]->data.size()));
        }
        header.append(char(0x0A));
        header.append(char(0x01)); // all defined
        for (const auto &block : blocks) {
            // No checksum was given for whole blocks above, so each file needs its own here, even
            // when alone in its block.
            for (const Item *item : block)
                appendLittleEndian(&header, crc32(item->data), 4);
        }
        header.append(char(0x00));
        header.append(char(0x00));
    }

    header.append(char(0x05)); // files
    appendNumber(&header, m_items.size());
    std::vector<bool> emptyStream;
    std::vector<bool> emptyFile;
    for (const Item &item : m_items) {
        // emptyStream has a bit for each item, emptyFile only for those without data, where a
        // clear bit means a folder. A data file, a folder and an empty file give 011 (0x60) and 01
        // (0x40).
        emptyStream.push_back(!item.hasData);
        if (!item.hasData)
            emptyFile.push_back(!item.isFolder);
    }
    if (!emptyFile.empty()) {
        appendProperty(&header, 0x0E, bitVector(emptyStream));
        appendProperty(&header, 0x0F, bitVector(emptyFile));
    }
    QByteArray names(1, '\0'); // not external
    for (const Item &item : m_items) {
        // Names are stored as UTF-16 units, low byte first, each ended by a two-byte zero.
        for (QChar c : item.name)
            appendLittleEndian(&names, c.unicode(), 2);
        appendLittleEndian(&names, 0, 2);
    }
    appendProperty(&header, 0x11, names);
    header.append(char(0x00));
    header.append(char(0x00));

    QByteArray startHeader;
    appendLittleEndian(&startHeader, quint64(packed.size()), 8);
    appendLittleEndian(&startHeader, quint64(header.size()), 8);
    appendLittleEndian(&startHeader, crc32(header), 4);

    // The length is given because the bytes contain a zero, which would otherwise end the string
    // early.
    QByteArray archive("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    appendLittleEndian(&archive, crc32(startHeader), 4);
    return archive + startHeader + packed + header;
}

bool SevenZipBuilder::write(const QString &path) const
{
    QFile file(path);
    const QByteArray bytes = build();
    // A short write counts as a failure too.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
