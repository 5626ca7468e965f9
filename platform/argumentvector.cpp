/*
 * Builds an exec-style argument list in two passes, encoding every string before taking pointers
 * into the results.
 */
#include "platform/argumentvector.h"

#include <QFile>

ArgumentVector::ArgumentVector(const QString &program, const QStringList &arguments)
{
    m_encoded.reserve(size_t(arguments.size()) + 1);
    m_encoded.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        m_encoded.push_back(QFile::encodeName(argument));
    m_pointers.reserve(m_encoded.size() + 1);
    for (QByteArray &bytes : m_encoded)
        m_pointers.push_back(bytes.data());
    // Fills the extra slot reserved above.
    m_pointers.push_back(nullptr);
}
