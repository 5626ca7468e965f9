/*
 * Turns the coder list of a 7z folder into a liblzma raw filter chain and pulls the unpacked data
 * through it block by block. coderChain() orders the coders, setUpFilter() translates the
 * properties of each, and supports() uses both to refuse what start() could not set up. start()
 * must succeed before read(), which then copies stored data directly or feeds packed blocks to
 * liblzma. m_remaining counts the data still owed and decides when the end is reached.
 * restartPoints() walks the LZMA2 chunk headers separately and yields offsets that start()
 * accepts.
 */
#include "archive/folderdecoder.h"

#include "archive/positionedreader.h"

#include <QCoreApplication>

#include <algorithm>

namespace Archive7z {

namespace {

constexpr size_t InputBlockSize = 1 << 20;
constexpr int MaximumFilters = 4; // the library's limit, the LZMA coder included

QString translated(const char *text)
{
    return QCoreApplication::translate("Archive7z", text);
}

enum class CoderKind { Unsupported, Copy, Lzma, Lzma2, Delta, Branch };

struct CoderInfo {
    CoderKind kind = CoderKind::Unsupported;
    lzma_vli filter = LZMA_VLI_UNKNOWN;
};

// Several ids can stand for the same filter. Each entry gives its length because an id may contain
// a zero byte, which would end a plain C string; an id not in the table comes back as Unsupported.
CoderInfo coderInfo(const QByteArray &id)
{
    static const struct {
        const char *id;
        int size;
        CoderKind kind;
        lzma_vli filter;
    } known[] = {
        { "\x00", 1, CoderKind::Copy, LZMA_VLI_UNKNOWN },
        { "\x21", 1, CoderKind::Lzma2, LZMA_FILTER_LZMA2 },
        { "\x03\x01\x01", 3, CoderKind::Lzma, LZMA_FILTER_LZMA1EXT },
        { "\x03", 1, CoderKind::Delta, LZMA_FILTER_DELTA },
        { "\x03\x03\x01\x03", 4, CoderKind::Branch, LZMA_FILTER_X86 },
        { "\x04", 1, CoderKind::Branch, LZMA_FILTER_X86 },
        { "\x03\x03\x02\x05", 4, CoderKind::Branch, LZMA_FILTER_POWERPC },
        { "\x05", 1, CoderKind::Branch, LZMA_FILTER_POWERPC },
        { "\x03\x03\x04\x01", 4, CoderKind::Branch, LZMA_FILTER_IA64 },
        { "\x06", 1, CoderKind::Branch, LZMA_FILTER_IA64 },
        { "\x03\x03\x05\x01", 4, CoderKind::Branch, LZMA_FILTER_ARM },
        { "\x07", 1, CoderKind::Branch, LZMA_FILTER_ARM },
        { "\x03\x03\x07\x01", 4, CoderKind::Branch, LZMA_FILTER_ARMTHUMB },
        { "\x08", 1, CoderKind::Branch, LZMA_FILTER_ARMTHUMB },
        { "\x03\x03\x08\x05", 4, CoderKind::Branch, LZMA_FILTER_SPARC },
        { "\x09", 1, CoderKind::Branch, LZMA_FILTER_SPARC },
#ifdef LZMA_FILTER_ARM64
        { "\x0a", 1, CoderKind::Branch, LZMA_FILTER_ARM64 },
#endif
    };
    for (const auto &entry : known) {
        if (id == QByteArray(entry.id, entry.size))
            return { entry.kind, entry.filter };
    }
    return {};
}

// The caller makes sure that four bytes exist from at on. The bytes 00 00 10 00 give 0x00100000,
// which is 1048576.
quint32 littleEndian32(const QByteArray &bytes, int at)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The coders from the one that makes the folder's data down to the one reading the packed
// stream (the order the compression library takes filters in); empty when the folder is no such
// chain.
std::vector<size_t> coderChain(const SevenZipFolder &folder)
{
    // Example: coder 1 is the main one and the bind pair (1, 0) feeds its input from coder 0. The
    // walk adds 1, follows the pair to 0, finds no pair for 0 and stops with the chain 1, 0; the
    // packed stream must then be number 0.
    const size_t count = folder.coders.size();
    if (count == 0 || count > size_t(MaximumFilters) || folder.packedStreams.size() != 1
        || folder.packSizes.size() != 1 || folder.unpackSizes.size() != count)
        return {};
    for (const SevenZipCoder &coder : folder.coders) {
        if (coder.inStreams != 1 || coder.outStreams != 1)
            return {};
    }
    // With simple coders, coder i reads in stream i and writes out stream i.
    const int main = folder.mainOutStream();
    if (main < 0)
        return {};
    std::vector<size_t> chain;
    size_t coder = size_t(main);
    for (;;) {
        // Bind pairs that form a circle would otherwise keep the walk going forever.
        if (std::find(chain.begin(), chain.end(), coder) != chain.end())
            return {};
        chain.push_back(coder);
        const auto pair = std::find_if(folder.bindPairs.begin(), folder.bindPairs.end(),
                                       [coder](const std::pair<quint64, quint64> &p) { return p.first == coder; });
        if (pair == folder.bindPairs.end())
            break;
        // The index comes from the archive and is used on the coder list later, so it must be in
        // range.
        if (pair->second >= count)
            return {};
        coder = size_t(pair->second);
    }
    // This refuses coders that the walk did not reach, and a packed stream that enters anywhere
    // but at the end of the chain.
    if (chain.size() != count || folder.packedStreams.front() != chain.back())
        return {};
    return chain;
}

// Dictionary size of an LZMA2 properties byte.
bool lzma2Dictionary(const QByteArray &properties, quint64 *dictionary)
{
    if (properties.size() != 1 || quint8(properties.at(0)) > 40)
        return false;
    // The low bit picks a factor of 2 or 3 and the rest the shift: 24 gives 2 << 23, or 16 MiB,
    // and 25 gives 3 << 23, or 24 MiB. For 40 the formula would give 4 GiB, one more than 32 bits
    // hold, hence the special case.
    const quint8 bits = quint8(properties.at(0));
    *dictionary = bits == 40 ? 0xFFFFFFFFull : quint64(2 | (bits & 1)) << (bits / 2 + 11);
    return true;
}

// Options for one coder of a chain; false when its properties are not understood.
struct FilterOptions {
    lzma_options_lzma lzma {};
    lzma_options_delta delta {};
    lzma_options_bcj bcj {};
};

// The filter is left pointing into options, so the caller keeps both in place until
// lzma_raw_decoder has read them. outputSize is what this coder itself makes, which need not be
// the size of the folder's data.
bool setUpFilter(const SevenZipCoder &coder, quint64 outputSize, FilterOptions *options, lzma_filter *filter)
{
    const CoderInfo info = coderInfo(coder.id);
    filter->id = info.filter;
    filter->options = nullptr;
    switch (info.kind) {
    case CoderKind::Lzma2: {
        quint64 dictionary = 0;
        if (!lzma2Dictionary(coder.properties, &dictionary))
            return false;
        // The decoder never looks further back than the data it makes.
        options->lzma.dict_size = quint32(std::max<quint64>(std::min(dictionary, outputSize), LZMA_DICT_SIZE_MIN));
        filter->options = &options->lzma;
        return true;
    }
    case CoderKind::Lzma: {
        if (coder.properties.size() != 5)
            return false;
        // One byte packs three values as (pb * 5 + lp) * 9 + lc. With 93, lc is 93 % 9 = 3, lp is
        // 10 % 5 = 0 and pb is 93 / 45 = 2. Values from 225 on would give a pb above 4.
        const quint8 bits = quint8(coder.properties.at(0));
        if (bits >= 9 * 5 * 5)
            return false;
        options->lzma.lc = bits % 9;
        options->lzma.lp = (bits / 9) % 5;
        options->lzma.pb = bits / 45;
        if (options->lzma.lc + options->lzma.lp > LZMA_LCLP_MAX)
            return false;
        // A declared dictionary of 64 MiB for 1 MiB of output is cut to 1 MiB, which saves memory;
        // a tiny one is raised to the library's minimum.
        const quint64 dictionary = littleEndian32(coder.properties, 1);
        options->lzma.dict_size = quint32(std::max<quint64>(std::min(dictionary, outputSize), LZMA_DICT_SIZE_MIN));
        // The output size is known, but an end marker in the data is accepted as well. The size
        // goes in as two halves: 5 GiB is 0x140000000, so low is 0x40000000 and high is 1.
        options->lzma.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->lzma.ext_size_low = quint32(outputSize);
        options->lzma.ext_size_high = quint32(outputSize >> 32);
        filter->options = &options->lzma;
        return true;
    }
    case CoderKind::Delta:
        if (coder.properties.size() != 1)
            return false;
        options->delta.type = LZMA_DELTA_TYPE_BYTE;
        // The distance is stored less one: a byte of 3 means 4, and the range is 1 to 256.
        options->delta.dist = quint8(coder.properties.at(0)) + 1u;
        filter->options = &options->delta;
        return true;
    case CoderKind::Branch:
        // Without properties the options stay null, which liblzma takes as a start offset of 0.
        if (coder.properties.isEmpty())
            return true;
        if (coder.properties.size() != 4)
            return false;
        options->bcj.start_offset = littleEndian32(coder.properties, 0);
        filter->options = &options->bcj;
        return true;
    case CoderKind::Copy:
    case CoderKind::Unsupported:
        break;
    }
    return false;
}

bool isLzmaKind(CoderKind kind)
{
    return kind == CoderKind::Lzma || kind == CoderKind::Lzma2;
}

} // namespace

// The archive is not owned and the folder is kept by reference, so both must outlive the decoder.
FolderDecoder::FolderDecoder(PositionedReader *archive, const SevenZipFolder &folder)
    : m_archive(archive)
    , m_folder(folder)
{
}

FolderDecoder::~FolderDecoder()
{
    lzma_end(&m_lzma);
}

bool FolderDecoder::supports(const SevenZipFolder &folder)
{
    const std::vector<size_t> chain = coderChain(folder);
    if (chain.empty())
        return false;
    const CoderKind last = coderInfo(folder.coders[chain.back()].id).kind;
    // Stored data is copied through unchanged, so its packed and unpacked sizes must agree. Copy
    // is accepted only on its own, not as a link in a longer chain.
    if (chain.size() == 1 && last == CoderKind::Copy)
        return folder.unpackSizes[chain.back()] == folder.packSizes.front();
    if (!isLzmaKind(last))
        return false;
    // This covers the coders above the LZMA one; i + 1 leaves out the last, which was checked just
    // before.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const CoderKind kind = coderInfo(folder.coders[chain[i]].id).kind;
        if (kind != CoderKind::Delta && kind != CoderKind::Branch)
            return false;
    }
    // Every coder's properties must make sense too.
    for (size_t index : chain) {
        FilterOptions options;
        lzma_filter filter;
        if (!setUpFilter(folder.coders[index], folder.unpackSizes[index], &options, &filter))
            return false;
    }
    return true;
}

// This is the size the archive declares, not the one setUpFilter() cuts to the output. Properties
// of an unexpected length are passed over, so they can also lead to 0.
quint64 FolderDecoder::dictionarySize(const SevenZipFolder &folder)
{
    for (const SevenZipCoder &coder : folder.coders) {
        const CoderKind kind = coderInfo(coder.id).kind;
        quint64 dictionary = 0;
        if (kind == CoderKind::Lzma2 && lzma2Dictionary(coder.properties, &dictionary))
            return dictionary;
        if (kind == CoderKind::Lzma && coder.properties.size() == 5)
            return littleEndian32(coder.properties, 1);
    }
    return 0;
}

bool FolderDecoder::restartable(const SevenZipFolder &folder)
{
    // LZMA2 can reset its whole state in the middle of the data. A filter above it would carry
    // state of its own across that point, so the folder must have no second coder.
    return supports(folder) && folder.coders.size() == 1
        && coderInfo(folder.coders.front().id).kind == CoderKind::Lzma2;
}

std::vector<SevenZipRestartPoint> FolderDecoder::restartPoints(PositionedReader *archive, const SevenZipFolder &folder,
                                                               quint64 minimumGap)
{
    std::vector<SevenZipRestartPoint> points;
    if (!restartable(folder))
        return points;
    const quint64 packedSize = folder.packSizes.front();
    const quint64 unpackedSize = folder.unpackSize();
    quint64 packed = 0;
    quint64 unpacked = 0;
    quint64 lastStart = 0;
    // Only the chunk headers are read; the packed data between them is skipped by its size. A
    // failed read or an unknown control byte ends the walk with the points found so far.
    while (packed < packedSize) {
        uint8_t header[6];
        // The last header may be shorter than six bytes, such as the single zero byte that ends
        // the data; the branches below check that they got enough.
        const size_t want = size_t(std::min<quint64>(sizeof header, packedSize - packed));
        if (!archive->readExactly(folder.packOffset + packed, header, want))
            return points;
        const uint8_t control = header[0];
        if (control == 0x00)
            break;
        quint64 chunkPacked = 0;
        quint64 chunkUnpacked = 0;
        quint64 headerSize = 0;
        if (control == 0x01 || control == 0x02) {
            if (want < 3)
                return points;
            // Sizes are stored less one, so FF FF means 65536. An uncompressed chunk takes as much
            // room packed as unpacked.
            chunkUnpacked = chunkPacked = ((quint64(header[1]) << 8) | header[2]) + 1;
            headerSize = 3;
        } else if (control >= 0x80) {
            // Modes 2 and 3 carry a properties byte, which makes the header six bytes long instead
            // of five.
            const int mode = (control >> 5) & 3;
            headerSize = mode >= 2 ? 6 : 5;
            if (want < headerSize)
                return points;
            // The low five bits of the control byte are the top of the size: E1 00 00 is mode 3
            // with 0x10000 + 1 = 65537 unpacked bytes.
            chunkUnpacked = ((quint64(control & 0x1F) << 16) | (quint64(header[1]) << 8) | header[2]) + 1;
            chunkPacked = ((quint64(header[3]) << 8) | header[4]) + 1;
            // A full reset with new properties: a fresh decoder can start here.
            if (mode == 3 && unpacked > 0 && unpacked - lastStart >= minimumGap
                && unpackedSize - unpacked >= minimumGap) {
                // Both offsets are those of this chunk's header, so they are stored before the
                // sums below move on. With a gap of 100 MiB in 250 MiB of data, a reset at 100 MiB
                // is taken, but one at 200 MiB is not, as only 50 MiB would follow.
                points.push_back({ packed, unpacked });
                lastStart = unpacked;
            }
        } else {
            return points; // damaged
        }
        packed += headerSize + chunkPacked;
        unpacked += chunkUnpacked;
    }
    return points;
}

bool FolderDecoder::start(const SevenZipRestartPoint &from)
{
    // The decoder can be started again, also after an error: the old liblzma state is freed before
    // the stream is set back to its initial value.
    lzma_end(&m_lzma);
    m_lzma = LZMA_STREAM_INIT;
    m_lzmaReady = false;
    m_streamEnded = false;
    m_inputEnded = false;
    m_packedRead = 0;
    m_error.clear();

    if (!supports(m_folder)) {
        m_error = translated("unsupported compression method");
        return false;
    }
    const quint64 unpackedSize = m_folder.unpackSize();
    // The offsets must lie within the folder, or the subtraction for m_remaining would wrap
    // around. Any start but the beginning needs a restartable folder.
    if (from.unpackedOffset > unpackedSize || from.packedOffset > m_folder.packSizes.front()
        || ((from.unpackedOffset > 0 || from.packedOffset > 0) && !restartable(m_folder))) {
        m_error = translated("data error");
        return false;
    }
    m_inputPosition = m_folder.packOffset + from.packedOffset;
    m_inputEnd = m_folder.packOffset + m_folder.packSizes.front();
    m_remaining = unpackedSize - from.unpackedOffset;

    const std::vector<size_t> chain = coderChain(m_folder);
    // m_lzmaReady stays false here, which is what sends read() to readStored().
    if (coderInfo(m_folder.coders[chain.back()].id).kind == CoderKind::Copy)
        return true;

    FilterOptions options[MaximumFilters];
    lzma_filter filters[MaximumFilters + 1];
    for (size_t i = 0; i < chain.size(); ++i) {
        const size_t coder = chain[i];
        quint64 outputSize = m_folder.unpackSizes[coder];
        // The LZMA coder makes only what follows the restart point: starting at 100 MiB of 250 MiB
        // leaves 150 MiB, which also limits the dictionary.
        if (i + 1 == chain.size())
            outputSize -= std::min(outputSize, from.unpackedOffset);
        if (!setUpFilter(m_folder.coders[coder], outputSize, &options[i], &filters[i])) {
            m_error = translated("unsupported compression method");
            return false;
        }
    }
    // liblzma finds the end of the chain by this entry; the array has one element more than
    // MaximumFilters for it.
    filters[chain.size()] = { LZMA_VLI_UNKNOWN, nullptr };
    const lzma_ret result = lzma_raw_decoder(&m_lzma, filters);
    if (result != LZMA_OK) {
        m_error = result == LZMA_MEM_ERROR ? translated("not enough memory")
                                           : translated("unsupported compression method");
        return false;
    }
    m_lzmaReady = true;
    m_input.resize(InputBlockSize);
    return true;
}

// The kept text makes each later read() return Error until start() clears it.
ReadStep FolderDecoder::fail(const QString &text)
{
    m_error = text;
    return ReadStep::Error;
}

ReadStep FolderDecoder::readStored(char *data, size_t capacity, size_t *produced)
{
    // read() has ruled out a zero capacity and a zero remainder, so want is at least 1 and getting
    // nothing means that the archive ends too early. Getting less than want is fine; the next call
    // goes on from there.
    const size_t want = size_t(std::min<quint64>(capacity, m_remaining));
    size_t got = 0;
    if (!m_archive->read(m_inputPosition, data, want, &got))
        return fail(translated("cannot read the archive file"));
    if (got == 0)
        return fail(translated("unexpected end of data"));
    m_inputPosition += got;
    m_packedRead += got;
    m_remaining -= got;
    *produced = got;
    return ReadStep::Data;
}

ReadStep FolderDecoder::read(char *data, size_t capacity, size_t *produced)
{
    *produced = 0;
    if (!m_error.isEmpty())
        return ReadStep::Error;
    if (m_remaining == 0)
        return ReadStep::End;
    // This must come before the loop, where liblzma would have no room for output and could make
    // no progress.
    if (capacity == 0)
        return ReadStep::Data;
    if (!m_lzmaReady)
        return readStored(data, capacity, produced);

    // A round may take in packed bytes without giving any data yet, so it repeats until there is
    // data or an error.
    for (;;) {
        // The compressed stream has ended although m_remaining says that data is still owed.
        if (m_streamEnded)
            return fail(translated("unexpected end of data"));
        // The buffer is refilled only when liblzma has used all of it, as next_in points into it.
        // Reading stops at m_inputEnd, so the bytes after this folder's packed stream are never
        // fed in.
        if (m_lzma.avail_in == 0 && !m_inputEnded) {
            const size_t want = size_t(std::min<quint64>(m_input.size(), m_inputEnd - m_inputPosition));
            size_t got = 0;
            if (!m_archive->read(m_inputPosition, m_input.data(), want, &got))
                return fail(translated("cannot read the archive file"));
            m_inputPosition += got;
            m_packedRead += got;
            m_inputEnded = got == 0;
            m_lzma.next_in = m_input.data();
            m_lzma.avail_in = got;
        }
        m_lzma.next_out = reinterpret_cast<uint8_t *>(data);
        // The limit by m_remaining keeps the decoder from handing out more than the folder's
        // declared size.
        m_lzma.avail_out = size_t(std::min<quint64>(capacity, m_remaining));
        const size_t offered = m_lzma.avail_out;
        const lzma_ret result = lzma_code(&m_lzma, m_inputEnded ? LZMA_FINISH : LZMA_RUN);
        *produced = offered - m_lzma.avail_out;
        m_remaining -= *produced;
        switch (result) {
        case LZMA_OK:
            break;
        case LZMA_STREAM_END:
            m_streamEnded = true;
            break;
        case LZMA_MEM_ERROR:
            return fail(translated("not enough memory"));
        case LZMA_BUF_ERROR:
            return fail(translated("unexpected end of data"));
        default:
            return fail(translated("data error"));
        }
        // Data that came together with the end of the stream is delivered first; the next call
        // then reports End, or an error if some is still owed.
        if (*produced > 0)
            return ReadStep::Data;
        if (m_remaining == 0)
            return ReadStep::End;
        // All input is used up and nothing came out, so another round could not help either.
        if (m_inputEnded && result == LZMA_OK)
            return fail(translated("unexpected end of data"));
    }
}

} // namespace Archive7z
