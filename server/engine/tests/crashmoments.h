#pragma once
// The server program killed with SIGKILL at many moments of its work, the
// way a database is crash-tested: a flow whose input splits each job four
// ways (an end folder that strips the prefix, a checkpoint where the job
// waits, a folder whose way on is held, a folder before a checkpoint via
// mail, where the job waits held once mailed through a real SMTP server on
// loopback), drops of jobs, and a kill at a
// moment spread over each drop (from right after it to when nearly all came
// out). After each start every job is in exactly one place of each branch,
// with its ticket naming it there, and the checkpoint lists every job that
// waits in it. Header only, for the programs that run its rounds (each
// takes half of the moments, so that each ends in a few minutes).
#include "server/engine/tests/killedserver.h"
#include "core/transfer/tests/peerprocess.h"
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace KilledServer {

// Drops `rounds` batches of jobs, each followed by a kill once the share
// `(first + step * round) / kShares` of the batch came out of the stripping
// end, and a start; after each start every job dropped so far is in exactly
// one place of each branch, with its ticket naming it there.
inline void killAtMoments(int first, int step, int rounds)
{
    const QString data = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    QVERIFY(!data.isEmpty());
    const QString root = QDir::cleanPath(data + QStringLiteral("/../moments"));
    const auto path = [&](const QString &name) { return root + QLatin1Char('/') + name; };
    // The relay the mail checkpoint sends through (aiosmtpd), for the whole
    // test: it outlives every kill of the server.
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    PeerProcess smtp(QStringLiteral(MAIL_PEER_DIR), QStringLiteral("smtpserver.py"), {spool.path()});
    QVERIFY(smtp.port() != 0);
    Server server;
    Part approveByMail = move("16", "6", "5");
    approveByMail.fields.append({QStringLiteral("Name"), QStringLiteral("Approve")});
    QCOMPARE(server.setUp(root,
                          {folder("1", "In", path("in")),
                           folder("2", "Stripped", path("stripped"), {{"StripUnikName", "Yes"}}),
                           checkpoint("3", "Approve", path("approve")), folder("4", "Wait", path("wait")),
                           folder("5", "Out", path("out")), mailCheckpoint("6", "Approve by mail"),
                           folder("7", "To mail", path("tomail")), move("10", "1", "2"),
                           move("11", "1", "3"), move("12", "1", "4"), move("13", "4", "5", true),
                           move("14", "3", "5"), move("15", "1", "7"), move("17", "7", "6"),
                           approveByMail},
                          48,
                          {{"MailSend/SMTPServerAddress", "127.0.0.1"},
                           {"MailSend/SMTPPort", QByteArray::number(smtp.port())},
                           {"MailSend/SMTPAuth", "No"},
                           {"MailSend/ReplyEmailAddress", "desk@example.com"}}),
             QString());
    for (const char *name : {"in", "stripped", "approve", "wait", "out", "tomail"})
        QVERIFY(QDir().mkpath(path(name)));

    constexpr int kShares = 24;
    constexpr int kBatch = 40;
    QStringList dropped;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(server.start());
    for (int round = 0; round < rounds; ++round) {
        // A kill at the moment below, a start that repairs what it left.
        QStringList batch;
        for (int i = 0; i < kBatch; ++i)
            batch << QStringLiteral("r%1-job%2.pdf").arg(round, 2, 10, QLatin1Char('0')).arg(i, 2, 10, QLatin1Char('0'));
        for (const QString &name : std::as_const(batch))
            QVERIFY(TestSupport::writeFile(path("in") + QLatin1Char('/') + name, "%PDF-1.4 " + name.toUtf8()));
        dropped += batch;
        // The moment: once this share of the drop came out of the stripping
        // end (none: right after the drop).
        const qsizetype due = dropped.size() - kBatch + (kBatch * (first + step * round)) / kShares;
        QVERIFY2(QTest::qWaitFor([&] { return itemsIn(path("stripped")).size() >= due; }, kWait),
                 qPrintable(QStringLiteral("round %1: %2 of %3 out").arg(round).arg(itemsIn(path("stripped")).size()).arg(due)));
        server.kill();
        const qint64 killed = clock.elapsed();
        QVERIFY(server.start());
        const qint64 started = clock.elapsed();
        // Every job of the drop settles: out of the input, in each branch.
        const bool settled = QTest::qWaitFor([&] {
            return QDir(path("in")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty()
                && itemsIn(path("stripped")).size() >= dropped.size() && itemsIn(path("approve")).size() >= dropped.size()
                && itemsIn(path("wait")).size() >= dropped.size()
                && itemsIn(path("tomail")).size() >= dropped.size();
        }, kWait);
        const qint64 settledAt = clock.elapsed();
        QVERIFY(server.startCleanupDone());
        const qint64 cleaned = clock.elapsed();
        // The tickets as the running server writes them: the saves that
        // follow a move may still wait in memory for a moment, so the look
        // is repeated until all is well or the time is up.
        QStringList faults;
        const auto look = [&] {
            const QHash<QString, QString> tickets = server.tickets();
            faults = faultsIn(path("stripped"), dropped, false, tickets)
                + faultsIn(path("approve"), dropped, true, tickets) + faultsIn(path("wait"), dropped, true, tickets)
                + faultsIn(path("tomail"), dropped, true, tickets);
            if (!settled)
                faults.prepend(QStringLiteral("the drop did not settle; left in the input: ")
                               + QDir(path("in")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' '));
            return faults.isEmpty();
        };
        const bool clean = QTest::qWaitFor(look, settled ? 30000 : 0);
        QVERIFY2(clean, qPrintable(QStringLiteral("after the kill of round %1, %2 faults:\n")
                                                  .arg(round)
                                                  .arg(faults.size())
                                              + faults.mid(0, 12).join(QLatin1Char('\n'))));
        qInfo("round %d: killed %lld, started %lld, settled %lld, cleaned %lld, looked %lld ms", round,
              killed, started, settledAt, cleaned, clock.elapsed());
    }
    QCOMPARE(server.checkpointJobs("3").size(), dropped.size());
    QVERIFY(server.stop());
}

} // namespace KilledServer
