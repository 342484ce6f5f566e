/*
 * Runs a child process up to a point the test chooses, then kills it and checks that the signal
 * ended it.
 */
#include "tests/support/killedchild.h"
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>
#include <csignal>

namespace TestSupport {

void killWhenEnough(QProcess &child, const std::function<void(const QByteArray &)> &line,
                    const std::function<bool()> &enough)
{
    QByteArray pending;
    const auto take = [&](const QByteArray &bytes) {
        pending += bytes;
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            line(pending.left(end));
            pending.remove(0, end + 1);
        }
    };
    const QDeadlineTimer deadline(240000);
    while (!enough() && !deadline.hasExpired() && child.state() == QProcess::Running) {
        // Waits a second at most, so that `enough` and the deadline are looked at again even while
        // the child is silent.
        if (child.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000))))
            take(child.readAllStandardOutput());
    }
    QCOMPARE(child.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(30000));
    // An unfinished last line stays in `pending` and is not handed on.
    take(child.readAllStandardOutput());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
}

} // namespace TestSupport
