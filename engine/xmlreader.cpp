#include "engine/xmlreader.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// Far deeper than any document the program reads; deeper nesting would exhaust the stack
// while the DOM is built or destroyed.
const int kMaxDepth = 256;

// Characters that entity references may add to a document, in all: enough for any site
// document, far below what would exhaust memory while the DOM is built.
const int kMaxEntityExpansion = 1 << 20;

} // namespace

XmlReader::XmlReader(QObject *parent) : QObject(parent)
{
}

bool XmlReader::load(const QString &pathOrText)
{
    if (!QFileInfo(pathOrText).isFile())
        return loadText(pathOrText);

    QFile file(pathOrText);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The bytes are read once and go through the same checks as text; both readers find the
    // encoding in the bytes themselves.
    const QByteArray bytes = file.readAll();
    file.close();
    QString message;
    int line = 0;
    int column = 0;
    if (!safeToBuild(bytes)) {
        message = m_errorMessage;
        line = m_errorLine;
        column = m_errorColumn;
    } else if (!document.setContent(bytes, false, &message, &line, &column)) {
        setError(message, line, column);
    } else {
        return true;
    }
    qDebug().noquote() << message + QStringLiteral(" line ") + QString::number(line) + QStringLiteral(" col ")
            + QString::number(column);
    return false;
}

bool XmlReader::loadText(const QString &text)
{
    if (!safeToBuild(text))
        return false;
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(text, false, &message, &line, &column)) {
        setError(message, line, column);
        return false;
    }
    return true;
}

bool XmlReader::safeToBuild(const QString &text)
{
    QXmlStreamReader reader(text);
    return safeToBuild(reader);
}

bool XmlReader::safeToBuild(const QByteArray &bytes)
{
    QXmlStreamReader reader(bytes);
    return safeToBuild(reader);
}

// A first pass with the streaming reader, which keeps no tree: text nested too deep, or whose
// entities expand too far, never reaches the DOM parser. Namespaces are not checked, as the
// DOM parser does not check them either.
bool XmlReader::safeToBuild(QXmlStreamReader &reader)
{
    reader.setNamespaceProcessing(false);
    reader.setEntityExpansionLimit(kMaxEntityExpansion);
    int depth = 0;
    qint64 expansion = 0; // characters read beyond the text they were read from
    qint64 consumed = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        qint64 produced = 0;
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > kMaxDepth) {
                setError(QStringLiteral("elements nested deeper than %1 levels").arg(kMaxDepth),
                         reader.lineNumber(), reader.columnNumber());
                return false;
            }
            for (const QXmlStreamAttribute &attribute : reader.attributes())
                produced += attribute.value().size();
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::Characters) {
            produced = reader.text().size();
        }
        const qint64 offset = reader.characterOffset();
        expansion += qMax<qint64>(0, produced - (offset - consumed));
        consumed = offset;
        if (expansion > kMaxEntityExpansion) {
            setError(QStringLiteral("entities expand to more than %1 characters").arg(kMaxEntityExpansion),
                     reader.lineNumber(), reader.columnNumber());
            return false;
        }
    }
    if (reader.hasError()) {
        setError(reader.errorString(), reader.lineNumber(), reader.columnNumber());
        return false;
    }
    return true;
}

void XmlReader::setError(const QString &message, qint64 line, qint64 column)
{
    m_errorMessage = message;
    m_errorLine = int(line);
    m_errorColumn = int(column);
}

QDomElement XmlReader::getRoot()
{
    root = document.documentElement();
    return root;
}

QDomElement XmlReader::getElement(const QString &name, const QDomElement &parent)
{
    const QDomElement base = parent.isNull() ? getRoot() : parent;
    for (QDomNode node = base.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isElement() && node.toElement().tagName() == name)
            return node.toElement();
    }
    return QDomElement();
}
