#pragma once

#include "archive/archivereader.h"
#include "archive/qiodeviceinstream.h"
#include "archive/refptr.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <vector>

#include <archive.h>

namespace Archive7z {

// An archive level read by libarchive: a 7z archive, or a single xz or lzma stream whose one
// item takes the given name.
class LibarchiveReader : public ArchiveReader
{
public:
    enum class Kind { SevenZip, Xz, Lzma };

    LibarchiveReader(Kind kind, QIODeviceInStream *stream, const QString &streamItemName);
    ~LibarchiveReader() override;

    // Whether this library can read the kind at all, without external programs.
    static bool isSupported(Kind kind);

    // Recognises the kind from the content and reads the first item's header; false when the
    // data is not of this kind or its header cannot be read.
    bool open();

    // Reads every item header still to come (the data is skipped), with each item's data size
    // (-1 when not stored); false when a header cannot be read. The reader is used up afterwards.
    bool listItems(std::vector<ArchiveItem> *items, std::vector<qint64> *sizes);

protected:
    Step nextItem(ArchiveItem *item) override;
    Step readBlock(const void **data, size_t *size, qint64 *offset) override;
    QString errorString() const override;
    quint64 bytesRead() const override;
    quint64 bytesTotal() const override;

private:
    static bool enableKind(struct archive *handle, Kind kind);
    static la_ssize_t readCallback(struct archive *handle, void *self, const void **buffer);
    static la_int64_t seekCallback(struct archive *handle, void *self, la_int64_t offset, int whence);
    static la_int64_t skipCallback(struct archive *handle, void *self, la_int64_t request);

    void fillItem(struct archive_entry *entry, ArchiveItem *item);
    void readStoredAttributes();
    void takeError();

    Kind m_kind;
    RefPtr<QIODeviceInStream> m_stream;
    QString m_streamItemName;
    struct archive *m_archive = nullptr;
    QByteArray m_buffer;
    quint64 m_total = 0;
    bool m_opened = false;
    bool m_firstPending = false;
    bool m_atEnd = false;
    ArchiveItem m_first;
    // A 7z archive's item attributes as stored (the library reports only a mode made from
    // them); -1 where an item has none. Empty when the header could not be read here.
    std::vector<qint64> m_attributes;
    bool m_attributesRead = false;
    size_t m_itemsFilled = 0;
    qint64 m_firstSize = -1;
    QString m_error;
};

} // namespace Archive7z
