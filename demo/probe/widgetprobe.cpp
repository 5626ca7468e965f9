/*
 * Turns the visible widget tree into compact JSON on each timer tick and replaces the report file
 * when the bytes differ from those last written. write() makes one object per visible top-level
 * window, and collect() descends through its children to fill one flat list, with describe()
 * supplying the fields. It all runs from the event loop of the GUI thread, where widgets may be
 * read.
 */
#include "widgetprobe.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QTextEdit>
#include <QWidget>
#include <QWindow>

namespace {

QJsonArray rectOf(const QWidget *w)
{
    // A widget's own position is relative to its parent, so the corner is mapped to the screen.
    const QPoint topLeft = w->mapToGlobal(QPoint(0, 0));
    return QJsonArray{topLeft.x(), topLeft.y(), w->width(), w->height()};
}

// Keeps the end of a long text: of 5000 characters the first 1000 are dropped.
QString tail(const QString &text)
{
    const int keep = 4000;
    return text.size() > keep ? text.right(keep) : text;
}

QJsonObject describe(const QWidget *w)
{
    QJsonObject o;
    o.insert(QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className()));
    o.insert(QStringLiteral("name"), w->objectName());
    o.insert(QStringLiteral("rect"), rectOf(w));
    o.insert(QStringLiteral("enabled"), w->isEnabled());
    // A check box is a button too, so it is told apart inside this branch. Other checkable buttons
    // use the same scale, 0 for off and 2 for on; 1 is left to a partially checked box. A button
    // that cannot be checked gets no checkState.
    if (auto *b = qobject_cast<const QAbstractButton *>(w)) {
        o.insert(QStringLiteral("text"), b->text());
        if (auto *c = qobject_cast<const QCheckBox *>(w))
            o.insert(QStringLiteral("checkState"), int(c->checkState()));
        else if (b->isCheckable())
            o.insert(QStringLiteral("checkState"), b->isChecked() ? 2 : 0);
    } else if (auto *l = qobject_cast<const QLabel *>(w)) {
        o.insert(QStringLiteral("text"), l->text());
    } else if (auto *e = qobject_cast<const QLineEdit *>(w)) {
        o.insert(QStringLiteral("text"), e->text());
    } else if (auto *t = qobject_cast<const QTextEdit *>(w)) {
        o.insert(QStringLiteral("text"), tail(t->toPlainText()));
    } else if (auto *p = qobject_cast<const QPlainTextEdit *>(w)) {
        o.insert(QStringLiteral("text"), tail(p->toPlainText()));
    } else if (auto *bar = qobject_cast<const QProgressBar *>(w)) {
        o.insert(QStringLiteral("text"), QStringLiteral("%1/%2").arg(bar->value()).arg(bar->maximum()));
    }
    return o;
}

void collect(const QWidget *w, QJsonArray &out)
{
    for (QObject *child : w->children()) {
        auto *cw = qobject_cast<QWidget *>(child);
        // A child that is a window of its own, such as a dialog with a parent, is already among
        // the top-level widgets and would be listed twice. Nothing below a hidden child is
        // visible, so its whole subtree is skipped.
        if (!cw || cw->isWindow() || !cw->isVisible())
            continue;
        out.append(describe(cw));
        collect(cw, out);
    }
}

} // namespace

WidgetProbe::WidgetProbe(const QString &file, QObject *parent) : QObject(parent), m_file(file)
{
    m_timer.setInterval(100);
    connect(&m_timer, &QTimer::timeout, this, &WidgetProbe::write);
    m_timer.start();
}

void WidgetProbe::write()
{
    QJsonArray windows;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (const QWidget *top : tops) {
        if (!top->isVisible())
            continue;
        QJsonObject o;
        o.insert(QStringLiteral("class"), QString::fromLatin1(top->metaObject()->className()));
        o.insert(QStringLiteral("name"), top->objectName());
        o.insert(QStringLiteral("title"), top->windowTitle());
        o.insert(QStringLiteral("rect"), rectOf(top));
        // The window handle is null until the native window exists.
        o.insert(QStringLiteral("exposed"), top->windowHandle() && top->windowHandle()->isExposed());
        o.insert(QStringLiteral("active"), top->isActiveWindow());
        o.insert(QStringLiteral("modal"), top->isModal());
        QJsonArray widgets;
        collect(top, widgets);
        o.insert(QStringLiteral("widgets"), widgets);
        windows.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
    root.insert(QStringLiteral("windows"), windows);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);
    if (bytes == m_last)
        return;
    // QSaveFile puts the new file in place on commit, so a reader does not meet a half-written
    // report. m_last changes only after that, so a failed write is tried again on the next tick
    // even if the widgets stay the same.
    QSaveFile file(m_file);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        m_last = bytes;
}
