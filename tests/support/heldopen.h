#pragma once

#include <QProcessEnvironment>
#include <QString>

// Holds a child process at a chosen file: started with environment(), the child's first
// read-only open of a path ending with `pathEnd` (or, by `call`, its first link(2) that gives
// such a path a second name, or unlink(2) of one where something is) waits until release()
// (or this object's end). Lets a test act while the child is at a known point of its work,
// however fast that work is.
class HeldOpen
{
public:
    enum class Call { Open, Link, Unlink };

    // `gateFolder` holds the two files the child and the test meet at.
    HeldOpen(const QString &gateFolder, const QString &pathEnd, Call call = Call::Open);
    ~HeldOpen();
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;

    // `base` with the hold added (preloaded library, its settings, a sanitizer that lets it load).
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // True once the child waits at the file.
    bool isHeld() const;
    void release();

private:
    QString m_gate;
    QString m_pathEnd;
    Call m_call;
};
