/*
 * Parses the JSON report about the program's windows into plain values and answers searches on
 * them. read() builds a whole snapshot in one go; the searches walk its lists in report order and
 * return the first match or null. The pointers they return lead into the snapshot, so they are
 * lost as soon as it is replaced, as ProgramRun::waitFor() does on each poll.
 */
#include "probesnapshot.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The array holds left, top, width and height. A missing element reads as 0, so an absent
// rectangle becomes an empty one at the origin.
QRect rectOf(const QJsonValue &value)
{
    const QJsonArray a = value.toArray();
    return QRect(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt());
}

} // namespace

// A null text, the default, matches any text. An empty but non-null text matches only a widget
// that shows none.
const ProbeWidget *ProbeWindow::widget(const QString &name, const QString &text) const
{
    for (const ProbeWidget &w : widgets) {
        if (w.name == name && (text.isNull() || w.text == text))
            return &w;
    }
    return nullptr;
}

const ProbeWidget *ProbeWindow::widgetOfClass(const QString &className, const QString &text) const
{
    for (const ProbeWidget &w : widgets) {
        if (w.className == className && w.text == text)
            return &w;
    }
    return nullptr;
}

// Gives an empty string both for a missing widget and for one without text; use widget() to tell
// them apart.
QString ProbeWindow::text(const QString &name) const
{
    const ProbeWidget *w = widget(name);
    return w ? w->text : QString();
}

// A report that is missing or only half written does not parse and gives an invalid snapshot,
// which a polling caller can simply read again.
ProbeSnapshot ProbeSnapshot::read(const QString &path)
{
    ProbeSnapshot snapshot;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return snapshot;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return snapshot;
    snapshot.m_valid = true;
    for (const QJsonValue &wv : doc.object().value(QStringLiteral("windows")).toArray()) {
        const QJsonObject wo = wv.toObject();
        ProbeWindow window;
        window.className = wo.value(QStringLiteral("class")).toString();
        window.title = wo.value(QStringLiteral("title")).toString();
        window.rect = rectOf(wo.value(QStringLiteral("rect")));
        window.exposed = wo.value(QStringLiteral("exposed")).toBool();
        for (const QJsonValue &v : wo.value(QStringLiteral("widgets")).toArray()) {
            const QJsonObject o = v.toObject();
            ProbeWidget w;
            w.className = o.value(QStringLiteral("class")).toString();
            w.name = o.value(QStringLiteral("name")).toString();
            w.text = o.value(QStringLiteral("text")).toString();
            w.rect = rectOf(o.value(QStringLiteral("rect")));
            w.enabled = o.value(QStringLiteral("enabled")).toBool();
            // The default of -1 keeps "no check state" apart from 0, which is an unchecked box.
            w.checkState = o.value(QStringLiteral("checkState")).toInt(-1);
            window.widgets.append(w);
        }
        snapshot.m_windows.append(window);
    }
    return snapshot;
}

const ProbeWindow *ProbeSnapshot::window(const QString &className, const QString &title) const
{
    for (const ProbeWindow &w : m_windows) {
        if (w.className == className && w.exposed && (title.isNull() || w.title == title))
            return &w;
    }
    return nullptr;
}

// The widget test is part of the search, so with several windows of one class it goes on to the
// next instead of stopping at the first.
const ProbeWindow *ProbeSnapshot::windowShowing(const QString &className, const QString &name,
                                                const QString &text) const
{
    for (const ProbeWindow &w : m_windows) {
        if (w.className == className && w.exposed && w.widget(name, text))
            return &w;
    }
    return nullptr;
}

QString ProbeSnapshot::describe() const
{
    if (!m_valid)
        return QStringLiteral("(no probe report)");
    QString out;
    for (const ProbeWindow &w : m_windows) {
        out += QStringLiteral("window %1 \"%2\"%3\n").arg(w.className, w.title,
                                                         w.exposed ? QString() : QStringLiteral(" (not exposed)"));
        for (const ProbeWidget &c : w.widgets) {
            if (c.name.isEmpty() && c.text.isEmpty())
                continue;
            // Long texts keep their end: of 1000 characters the last 600 are shown after "...".
            QString text = c.text;
            if (text.size() > 600)
                text = QStringLiteral("...") + text.right(600);
            out += QStringLiteral("  %1 %2%3%4: %5\n")
                       .arg(c.className, c.name, c.enabled ? QString() : QStringLiteral(" (disabled)"),
                            c.checkState >= 0 ? QStringLiteral(" [%1]").arg(c.checkState) : QString(), text);
        }
    }
    return out.isEmpty() ? QStringLiteral("(no window)") : out;
}
