#include "archive/sevenzipindex.h"

#include "archive/archive7z.h"
#include "archive/folderdecoder.h"
#include "archive/positionedreader.h"

#include <lzma.h>

#include <algorithm>
#include <limits>

namespace Archive7z {

namespace {

constexpr int SignatureHeaderSize = 32;
constexpr quint64 MaximumHeaderSize = SevenZipIndex::MaximumHeaderSize;
constexpr quint64 MaximumCount = SevenZipIndex::MaximumItems; // of folders, files or streams
constexpr quint32 NoValue = 0xFFFFFFFFu;
constexpr int MaximumHeaderLevels = 4;

enum Property : quint8 {
    End = 0x00,
    Header = 0x01,
    ArchiveProperties = 0x02,
    AdditionalStreamsInfo = 0x03,
    MainStreamsInfo = 0x04,
    FilesInfo = 0x05,
    PackInfo = 0x06,
    UnpackInfo = 0x07,
    SubStreamsInfo = 0x08,
    Size = 0x09,
    Crc = 0x0A,
    Folder = 0x0B,
    CodersUnpackSize = 0x0C,
    NumUnpackStream = 0x0D,
    EmptyStream = 0x0E,
    EmptyFile = 0x0F,
    Anti = 0x10,
    Name = 0x11,
    CreationTime = 0x12,
    AccessTime = 0x13,
    ModificationTime = 0x14,
    Attributes = 0x15,
    EncodedHeader = 0x17,
};

quint64 littleEndian(const uchar *bytes, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

quint32 crc32(const void *data, size_t size)
{
    return lzma_crc32(static_cast<const uint8_t *>(data), size, 0);
}

} // namespace

// A cursor over header bytes. Every read checks the bounds; after the first failure all reads
// fail and give zeros.
class SevenZipIndex::Parser
{
public:
    explicit Parser(const QByteArray &bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    bool tooMany() const { return m_tooMany; }
    bool hasAnti() const { return m_anti; }
    bool atEnd() const { return m_position >= m_bytes.size(); }
    int position() const { return m_position; }
    bool fail() { m_ok = false; return false; }

    quint8 byte()
    {
        if (!m_ok || m_position >= m_bytes.size()) {
            fail();
            return 0;
        }
        return quint8(m_bytes.at(m_position++));
    }

    // The header's variable-length number: the leading one bits of the first byte count the
    // bytes that follow (little endian); the first byte's remaining bits are the highest ones.
    quint64 number()
    {
        const quint8 first = byte();
        quint8 mask = 0x80;
        quint64 value = 0;
        for (int i = 0; i < 8; ++i) {
            if (!(first & mask)) {
                const quint64 high = first & (mask - 1u);
                return value | (high << (8 * i));
            }
            value |= quint64(byte()) << (8 * i);
            mask >>= 1;
        }
        return value;
    }

    // A number used as a count, bounded so that nothing is allocated for nonsense: everything
    // counted takes at least a byte of the header (one may be implied).
    quint64 count(quint64 maximum = MaximumCount)
    {
        const quint64 value = number();
        if (value > maximum || (m_ok && value > quint64(m_bytes.size() - m_position) + 1))
            fail();
        return m_ok ? value : 0;
    }

    quint32 uint32()
    {
        if (!need(4))
            return 0;
        const quint32 value = quint32(littleEndian(reinterpret_cast<const uchar *>(m_bytes.constData()) + m_position, 4));
        m_position += 4;
        return value;
    }

    QByteArray bytes(quint64 size)
    {
        if (!need(size))
            return QByteArray();
        const QByteArray value = m_bytes.mid(m_position, int(size));
        m_position += int(size);
        return value;
    }

    void skip(quint64 size)
    {
        if (need(size))
            m_position += int(size);
    }

    void expect(quint8 property)
    {
        if (byte() != property)
            fail();
    }

    std::vector<bool> bits(quint64 count)
    {
        std::vector<bool> value;
        if (!need((count + 7) / 8))
            return value;
        value.resize(size_t(count));
        quint8 current = 0;
        for (quint64 i = 0; i < count; ++i) {
            if (i % 8 == 0)
                current = byte();
            value[size_t(i)] = current & (0x80 >> (i % 8));
        }
        return value;
    }

    // A bit per item, or one byte saying all are set.
    std::vector<bool> definedBits(quint64 count)
    {
        if (byte() != 0)
            return std::vector<bool>(size_t(count), true);
        return bits(count);
    }

    // Checksums for count items: which are defined, then the defined ones.
    void digests(quint64 count, std::vector<bool> *defined, std::vector<quint32> *values)
    {
        *defined = definedBits(count);
        values->assign(size_t(count), 0);
        for (quint64 i = 0; m_ok && i < count; ++i) {
            if ((*defined)[size_t(i)])
                (*values)[size_t(i)] = uint32();
        }
    }

    // Packed streams, folders and the file streams inside them.
    struct StreamsInfo {
        quint64 packPosition = 0;
        std::vector<quint64> packSizes;
        std::vector<SevenZipFolder> folders;
        std::vector<quint64> streamSizes; // per file stream, in order
        std::vector<bool> streamHasCrc;
        std::vector<quint32> streamCrcs;
    };

    void packInfo(StreamsInfo *info)
    {
        info->packPosition = number();
        const quint64 streams = count();
        info->packSizes.assign(size_t(streams), 0);
        for (;;) {
            const quint8 property = byte();
            if (!m_ok || property == End)
                break;
            if (property == Size) {
                for (quint64 &size : info->packSizes)
                    size = number();
            } else if (property == Crc) {
                std::vector<bool> defined;
                std::vector<quint32> values;
                digests(streams, &defined, &values);
            } else {
                fail();
            }
        }
    }

    void folder(SevenZipFolder *folder)
    {
        const quint64 coders = count(64);
        if (coders == 0)
            fail();
        quint64 inStreams = 0;
        quint64 outStreams = 0;
        for (quint64 i = 0; m_ok && i < coders; ++i) {
            SevenZipCoder coder;
            const quint8 flags = byte();
            if (flags & 0xC0) // alternative methods: not in any archive made since 7-Zip began
                fail();
            coder.id = bytes(flags & 0x0F);
            if (flags & 0x10) {
                coder.inStreams = count(64);
                coder.outStreams = count(64);
            }
            if (flags & 0x20)
                coder.properties = bytes(count(1 << 16));
            inStreams += coder.inStreams;
            outStreams += coder.outStreams;
            folder->coders.push_back(coder);
        }
        if (!m_ok || outStreams == 0 || inStreams < outStreams - 1) {
            fail();
            return;
        }
        for (quint64 i = 0; m_ok && i + 1 < outStreams; ++i) {
            const quint64 in = number();
            const quint64 out = number();
            if (in >= inStreams || out >= outStreams)
                fail();
            folder->bindPairs.emplace_back(in, out);
        }
        if (!m_ok)
            return;
        // The in streams no pair binds are packed (counted from the pairs read: GCC 12 -O2 got
        // "inStreams - (outStreams - 1)" wrong here, so BCJ2 folders were never read).
        const quint64 packed = inStreams - quint64(folder->bindPairs.size());
        if (packed > 1) {
            for (quint64 i = 0; m_ok && i < packed; ++i) {
                const quint64 in = number();
                if (in >= inStreams)
                    fail();
                folder->packedStreams.push_back(in);
            }
        } else {
            // The one in stream no pair binds.
            std::vector<bool> bound(size_t(inStreams), false);
            for (const auto &pair : folder->bindPairs)
                bound[size_t(pair.first)] = true;
            const auto unbound = std::find(bound.begin(), bound.end(), false);
            if (unbound == bound.end())
                fail();
            else
                folder->packedStreams.push_back(quint64(unbound - bound.begin()));
        }
        folder->unpackSizes.assign(size_t(outStreams), 0);
    }

    void unpackInfo(StreamsInfo *info)
    {
        expect(Folder);
        const quint64 folders = count();
        if (byte() != 0) // folders stored elsewhere
            fail();
        for (quint64 i = 0; m_ok && i < folders; ++i) {
            info->folders.emplace_back();
            folder(&info->folders.back());
        }
        expect(CodersUnpackSize);
        for (SevenZipFolder &folder : info->folders) {
            for (quint64 &size : folder.unpackSizes)
                size = number();
            // Each coder's output feeds the next one, which does not shrink it: no stream inside a
            // folder is larger than the folder's data. (libarchive allocates BCJ2's inner streams
            // whole, at the size the header gives.)
            const quint64 folderSize = folder.unpackSize();
            for (quint64 size : folder.unpackSizes) {
                if (size > folderSize)
                    fail();
            }
        }
        for (;;) {
            const quint8 property = byte();
            if (!m_ok || property == End)
                break;
            if (property != Crc) {
                fail();
                break;
            }
            std::vector<bool> defined;
            std::vector<quint32> values;
            digests(folders, &defined, &values);
            for (size_t i = 0; m_ok && i < info->folders.size(); ++i) {
                info->folders[i].hasCrc = defined[i];
                info->folders[i].crc = values[i];
            }
        }
    }

    void subStreamsInfo(StreamsInfo *info)
    {
        quint8 property = byte();
        if (property == NumUnpackStream) {
            for (SevenZipFolder &folder : info->folders)
                folder.substreams = count();
            property = byte();
        }
        quint64 total = 0;
        for (const SevenZipFolder &folder : info->folders)
            total += folder.substreams;
        if (total > MaximumCount) {
            fail();
            return;
        }
        info->streamSizes.clear();
        for (const SevenZipFolder &folder : info->folders) {
            if (folder.substreams == 0)
                continue;
            quint64 sum = 0;
            if (property == Size) {
                for (quint64 i = 1; i < folder.substreams; ++i) {
                    const quint64 size = number();
                    if (size > folder.unpackSize() - sum) {
                        fail();
                        return;
                    }
                    info->streamSizes.push_back(size);
                    sum += size;
                }
            } else if (folder.substreams > 1) {
                fail();
                return;
            }
            info->streamSizes.push_back(folder.unpackSize() - sum);
        }
        if (property == Size)
            property = byte();

        // Streams alone in a folder with a checksum take the folder's; the others may follow.
        info->streamHasCrc.assign(size_t(total), false);
        info->streamCrcs.assign(size_t(total), 0);
        quint64 unknown = 0;
        for (const SevenZipFolder &folder : info->folders) {
            if (!(folder.substreams == 1 && folder.hasCrc))
                unknown += folder.substreams;
        }
        while (m_ok && property != End) {
            if (property != Crc) {
                fail();
                return;
            }
            std::vector<bool> defined;
            std::vector<quint32> values;
            digests(unknown, &defined, &values);
            size_t stream = 0;
            size_t next = 0;
            for (const SevenZipFolder &folder : info->folders) {
                if (folder.substreams == 1 && folder.hasCrc) {
                    info->streamHasCrc[stream] = true;
                    info->streamCrcs[stream] = folder.crc;
                    ++stream;
                    continue;
                }
                for (quint64 i = 0; m_ok && i < folder.substreams; ++i, ++stream, ++next) {
                    info->streamHasCrc[stream] = defined[next];
                    info->streamCrcs[stream] = values[next];
                }
            }
            property = byte();
        }
        fillFolderChecksums(info, false);
    }

    // Without stream details every folder holds one stream with the folder's checksum.
    void fillFolderChecksums(StreamsInfo *info, bool streamsMissing)
    {
        if (streamsMissing) {
            info->streamSizes.clear();
            for (const SevenZipFolder &folder : info->folders)
                info->streamSizes.push_back(folder.unpackSize());
            info->streamHasCrc.assign(info->folders.size(), false);
            info->streamCrcs.assign(info->folders.size(), 0);
        }
        size_t stream = 0;
        for (const SevenZipFolder &folder : info->folders) {
            if (folder.substreams == 1 && folder.hasCrc && stream < info->streamHasCrc.size()) {
                info->streamHasCrc[stream] = true;
                info->streamCrcs[stream] = folder.crc;
            }
            stream += size_t(folder.substreams);
        }
    }

    void streamsInfo(StreamsInfo *info)
    {
        bool subStreams = false;
        for (;;) {
            const quint8 property = byte();
            if (!m_ok || property == End)
                break;
            switch (property) {
            case PackInfo:
                packInfo(info);
                break;
            case UnpackInfo:
                unpackInfo(info);
                break;
            case SubStreamsInfo:
                subStreamsInfo(info);
                subStreams = true;
                break;
            default:
                fail();
                return;
            }
        }
        if (!subStreams)
            fillFolderChecksums(info, true);
        // Each folder takes the next packed streams.
        size_t pack = 0;
        if (info->packPosition > std::numeric_limits<quint64>::max() / 2) {
            fail();
            return;
        }
        quint64 offset = SignatureHeaderSize + info->packPosition;
        for (SevenZipFolder &folder : info->folders) {
            folder.packOffset = offset;
            for (size_t i = 0; i < folder.packedStreams.size(); ++i, ++pack) {
                if (pack >= info->packSizes.size()) {
                    fail();
                    return;
                }
                folder.packSizes.push_back(info->packSizes[pack]);
                if (info->packSizes[pack] > std::numeric_limits<quint64>::max() / 2 - offset) {
                    fail();
                    return;
                }
                offset += info->packSizes[pack];
            }
            if (folder.mainOutStream() < 0)
                fail();
        }
    }

    // Names, and which files have data and which are folders.
    struct FileValues {
        SevenZipIndex::Values creation;
        SevenZipIndex::Values access;
        SevenZipIndex::Values modification;
        SevenZipIndex::Values attributes;
    };

    // Values of the given width for some of count files: which have one, then the values.
    void values(quint64 count, int width, SevenZipIndex::Values *values)
    {
        const bool all = byte() != 0;
        std::vector<bool> defined;
        if (!all)
            defined = bits(count);
        if (byte() != 0) { // stored elsewhere: not in any archive 7-Zip makes
            fail();
            return;
        }
        quint64 stored = count;
        values->positions.clear();
        if (!all) {
            values->positions.assign(size_t(count), NoValue);
            stored = 0;
            for (size_t i = 0; i < defined.size(); ++i) {
                if (defined[i])
                    values->positions[i] = quint32(stored++);
            }
        }
        values->base = m_position;
        skip(stored * quint64(width));
        if (!m_ok)
            *values = SevenZipIndex::Values();
    }

    bool filesInfo(const StreamsInfo &info, std::vector<SevenZipEntry> *entries, std::vector<SevenZipStream> *streams,
                   FileValues *times)
    {
        const quint64 declared = number();
        if (declared > MaximumCount) {
            m_tooMany = true;
            return fail();
        }
        const quint64 files = m_ok && declared <= quint64(m_bytes.size() - m_position) ? declared : 0;
        if (files != declared)
            return fail();
        entries->assign(size_t(files), SevenZipEntry());
        std::vector<bool> emptyStream(size_t(files), false);
        std::vector<bool> emptyFile;
        quint64 emptyStreams = 0;
        bool named = false;
        for (;;) {
            const quint64 property = number();
            if (!m_ok || property == End)
                break;
            const quint64 size = number();
            if (!need(size))
                return false;
            const int end = m_position + int(size);
            switch (property) {
            case EmptyStream:
                emptyStream = bits(files);
                emptyStreams = quint64(std::count(emptyStream.begin(), emptyStream.end(), true));
                emptyFile.assign(size_t(emptyStreams), false);
                break;
            case EmptyFile:
                emptyFile = bits(emptyStreams);
                break;
            case Anti: {
                const std::vector<bool> anti = bits(emptyStreams);
                m_anti = m_anti || std::count(anti.begin(), anti.end(), true) > 0;
                break;
            }
            case Name: {
                if (byte() != 0)
                    return fail();
                for (SevenZipEntry &entry : *entries) {
                    entry.nameOffset = quint32(m_position);
                    for (;;) {
                        if (!need(2))
                            return false;
                        const bool last = m_bytes.at(m_position) == 0 && m_bytes.at(m_position + 1) == 0;
                        m_position += 2;
                        if (last)
                            break;
                    }
                }
                named = true;
                break;
            }
            case CreationTime:
                values(files, 8, &times->creation);
                break;
            case AccessTime:
                values(files, 8, &times->access);
                break;
            case ModificationTime:
                values(files, 8, &times->modification);
                break;
            case Attributes:
                values(files, 4, &times->attributes);
                break;
            default:
                break; // start positions, padding and the like
            }
            if (!m_ok || m_position > end)
                return fail();
            m_position = end;
        }
        if (!m_ok || !named)
            return fail();

        size_t empty = 0;
        size_t stream = 0;
        size_t folder = 0;
        quint64 inFolder = 0;
        quint64 offset = 0;
        for (size_t i = 0; i < entries->size(); ++i) {
            SevenZipEntry &entry = (*entries)[i];
            if (emptyStream[i]) {
                entry.isDirectory = !(empty < emptyFile.size() && emptyFile[empty]);
                ++empty;
                continue;
            }
            while (folder < info.folders.size() && inFolder >= info.folders[folder].substreams) {
                ++folder;
                inFolder = 0;
                offset = 0;
            }
            if (folder >= info.folders.size() || stream >= info.streamSizes.size())
                return fail();
            SevenZipStream data;
            data.folder = quint32(folder);
            data.offset = offset;
            data.size = info.streamSizes[stream];
            data.hasCrc = info.streamHasCrc[stream];
            data.crc = info.streamCrcs[stream];
            offset += data.size;
            entry.stream = quint32(streams->size());
            streams->push_back(data);
            ++inFolder;
            ++stream;
        }
        // Every stream belongs to a file.
        return stream == info.streamSizes.size();
    }

private:
    bool need(quint64 size)
    {
        if (!m_ok || size > quint64(m_bytes.size() - m_position))
            return fail();
        return true;
    }

    const QByteArray &m_bytes;
    int m_position = 0;
    bool m_ok = true;
    bool m_tooMany = false;
    bool m_anti = false;
};


namespace {

using Status = SevenZipIndex::Status;

// Unpacks a packed header: its streams info names one folder.
Status unpackHeader(const SevenZipIndex::Parser::StreamsInfo &info, PositionedReader *archive, QByteArray *header)
{
    if (info.folders.size() != 1)
        return Status::Damaged;
    const SevenZipFolder &folder = info.folders.front();
    const quint64 size = folder.unpackSize();
    if (size > MaximumHeaderSize)
        return Status::HeaderTooLarge;
    if (size == 0 || !FolderDecoder::supports(folder))
        return Status::Damaged;
    FolderDecoder decoder(archive, folder);
    if (!decoder.start())
        return Status::Damaged;
    header->resize(int(size));
    quint64 done = 0;
    for (;;) {
        size_t produced = 0;
        const ReadStep step = decoder.read(header->data() + done, size_t(size - done), &produced);
        done += produced;
        if (step == ReadStep::End)
            break;
        if (step != ReadStep::Data)
            return Status::Damaged;
    }
    if (done != size || (folder.hasCrc && crc32(header->constData(), size_t(size)) != folder.crc))
        return Status::Damaged;
    return Status::Ok;
}

quint64 readLittleEndian(const QByteArray &bytes, int offset, int count)
{
    return littleEndian(reinterpret_cast<const uchar *>(bytes.constData()) + offset, count);
}

} // namespace

bool SevenZipIndex::Values::has(size_t index) const
{
    return base >= 0 && (positions.empty() || (index < positions.size() && positions[index] != NoValue));
}

int SevenZipIndex::Values::offset(size_t index, int width) const
{
    return base + width * int(positions.empty() ? index : positions[index]);
}

SevenZipIndex::Status SevenZipIndex::read(PositionedReader *archive)
{
    m_header.clear();
    m_folders.clear();
    m_entries.clear();
    m_streams.clear();
    m_creationTimes = m_accessTimes = m_modificationTimes = m_attributes = Values();
    m_hasAntiItems = false;
    uchar signature[SignatureHeaderSize];
    static const uchar magic[6] = { '7', 'z', 0xBC, 0xAF, 0x27, 0x1C };
    if (!archive->readExactly(0, signature, sizeof magic) || !std::equal(magic, magic + 6, signature))
        return Status::NotSevenZip;
    if (!archive->readExactly(0, signature, sizeof signature) || signature[6] != 0
        || crc32(signature + 12, 20) != quint32(littleEndian(signature + 8, 4)))
        return Status::Damaged;
    const quint64 offset = littleEndian(signature + 12, 8);
    const quint64 size = littleEndian(signature + 20, 8);
    const quint32 crc = quint32(littleEndian(signature + 28, 4));
    if (size == 0 && offset == 0 && crc == 0)
        return Status::Ok; // an archive without items
    if (size > MaximumHeaderSize)
        return Status::HeaderTooLarge;
    if (size == 0 || offset > archive->size() || SignatureHeaderSize + offset + size > archive->size())
        return Status::Damaged;
    QByteArray header(int(size), Qt::Uninitialized);
    if (!archive->readExactly(SignatureHeaderSize + offset, header.data(), size_t(size))
        || crc32(header.constData(), size_t(size)) != crc)
        return Status::Damaged;
    const Status status = readHeader(header, 0, archive);
    if (status != Status::Ok) {
        m_header.clear();
        m_folders.clear();
        m_entries.clear();
        m_streams.clear();
    }
    return status;
}

SevenZipIndex::Status SevenZipIndex::readHeader(const QByteArray &header, int depth, PositionedReader *archive)
{
    Parser parser(header);
    const quint8 kind = parser.byte();
    if (kind == EncodedHeader) {
        Parser::StreamsInfo info;
        parser.streamsInfo(&info);
        if (!parser.ok() || depth >= MaximumHeaderLevels)
            return Status::Damaged;
        QByteArray unpacked;
        const Status status = unpackHeader(info, archive, &unpacked);
        if (status != Status::Ok)
            return status;
        return readHeader(unpacked, depth + 1, archive);
    }
    if (kind != Header)
        return Status::Damaged;

    Parser::StreamsInfo info;
    quint8 property = parser.byte();
    if (property == ArchiveProperties) {
        for (;;) {
            const quint64 type = parser.number();
            if (!parser.ok() || type == End)
                break;
            parser.skip(parser.number());
        }
        property = parser.byte();
    }
    if (property == AdditionalStreamsInfo)
        return Status::Damaged; // not in any archive 7-Zip makes
    if (property == MainStreamsInfo) {
        parser.streamsInfo(&info);
        property = parser.byte();
    }
    std::vector<SevenZipEntry> entries;
    std::vector<SevenZipStream> streams;
    Parser::FileValues values;
    if (property == FilesInfo) {
        if (!parser.filesInfo(info, &entries, &streams, &values))
            return parser.tooMany() ? Status::TooManyItems : Status::Damaged;
        property = parser.byte();
    }
    if (!parser.ok() || property != End)
        return Status::Damaged;
    // Every file stream must have a file.
    if (entries.empty() && !info.streamSizes.empty())
        return Status::Damaged;
    for (const SevenZipFolder &folder : info.folders) {
        quint64 end = folder.packOffset;
        for (quint64 size : folder.packSizes)
            end += size; // bounded when read
        if (end > archive->size())
            return Status::Damaged;
    }
    m_header = header;
    m_folders = std::move(info.folders);
    m_entries = std::move(entries);
    m_streams = std::move(streams);
    m_creationTimes = std::move(values.creation);
    m_accessTimes = std::move(values.access);
    m_modificationTimes = std::move(values.modification);
    m_attributes = std::move(values.attributes);
    m_hasAntiItems = parser.hasAnti();
    return Status::Ok;
}

QString SevenZipIndex::name(quint32 index) const
{
    const int start = int(m_entries[index].nameOffset);
    int end = start;
    while (end + 1 < m_header.size() && (m_header.at(end) != 0 || m_header.at(end + 1) != 0))
        end += 2;
    QString name((end - start) / 2, Qt::Uninitialized);
    for (int i = 0; i < name.size(); ++i)
        name[i] = QChar(ushort(readLittleEndian(m_header, start + 2 * i, 2)));
    return name;
}

FileTime SevenZipIndex::time(const Values &values, quint32 index, bool *stored) const
{
    *stored = values.has(index);
    if (!*stored)
        return FileTime();
    // 100 ns ticks since 1601-01-01 UTC.
    constexpr qint64 TicksPerSecond = 10000000;
    constexpr qint64 EpochSeconds = 11644473600; // from 1601 to 1970
    const quint64 ticks = readLittleEndian(m_header, values.offset(index, 8), 8);
    const qint64 seconds = qint64(ticks / TicksPerSecond) - EpochSeconds;
    *stored = ticks != 0;
    return FileTime { seconds, qint32(ticks % TicksPerSecond) * 100 };
}

bool SevenZipIndex::attributes(quint32 index, quint32 *value) const
{
    if (!m_attributes.has(index))
        return false;
    *value = quint32(readLittleEndian(m_header, m_attributes.offset(index, 4), 4));
    return true;
}

ArchiveItem SevenZipIndex::item(quint32 index) const
{
    ArchiveItem item;
    const SevenZipEntry &entry = m_entries[index];
    item.path = name(index);
    item.isFolder = entry.isDirectory;
    quint32 attributes = 0;
    if (this->attributes(index, &attributes)) {
        if (attributes & AttributeUnixExtension) { // the upper half holds a POSIX mode
            item.hasPosixMode = true;
            item.posixMode = attributes >> 16;
            item.isLink = (item.posixMode & 0xF000) == 0xA000;
        }
    }
    item.creationTime = time(m_creationTimes, index, &item.hasCreationTime);
    item.accessTime = time(m_accessTimes, index, &item.hasAccessTime);
    item.modificationTime = time(m_modificationTimes, index, &item.hasModificationTime);
    return item;
}

} // namespace Archive7z
