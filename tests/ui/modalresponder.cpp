/*
 * Feeds scripted answers to modal dialogs in two stages. The application-wide event filter, or
 * poll() for a dialog already open, hands a modal window to take(), which reports it and pairs it
 * with the next answer in m_pending. The 10 ms timer then runs poll(), which gives an answer only
 * once its dialog is the active modal one. start() has to come before a blocking exec(), since
 * both stages run from inside that dialog's event loop.
 */
#include "tests/ui/modalresponder.h"

#include "ui/commondialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

ModalResponder::ModalResponder(const QStringList &answers, Report report, QObject *parent)
    : QObject(parent)
    , m_answers(answers)
    , m_report(std::move(report))
{
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, &ModalResponder::poll);
}

ModalResponder::~ModalResponder()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

void ModalResponder::start()
{
    qApp->installEventFilter(this);
    m_timer.start();
}

bool ModalResponder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (widget->isWindow() && widget->isModal())
            take(widget);
    }
    // False lets the event go on to its widget; the filter only observes.
    return false;
}

// Reports `dialog` and gives it the next answer, once.
void ModalResponder::take(QWidget *dialog)
{
    // The same dialog can arrive from the Show event and again from each poll, or be shown twice.
    // A deleted dialog's QPointer turns null, so a new dialog at the same address still counts as
    // new.
    for (const QPointer<QWidget> &seen : qAsConst(m_handled))
        if (seen == dialog)
            return;
    m_handled.append(dialog);
    m_report(describe(dialog));
    if (m_answers.isEmpty()) {
        m_report(QStringLiteral("unexpected dialog, rejected"));
        // The null string marks a rejection; poll() tells it from a scripted answer with isNull().
        m_pending.append({dialog, QString()});
        return;
    }
    m_pending.append({dialog, m_answers.takeFirst()});
}

QString ModalResponder::describe(QWidget *dialog)
{
    if (auto *message = qobject_cast<CommonDialog *>(dialog)) {
        QStringList buttons;
        for (const char *name : {"btn_reinstall", "btn_cancel", "btn_ok"}) {
            auto *button = message->findChild<QPushButton *>(QLatin1String(name));
            if (button && !button->isHidden())
                buttons << button->text();
        }
        const auto *text = message->findChild<QLabel *>(QStringLiteral("label_msg"));
        return QStringLiteral("message|%1|%2|%3").arg(message->windowTitle(), buttons.join(QLatin1Char(',')),
                                                      text ? text->text() : QString());
    }
    if (dialog->inherits("InitDataDialog"))
        return QStringLiteral("init");
    if (dialog->inherits("UpdateDialog"))
        return QStringLiteral("update|") + dialog->windowTitle();
    if (qobject_cast<QFileDialog *>(dialog))
        return QStringLiteral("folder");
    return QString::fromLatin1(dialog->metaObject()->className());
}

void ModalResponder::poll()
{
    QWidget *active = QApplication::activeModalWidget();
    if (active && active->isVisible())
        take(active); // shown before start()

    // The top dialog takes its answer; one that went away unanswered drops its own. An answer
    // may open the next dialog and run its event loop (and this poll) before it returns.
    for (int i = 0; i < m_pending.size();) {
        QWidget *dialog = m_pending.at(i).dialog;
        if (!dialog || !dialog->isVisible()) {
            m_pending.removeAt(i);
        } else if (dialog == active) {
            // The entry leaves the list before the answer is given, because a nested poll() may
            // change m_pending meanwhile. For the same reason the loop returns afterwards instead
            // of going on with `i`.
            const QString given = m_pending.takeAt(i).answer;
            if (given.isNull())
                QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            else
                answer(dialog, given);
            return;
        } else {
            ++i;
        }
    }
}

void ModalResponder::answer(QWidget *dialog, const QString &answer)
{
    if (answer.startsWith(QLatin1String("after:"))) {
        const QString rest = answer.mid(6);
        // For "after:200:ok", `rest` is "200:ok" and `colon` is 3: the timer runs 200 ms, then
        // "ok" is answered. The QPointer covers a dialog deleted in between.
        const int colon = rest.indexOf(QLatin1Char(':'));
        QPointer<QWidget> target(dialog);
        QTimer::singleShot(rest.left(colon).toInt(), this, [this, target, rest, colon] {
            if (target)
                this->answer(target, rest.mid(colon + 1));
        });
        return;
    }
    // Nothing more to do: the entry has left m_pending, and m_handled keeps the dialog from taking
    // another answer.
    if (answer == QLatin1String("wait"))
        return;
    if (answer == QLatin1String("esc")) {
        QTest::keyClick(dialog, Qt::Key_Escape);
    } else if (answer == QLatin1String("close")) {
        dialog->close();
    } else if (answer.startsWith(QLatin1String("folder:"))) {
        auto *files = qobject_cast<QFileDialog *>(dialog);
        if (!files)
            return;
        const QString path = answer.mid(7);
        // Typed into the name field as an absolute path: no race with the folder model loading.
        files->setDirectory(path);
        if (auto *edit = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            edit->setText(path);
        QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
    } else if (answer == QLatin1String("nofolder")) {
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    } else {
        const QString name = QStringLiteral("btn_") + answer;
        auto *button = dialog->findChild<QPushButton *>(name);
        // isHidden() looks at the button's own hide flag, so a button the dialog has put away is
        // reported instead of clicked.
        if (button && !button->isHidden())
            QTest::mouseClick(button, Qt::LeftButton);
        else
            m_report(QStringLiteral("no button ") + name);
    }
}
