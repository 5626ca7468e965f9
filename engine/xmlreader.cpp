#include "engine/xmlreader.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// Far deeper than any document the program reads; deeper nesting would exhaust the stack
// while the DOM is built or destroyed.
const int kMaxDepth = 256;

// A first pass with the streaming reader, which keeps no tree and limits entity expansion:
// text it cannot read, or nested too deep, never reaches the DOM parser.
bool safeToBuild(const QString &text)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}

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
    QString message;
    int line = 0;
    int column = 0;
    if (!document.setContent(&file, false, &message, &line, &column)) {
        qDebug().noquote() << message + QStringLiteral(" line ") + QString::number(line)
                                  + QStringLiteral(" col ") + QString::number(column);
        return false;
    }
    file.close();
    return true;
}

bool XmlReader::loadText(const QString &text)
{
    if (!safeToBuild(text))
        return false;
    return document.setContent(text, false);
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
