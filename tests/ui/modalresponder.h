#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

// Answers the modal dialogs of a run as they come up, one answer per dialog, in order:
//   wait            leave it running (the initialisation and self-update dialogs)
//   ok, cancel, reinstall   click that button
//   esc, close      Esc key, or the window's close box
//   folder:PATH     pick PATH in a folder dialog; nofolder cancels it
//   after:MS:ANSWER give ANSWER MS milliseconds after the dialog came up
// Each dialog is reported as one line (see describe()) and takes its answer when it shows, so
// the order holds also when a dialog is covered by the next one before it could be answered
// (a self-update that finishes at once); the answer is given once it is the active modal one.
class ModalResponder : public QObject
{
    Q_OBJECT

public:
    using Report = std::function<void(const QString &line)>;

    ModalResponder(const QStringList &answers, Report report, QObject *parent = nullptr);
    ~ModalResponder() override;

    void start();
    QStringList remaining() const { return m_answers; }

    // "message|TITLE|BUTTONS|TEXT" for a message box, "init", "update|TITLE", "folder", or the class name.
    static QString describe(QWidget *dialog);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void poll();

private:
    struct Pending {
        QPointer<QWidget> dialog;
        QString answer;
    };

    void take(QWidget *dialog);
    void answer(QWidget *dialog, const QString &answer);

    QStringList m_answers;
    Report m_report;
    QTimer m_timer;
    QList<QPointer<QWidget>> m_handled;
    QList<Pending> m_pending; // taken in, not answered yet, in the order they showed
};
