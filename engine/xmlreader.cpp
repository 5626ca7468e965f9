#include "engine/xmlreader.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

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
