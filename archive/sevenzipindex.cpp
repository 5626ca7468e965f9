/*
 * Parses the index of a 7z archive into folders and entries. The public read checks the start
 * block, loads the header it points to and passes it to readHeader, which unpacks a packed header
 * and calls itself on the result until it meets a plain one. A Parser walks the header bytes:
 * streamsInfo collects folders and file streams, and filesInfo then deals those streams out to the
 * files in order, so it has to run second. The parser's failure flag is never cleared, so callers
 * may read several values and check once.
 */
#include "archive/sevenzipindex.h"

#include "archive/folderdecoder.h"
#include "archive/positionedreader.h"

#include <lzma.h>

#include <algorithm>
#include <limits>

namespace Archive7z {

namespace {

// Offsets stored in the archive count from the end of this block, so its size is added to each of
// them.
constexpr int SignatureHeaderSize = 32;
// 256 MiB, which also keeps header sizes and parser positions within int.
constexpr quint64 MaximumHeaderSize = 256ull << 20;
constexpr quint64 MaximumCount = 1ull << 24; // of folders, files or streams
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
    Attributes = 0x15,
    EncodedHeader = 0x17,
};

quint64 littleEndian(const uchar *bytes, int count)
{
    quint64 value = 0;
    // Starts at the last, highest byte: 34 12 with count 2 takes 0x12 first, then shifts in 0x34
    // and gives 0x1234.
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
    // Keeps a reference to the bytes, not a copy, so they must outlive the parser.
    explicit Parser(const QByteArray &bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_position >= m_bytes.size(); }
    int position() const { return m_position; }
    // Returns false so that a bool method can fail and leave in one statement.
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
        // The bytes 81 02 give 258: bit 0x80 is set, so 0x02 becomes the low byte; bit 0x40 is
        // clear, so the remaining bits, 1, go above it as 0x0100. A first byte of 0xFF runs the
        // loop to its end and takes all eight following bytes as the value.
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
        // With 10 bytes left, 11 is the largest count accepted.
        if (value > maximum || (m_ok && value > quint64(m_bytes.size() - m_position) + 1))
            fail();
        // Zero after a failure, so callers can size vectors and run loops with the result before
        // they check ok().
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
        // The cast cannot cut anything off: need() has shown that size is at most what is left of
        // the buffer.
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

    // Reads whole bytes, highest bit first: 10 items take 2 bytes, and item 0 is bit 0x80 of the
    // first. The result is empty after a failure, so callers must check m_ok or the size before
    // they index it.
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
        // Items without a checksum keep 0, so both vectors have the same index per item.
        values->assign(size_t(count), 0);
        // Testing m_ok first matters: after a failed read the vector of defined bits may be empty.
        for (quint64 i = 0; m_ok && i < count; ++i) {
            if ((*defined)[size_t(i)])
                (*values)[size_t(i)] = uint32();
        }
    }

    // Packed streams, folders and the file streams inside them.
    struct StreamsInfo {
        // Counted from the end of the signature block, not from the start of the archive.
        quint64 packPosition = 0;
        std::vector<quint64> packSizes;
        std::vector<SevenZipFolder> folders;
        std::vector<quint64> streamSizes; // per file stream, in order
        // Runs parallel to streamSizes, as streamCrcs does.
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
                // Read only to move past them; the checksums of packed streams are not kept.
                std::vector<bool> defined;
                std::vector<quint32> values;
                digests(streams, &defined, &values);
            } else {
                fail();
            }
        }
    }

    // Reads the coders, then the bind pairs, then the packed streams. In and out streams are
    // numbered through all coders of the folder, so with two coders of one stream each way, the
    // second coder has in stream 1 and out stream 1.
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
            // The low four bits are the length of the id: flags 0x23 mean a three-byte id, one
            // stream each way and properties after it.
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
        // Keeps the subtraction for the packed streams below from wrapping.
        if (!m_ok || outStreams == 0 || inStreams < outStreams - 1) {
            fail();
            return;
        }
        // All out streams but one feed another coder, hence one pair fewer than there are out
        // streams.
        for (quint64 i = 0; m_ok && i + 1 < outStreams; ++i) {
            const quint64 in = number();
            const quint64 out = number();
            if (in >= inStreams || out >= outStreams)
                fail();
            folder->bindPairs.emplace_back(in, out);
        }
        // A pair out of range has been stored by now; leaving here keeps it from being used as an
        // index below.
        if (!m_ok)
            return;
        // Seven in streams and four out streams make three pairs and leave four in streams to be
        // fed from the archive.
        const quint64 packed = inStreams - (outStreams - 1);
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
            // With two in streams and the pair (0, 1), in stream 0 is bound and 1 is the packed
            // one. If all are bound, the folder would have no input and is refused.
            const auto unbound = std::find(bound.begin(), bound.end(), false);
            if (unbound == bound.end())
                fail();
            else
                folder->packedStreams.push_back(quint64(unbound - bound.begin()));
        }
        // Only sized here; unpackInfo fills in the values, since the header stores them after the
        // last folder.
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
        // The sizes of all folders follow together, in folder order and with one number per out
        // stream.
        expect(CodersUnpackSize);
        for (SevenZipFolder &folder : info->folders) {
            for (quint64 &size : folder.unpackSizes)
                size = number();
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

    // Splits the data of each folder into file streams with sizes and checksums. The folders must
    // have been read before, as their number and sizes steer the parsing.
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
        // Each count is bounded on its own, but the vectors below are sized by the sum.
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
                    // As sum never exceeds the folder's size, neither this subtraction nor the one
                    // for the last stream can wrap.
                    if (size > folder.unpackSize() - sum) {
                        fail();
                        return;
                    }
                    info->streamSizes.push_back(size);
                    sum += size;
                }
            } else if (folder.substreams > 1) {
                // Several streams without stored sizes cannot be told apart; a single one simply
                // takes the whole folder.
                fail();
                return;
            }
            // The last size is not stored but is what remains: a folder of 100 bytes with three
            // streams and the stored sizes 30 and 50 gives 20.
            info->streamSizes.push_back(folder.unpackSize() - sum);
        }
        if (property == Size)
            property = byte();

        // Streams alone in a folder with a checksum take the folder's; the others may follow.
        info->streamHasCrc.assign(size_t(total), false);
        info->streamCrcs.assign(size_t(total), 0);
        // Counts the streams whose checksums are stored here. A folder of one stream with a
        // checksum followed by a folder of two streams gives 2, although there are three streams.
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
            // Runs over all file streams, while next runs over only those with a stored checksum;
            // they drift apart at each folder that supplies its own.
            size_t stream = 0;
            size_t next = 0;
            for (const SevenZipFolder &folder : info->folders) {
                if (folder.substreams == 1 && folder.hasCrc) {
                    info->streamHasCrc[stream] = true;
                    info->streamCrcs[stream] = folder.crc;
                    ++stream;
                    continue;
                }
                // The test of m_ok keeps a failed digests() from leading to reads in an empty
                // vector.
                for (quint64 i = 0; m_ok && i < folder.substreams; ++i, ++stream, ++next) {
                    info->streamHasCrc[stream] = defined[next];
                    info->streamCrcs[stream] = values[next];
                }
            }
            property = byte();
        }
        // Needed when no checksum property followed, as the loop above then did not run and the
        // folders' own checksums are still to be copied.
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
            // Steps over all streams of the folder, whether or not it gave a checksum: after
            // folders of 3 and 0 streams, the next folder's stream has index 3.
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
        // Without this, filesInfo would find no streams for the files that have data.
        if (!subStreams)
            fillFolderChecksums(info, true);
        // Each folder takes the next packed streams.
        size_t pack = 0;
        if (info->packPosition > std::numeric_limits<quint64>::max() / 2) {
            fail();
            return;
        }
        quint64 offset = SignatureHeaderSize + info->packPosition;
        // With packPosition 0, pack sizes 100 and 40 and one packed stream per folder, the first
        // folder starts at 32 and the second at 132.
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
            // Refuses a folder whose final output is not unique; for such a folder unpackSize()
            // has given 0 up to this point.
            if (folder.mainOutStream() < 0)
                fail();
        }
    }

    // Names, and which files have data and which are folders.
    bool filesInfo(const StreamsInfo &info, std::vector<SevenZipEntry> *entries)
    {
        const quint64 files = count();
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
            // The next property starts here however much the case below consumes, which is what
            // lets unread kinds be skipped.
            const int end = m_position + int(size);
            switch (property) {
            case EmptyStream:
                emptyStream = bits(files);
                emptyStreams = quint64(std::count(emptyStream.begin(), emptyStream.end(), true));
                // EmptyFile and Anti hold one bit per file without data, not per file, so their
                // length is known only after this property. Unless EmptyFile follows, all files
                // without data count as directories.
                emptyFile.assign(size_t(emptyStreams), false);
                break;
            case EmptyFile:
                emptyFile = bits(emptyStreams);
                break;
            case Anti: {
                const std::vector<bool> anti = bits(emptyStreams);
                if (std::count(anti.begin(), anti.end(), true) > 0)
                    return fail(); // deletions: not for unpacking into a fresh folder
                break;
            }
            case Name: {
                if (byte() != 0)
                    return fail();
                // Names are stored in file order as two-byte little-endian units up to a zero
                // unit: 41 00 00 00 is the name "A".
                for (SevenZipEntry &entry : *entries) {
                    QString name;
                    for (;;) {
                        if (!need(2))
                            return false;
                        const ushort unit = ushort(quint8(m_bytes.at(m_position)) | (quint8(m_bytes.at(m_position + 1)) << 8));
                        m_position += 2;
                        if (unit == 0)
                            break;
                        name.append(QChar(unit));
                    }
                    entry.name = name;
                }
                named = true;
                break;
            }
            case Attributes: {
                const std::vector<bool> defined = definedBits(files);
                if (byte() != 0)
                    return fail(); // kept in an additional stream
                for (size_t i = 0; m_ok && i < entries->size(); ++i) {
                    if (i < defined.size() && defined[i]) {
                        (*entries)[i].hasAttributes = true;
                        (*entries)[i].attributes = uint32();
                    }
                }
                break;
            }
            default:
                break; // times and the like: taken from elsewhere
            }
            // A case that read beyond its property has taken bytes of the next one, so the header
            // contradicts itself.
            if (!m_ok || m_position > end)
                return fail();
            m_position = end;
        }
        if (!m_ok || !named)
            return fail();

        // Deals out the streams now that all properties are known, whatever their order was. The
        // counters empty and stream index files without and with data; folder, inFolder and offset
        // say where the next stream lies.
        size_t empty = 0;
        size_t stream = 0;
        size_t folder = 0;
        quint64 inFolder = 0;
        quint64 offset = 0;
        for (size_t i = 0; i < entries->size(); ++i) {
            SevenZipEntry &entry = (*entries)[i];
            entry.hasStream = !emptyStream[i];
            if (!entry.hasStream) {
                // EmptyStream bits 0 1 1 with EmptyFile bits 0 1 make the second file a directory
                // and the third an empty file.
                entry.isDirectory = !(empty < emptyFile.size() && emptyFile[empty]);
                ++empty;
                continue;
            }
            // A loop rather than a single step, because folders with no streams have to be passed
            // over too.
            while (folder < info.folders.size() && inFolder >= info.folders[folder].substreams) {
                ++folder;
                inFolder = 0;
                offset = 0;
            }
            // More files claim data than there are streams.
            if (folder >= info.folders.size() || stream >= info.streamSizes.size())
                return fail();
            entry.folder = quint32(folder);
            entry.offset = offset;
            entry.size = info.streamSizes[stream];
            entry.hasCrc = info.streamHasCrc[stream];
            entry.crc = info.streamCrcs[stream];
            // Streams of 30 and 70 bytes in one folder start at 0 and 30; a file without data
            // between them changes nothing.
            offset += entry.size;
            ++inFolder;
            ++stream;
        }
        // Every stream belongs to a file.
        return stream == info.streamSizes.size();
    }

private:
    bool need(quint64 size)
    {
        // The position never passes the end, so the subtraction cannot go negative, and a huge
        // size cannot overflow as it could in a sum.
        if (!m_ok || size > quint64(m_bytes.size() - m_position))
            return fail();
        return true;
    }

    const QByteArray &m_bytes;
    int m_position = 0;
    bool m_ok = true;
};


namespace {

// Unpacks a packed header: its streams info names one folder.
bool unpackHeader(const SevenZipIndex::Parser::StreamsInfo &info, PositionedReader *archive, QByteArray *header)
{
    if (info.folders.size() != 1)
        return false;
    const SevenZipFolder &folder = info.folders.front();
    const quint64 size = folder.unpackSize();
    // Checked before the buffer is allocated; the upper limit also makes the cast to int below
    // lossless.
    if (size == 0 || size > MaximumHeaderSize || !FolderDecoder::supports(folder))
        return false;
    FolderDecoder decoder(archive, folder);
    if (!decoder.start())
        return false;
    header->resize(int(size));
    quint64 done = 0;
    for (;;) {
        size_t produced = 0;
        const ReadStep step = decoder.read(header->data() + done, size_t(size - done), &produced);
        // Added before the step is looked at, so that bytes delivered together with End count as
        // well.
        done += produced;
        if (step == ReadStep::End)
            break;
        if (step != ReadStep::Data)
            return false;
    }
    // Ending short of the stated size fails just as a wrong checksum does; without a stored
    // checksum the length alone decides.
    return done == size && (!folder.hasCrc || crc32(header->constData(), size_t(size)) == folder.crc);
}

} // namespace

bool SevenZipIndex::read(PositionedReader *archive)
{
    // Cleared first, so that a failed read leaves an empty index and not the one of an earlier
    // archive.
    m_folders.clear();
    m_entries.clear();
    uchar signature[SignatureHeaderSize];
    if (!archive->readExactly(0, signature, sizeof signature))
        return false;
    static const uchar magic[6] = { '7', 'z', 0xBC, 0xAF, 0x27, 0x1C };
    // Byte 6 is the major version of the format; the minor version in byte 7 is not checked.
    if (!std::equal(magic, magic + 6, signature) || signature[6] != 0)
        return false;
    // Covers bytes 12 to 31, so the header's offset, size and checksum are verified before they
    // are used.
    if (crc32(signature + 12, 20) != quint32(littleEndian(signature + 8, 4)))
        return false;
    const quint64 offset = littleEndian(signature + 12, 8);
    const quint64 size = littleEndian(signature + 20, 8);
    const quint32 crc = quint32(littleEndian(signature + 28, 4));
    // The order matters: once size is capped and offset is at most the archive's size, the sum in
    // the last test cannot wrap. An archive with an empty header is refused as well.
    if (size == 0 || size > MaximumHeaderSize || offset > archive->size()
        || SignatureHeaderSize + offset + size > archive->size())
        return false;
    QByteArray header(int(size), Qt::Uninitialized);
    if (!archive->readExactly(SignatureHeaderSize + offset, header.data(), size_t(size))
        || crc32(header.constData(), size_t(size)) != crc)
        return false;
    return readHeader(header, 0, archive);
}

bool SevenZipIndex::readHeader(const QByteArray &header, int depth, PositionedReader *archive)
{
    Parser parser(header);
    const quint8 kind = parser.byte();
    if (kind == EncodedHeader) {
        Parser::StreamsInfo info;
        parser.streamsInfo(&info);
        QByteArray unpacked;
        // Depth starts at 0, so at most four packed headers are unpacked, one out of the other,
        // before the archive is given up.
        if (!parser.ok() || depth >= MaximumHeaderLevels || !unpackHeader(info, archive, &unpacked))
            return false;
        return readHeader(unpacked, depth + 1, archive);
    }
    if (kind != Header)
        return false;

    Parser::StreamsInfo info;
    // From here on property holds the id of the next section. The sections are optional but must
    // come in this order, as each one is tested for only once.
    quint8 property = parser.byte();
    if (property == ArchiveProperties) {
        for (;;) {
            // Each archive property is a type, a size and that many bytes, which are passed over
            // unread.
            const quint64 type = parser.number();
            if (!parser.ok() || type == End)
                break;
            parser.skip(parser.number());
        }
        property = parser.byte();
    }
    // Nothing here can read such streams; filesInfo likewise refuses names and attributes that are
    // not stored in place.
    if (property == AdditionalStreamsInfo)
        return false;
    if (property == MainStreamsInfo) {
        parser.streamsInfo(&info);
        property = parser.byte();
    }
    std::vector<SevenZipEntry> entries;
    if (property == FilesInfo) {
        if (!parser.filesInfo(info, &entries))
            return false;
        property = parser.byte();
    }
    if (!parser.ok() || property != End)
        return false;
    // Every file stream must have a file.
    if (entries.empty() && !info.streamSizes.empty())
        return false;
    // Packed streams of a folder lie one after the other, so comparing the end of the last one
    // with the archive's size covers them all.
    for (const SevenZipFolder &folder : info.folders) {
        quint64 end = folder.packOffset;
        for (quint64 size : folder.packSizes)
            end += size; // bounded when read
        if (end > archive->size())
            return false;
    }
    m_folders = std::move(info.folders);
    m_entries = std::move(entries);
    return true;
}

} // namespace Archive7z
