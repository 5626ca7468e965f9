#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QObject>
#include <QString>

// A small DOM wrapper for reading "WSConfig.xml" and the site configuration.
class XmlReader : public QObject
{
    Q_OBJECT
public:
    explicit XmlReader(QObject *parent = nullptr);

    // Loads `pathOrText` as a file when it names an existing regular file, else parses it as
    // XML text. Only for text that comes from this machine: see loadText.
    bool load(const QString &pathOrText);
    // Parses `text` as XML text, never as a file name. For text received from elsewhere.
    // Refuses documents whose elements nest deeper than 256 levels or whose entities expand
    // beyond the streaming reader's limit.
    bool loadText(const QString &text);

    // The document element (null for an empty document); also kept in `root`.
    QDomElement getRoot();
    // The first direct child element of `parent` (of the root when `parent` is null) whose
    // tag name is exactly `name`; null when there is none.
    QDomElement getElement(const QString &name, const QDomElement &parent = QDomElement());

private:
    QDomDocument document;
    QDomElement root;
};
