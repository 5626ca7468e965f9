#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// A file made or emptied for writing, written straight through to the system (no buffer, so a
// refused write fails at once). A symbolic link in the file's place is not followed: opening
// then fails.
class OutputFile
{
public:
    OutputFile() = default;
    ~OutputFile();

    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates the file, or truncates an existing one; false with errorString() set on failure.
    bool open(const QString &path);
    // Writes all of the bytes; false with errorString() set on failure.
    bool write(const char *data, qint64 size);
    void close();

    QString fileName() const { return m_path; }
    QString errorString() const { return m_error; }

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
};

} // namespace platform
