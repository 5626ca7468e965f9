/*
 * Sets up a meeting between a test and its child process through two files: the gate, which
 * release() creates, and the gate's name plus ".held", whose existence isHeld() reports. The child
 * learns of them from the variables that environment() adds, so it must be started with that
 * environment.
 */
#include "tests/support/heldopen.h"

#include <QFile>
#include <QFileInfo>

HeldOpen::HeldOpen(const QString &gateFolder, const QString &pathEnd, Call call)
    : m_gate(gateFolder + QStringLiteral("/open-gate"))
    , m_pathEnd(pathEnd)
    , m_call(call)
{
    // Files left by an earlier hold in the same folder would make isHeld() true too early and
    // leave release() nothing to create.
    QFile::remove(m_gate);
    QFile::remove(m_gate + QStringLiteral(".held"));
}

HeldOpen::~HeldOpen()
{
    release();
}

QProcessEnvironment HeldOpen::environment(QProcessEnvironment base) const
{
    const QString preload = base.value(QStringLiteral("LD_PRELOAD"));
    base.insert(QStringLiteral("LD_PRELOAD"), preload.isEmpty() ? QStringLiteral(AW_OPEN_HOLD_LIBRARY)
                                                                : QStringLiteral(AW_OPEN_HOLD_LIBRARY ":") + preload);
    base.insert(QStringLiteral("AW_HOLD_OPEN"), m_pathEnd);
    base.insert(QStringLiteral("AW_HOLD_GATE"), m_gate);
    base.insert(QStringLiteral("AW_HOLD_CALL"), m_call == Call::Link     ? QStringLiteral("link")
                                                : m_call == Call::Unlink ? QStringLiteral("unlink")
                                                                         : QStringLiteral("open"));
    // A sanitized program wants its runtime first among the preloaded libraries.
    const QString asan = base.value(QStringLiteral("ASAN_OPTIONS"));
    // The option is appended after a colon, so the options already in `base` are kept.
    base.insert(QStringLiteral("ASAN_OPTIONS"), asan.isEmpty() ? QStringLiteral("verify_asan_link_order=0")
                                                               : asan + QStringLiteral(":verify_asan_link_order=0"));
    return base;
}

bool HeldOpen::isHeld() const
{
    return QFileInfo::exists(m_gate + QStringLiteral(".held"));
}

void HeldOpen::release()
{
    QFile gate(m_gate);
    // The file's existence is the whole message, so it stays empty and a second release() changes
    // nothing.
    if (!gate.exists() && gate.open(QIODevice::WriteOnly))
        gate.close();
}
