#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QObject>
#include <QString>

class QXmlStreamReader;

// A small DOM wrapper for reading "WSConfig.xml" and the site configuration.
class XmlReader : public QObject
{
    Q_OBJECT
public:
    explicit XmlReader(QObject *parent = nullptr);

    // Loads `pathOrText` as a file when it names an existing regular file, else parses it as
    // XML text. Only for text that comes from this machine: see loadText. A file is refused as
    // text is (see loadText), and a failure writes the reason with its line and column to the
    // debug output.
    bool load(const QString &pathOrText);
    // Parses `text` as XML text, never as a file name. For text received from elsewhere.
    // Refuses documents whose elements nest deeper than 256 levels or whose entity references
    // expand to more than 1 MiB characters in all.
    bool loadText(const QString &text);

    // Why the last load failed: the parser's message with its line and column.
    QString errorMessage() const { return m_errorMessage; }
    int errorLine() const { return m_errorLine; }
    int errorColumn() const { return m_errorColumn; }

    // The document element (null for an empty document); also kept in `root`.
    QDomElement getRoot();
    // The first direct child element of `parent` (of the root when `parent` is null) whose
    // tag name is exactly `name`; null when there is none.
    QDomElement getElement(const QString &name, const QDomElement &parent = QDomElement());

private:
    bool safeToBuild(const QString &text);
    bool safeToBuild(const QByteArray &bytes);
    bool safeToBuild(QXmlStreamReader &reader);
    void setError(const QString &message, qint64 line, qint64 column);

    QDomDocument document;
    QDomElement root;
    QString m_errorMessage;
    int m_errorLine = 0;
    int m_errorColumn = 0;
};
