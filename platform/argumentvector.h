#pragma once

#include <QByteArray>
#include <QStringList>

#include <vector>

// A program and its arguments in the form exec and posix_spawn take them: encoded for the file
// system, as a list of C strings that ends in a null pointer. Lives as long as the strings are used.
class ArgumentVector
{
public:
    ArgumentVector(const QString &program, const QStringList &arguments);
    ArgumentVector(const ArgumentVector &) = delete;
    ArgumentVector &operator=(const ArgumentVector &) = delete;

    const char *program() const { return m_pointers.front(); }
    char *const *data() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_encoded;
    std::vector<char *> m_pointers;
};
