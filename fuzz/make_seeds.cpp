// Writes lzma and lzma86 seed streams (7zz cannot make them) into the folder given.

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <lzma.h>

namespace {

// Gives the lowest `bytes` bytes of the value, lowest first: 65536 in 4 bytes becomes 00 00 01 00.
QByteArray littleEndian(quint64 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

// Runs an encoder set up on stream over all of data; empty when it fails.
QByteArray encodeAll(lzma_stream &stream, const QByteArray &data)
{
    // The encoder is called just once, so the whole output has to fit here. The extra 4096 bytes
    // leave room when the input is tiny or empty; if space ran out, the result would not be
    // LZMA_STREAM_END and an empty array would be returned.
    QByteArray out(data.size() * 2 + 4096, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<const uint8_t *>(data.constData());
    stream.avail_in = size_t(data.size());
    stream.next_out = reinterpret_cast<uint8_t *>(out.data());
    stream.avail_out = size_t(out.size());
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    out.truncate(out.size() - int(stream.avail_out));
    // Frees the encoder on success and failure alike, so callers must not use the stream
    // afterwards.
    lzma_end(&stream);
    return result == LZMA_STREAM_END ? out : QByteArray();
}

QByteArray encode(const lzma_filter *filters, const QByteArray &data)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return QByteArray();
    return encodeAll(stream, data);
}

QByteArray lzma86(const QByteArray &data, bool x86)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1 << 16;
    // Room for the optional x86 filter, LZMA1 and the terminator that liblzma needs to find the
    // end of the chain.
    lzma_filter filters[3];
    int count = 0;
    if (x86)
        filters[count++] = { LZMA_FILTER_X86, nullptr };
    filters[count++] = { LZMA_FILTER_LZMA1, &options };
    filters[count] = { LZMA_VLI_UNKNOWN, nullptr };
    const char properties = char((options.pb * 5 + options.lp) * 9 + options.lc);
    // The header takes 14 bytes: filter flag, packed properties, 4 for the dictionary size and 8
    // for the unpacked size. With lc 3, lp 0 and pb 2 the properties byte is (2 * 5 + 0) * 9 + 3 =
    // 93.
    return QByteArray(1, x86 ? 1 : 0) + properties + littleEndian(options.dict_size, 4)
        + littleEndian(quint64(data.size()), 8) + encode(filters, data);
}

QByteArray lzmaAlone(const QByteArray &data)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 1);
    options.dict_size = 1 << 16;
    lzma_stream stream = LZMA_STREAM_INIT;
    // This encoder writes its own header, so none is built here.
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK)
        return QByteArray();
    return encodeAll(stream, data);
}

bool save(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return !data.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    QByteArray text;
    for (int i = 0; i < 200; ++i)
        text += "seed line " + QByteArray::number(i) + "\n";
    QByteArray code;
    // The explicit length 9 is needed because the bytes contain zeros, where a plain C string
    // would end. The added counter byte repeats after 256 rounds.
    for (int i = 0; i < 2000; ++i)
        code += QByteArray("\xE8\x10\x20\x00\x00\x90\x48\x89\xC7", 9) + char(i);
    // Stops at the first seed that cannot be saved; later ones are then not written and the exit
    // code is 1.
    const bool ok = save(folder + "/plain.lzma86", lzma86(text, false))
        && save(folder + "/x86.lzma86", lzma86(code, true))
        && save(folder + "/empty.lzma86", lzma86(QByteArray(), false))
        && save(folder + "/text.lzma", lzmaAlone(text));
    return ok ? 0 : 1;
}
