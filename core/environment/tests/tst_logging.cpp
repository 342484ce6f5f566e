/*
 * Checks what a Logging object does to a message before it is delivered, along with the severity
 * names and the free helper functions. Most cases set up a LogCapture, log through a module or job
 * logger, and compare the captured messages field by field, so no log file has to be read. Slots
 * with a _data partner run once per row of that table. The last case shares one logger between
 * four threads and relies on the capture keeping the messages in the order they arrived.
 */
#include "core/environment/logging.h"
#include "core/environment/logmanager.h"
#include "tests/support/logcapture.h"
#include <QTest>
#include <QThread>

using namespace DVCore;

class tst_Logging : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds the rows of a slot by its name plus _data, so the two must be renamed together
    // or QFETCH finds no data.
    void severityNames_data();
    void severityNames();
    void severityFromName_data();
    void severityFromName();
    void moduleLoggerStampsItsModule();
    void jobLoggerFillsOnlyEmptyFields();
    void overloadsSetWhatTheySupply_data();
    void overloadsSetWhatTheySupply();
    void problemCallFillsProblemInfo();
    void getters();
    void updateFillsEmptyFieldsOnly();
    void freeFunctionsUseControl_data();
    void freeFunctionsUseControl();
    void conv_data();
    void conv();
    void markAsProblem();
    void oneLoggerManyThreadsKeepsOrder();
};

void tst_Logging::severityNames_data()
{
    // The column is a plain int so that rows can also hold numbers that have no severity name of
    // their own.
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("name");
    QTest::newRow("info") << 1 << "info";
    QTest::newRow("warning") << 2 << "warning";
    QTest::newRow("error") << 3 << "error";
    QTest::newRow("start") << 4 << "start";
    QTest::newRow("progress") << 5 << "progress";
    QTest::newRow("end") << 6 << "end";
    QTest::newRow("debug") << -1 << "debug";
    QTest::newRow("assert") << -2 << "assert";
    // The named values run from 1 to 6 and from -2 to -1. Zero, seven and minus three lie just
    // outside these ranges, so the three rows pin the fallback to info at each edge.
    QTest::newRow("zero reads as info") << 0 << "info";
    QTest::newRow("seven reads as info") << 7 << "info";
    QTest::newRow("minus three") << -3 << "info";
}

void tst_Logging::severityNames()
{
    QFETCH(int, severity);
    QFETCH(QString, name);
    QCOMPARE(LogMessage::sevToString(static_cast<Severity>(severity)), name);
}

// The lookup is exact and never fails: "Error" with a capital gives 1 (info), not 3. A caller
// therefore can't tell an unknown or empty name from a real "info".
void tst_Logging::severityFromName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("severity");
    QTest::newRow("end") << "end" << 6;
    QTest::newRow("assert") << "assert" << -2;
    QTest::newRow("debug") << "debug" << -1;
    QTest::newRow("warning") << "warning" << 2;
    QTest::newRow("case matters") << "Error" << 1;
    QTest::newRow("unknown") << "fatal" << 1;
    QTest::newRow("empty") << "" << 1;
}

void tst_Logging::severityFromName()
{
    QFETCH(QString, name);
    QFETCH(int, severity);
    QCOMPARE(int(LogMessage::strToSeverity(name)), severity);
}

// A module logger overwrites the module even when the message brings its own: "Email" goes in and
// "FTP" comes out. The file passes through untouched.
void tst_Logging::moduleLoggerStampsItsModule()
{
    TestSupport::LogCapture capture;
    Logging ftp(QStringLiteral("FTP"));
    LogMessage message;
    message.module = QStringLiteral("Email");
    message.file = QStringLiteral("a.pdf");
    ftp.log(SevInfo, QStringLiteral("Hello"), message, false);
    QCOMPARE(capture.count(), 1);
    const LogMessage got = capture.messages().first();
    QCOMPARE(got.module, QStringLiteral("FTP"));
    QCOMPARE(got.file, QStringLiteral("a.pdf"));
    QCOMPARE(got.operation, QStringLiteral("Hello"));
}

// Unlike a module logger, a job logger fills gaps only. The message's own other.pdf wins over the
// record's job.pdf, while its empty ticket takes 00A1B from the record.
void tst_Logging::jobLoggerFillsOnlyEmptyFields()
{
    TestSupport::LogCapture capture;
    // The values are positional: module, ticket, flow, element, folder, file. They are all
    // strings, so a changed member order in JobRecord would still compile and show up only in the
    // comparisons below.
    JobRecord job{QStringLiteral("Move"), QStringLiteral("00A1B"), QStringLiteral("Flow 1"),
                  QStringLiteral("Folder 3"), QStringLiteral("/in"), QStringLiteral("job.pdf")};
    Logging logger(7, job, nullptr);

    LogMessage own;
    own.file = QStringLiteral("other.pdf");
    logger.log(SevInfo, QStringLiteral("first"), own, false);
    // This call passes no message, so its fields come from the record. It also shows that
    // other.pdf from the call before does not stick to the logger.
    logger.log(SevInfo, QStringLiteral("second"), false);

    const QList<LogMessage> got = capture.messages();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].file, QStringLiteral("other.pdf"));
    QCOMPARE(got[0].ticket, QStringLiteral("00A1B"));
    QCOMPARE(got[1].file, QStringLiteral("job.pdf"));
    QCOMPARE(got[1].module, QStringLiteral("Move"));
    QCOMPARE(got[1].flow, QStringLiteral("Flow 1"));
    QCOMPARE(got[1].element, QStringLiteral("Folder 3"));
    QCOMPARE(got[1].folder, QStringLiteral("/in"));
    QCOMPARE(capture.entries()[1].loggerNumber, 7u);
}

void tst_Logging::overloadsSetWhatTheySupply_data()
{
    // The number selects a case in the switch of overloadsSetWhatTheySupply, so a new row with a
    // new number needs a case there too.
    QTest::addColumn<int>("overload");
    QTest::addColumn<int>("severity");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument");
    // The message passed in holds warning / "from message" / "msg arg".
    QTest::newRow("message only") << 1 << 2 << "from message" << "msg arg";
    // Values passed directly win over those in the message. Where a call has no argument of its
    // own, as in the next row, the message's "msg arg" stays.
    QTest::newRow("severity, operation, argument, message") << 2 << 3 << "op" << "arg";
    QTest::newRow("severity, operation, message") << 3 << 3 << "op" << "msg arg";
    QTest::newRow("severity, operation, argument") << 4 << 3 << "op" << "arg";
    QTest::newRow("severity, operation") << 5 << 3 << "op" << "";
}

void tst_Logging::overloadsSetWhatTheySupply()
{
    QFETCH(int, overload);
    QFETCH(int, severity);
    QFETCH(QString, operation);
    QFETCH(QString, argument);

    TestSupport::LogCapture capture;
    Logging logger(QStringLiteral("Test"));
    LogMessage message;
    // These values differ from SevError, "op" and "arg", so the result shows where each part came
    // from.
    message.severity = SevWarning;
    message.operation = QStringLiteral("from message");
    message.argument = QStringLiteral("msg arg");
    const QString op = QStringLiteral("op");
    const QString arg = QStringLiteral("arg");
    switch (overload) {
    case 1: logger.log(message, false); break;
    case 2: logger.log(SevError, op, arg, message, false); break;
    case 3: logger.log(SevError, op, message, false); break;
    case 4: logger.log(SevError, op, arg, false); break;
    case 5: logger.log(SevError, op, false); break;
    }
    QCOMPARE(capture.count(), 1);
    const LogMessage got = capture.messages().first();
    QCOMPARE(int(got.severity), severity);
    QCOMPARE(got.operation, operation);
    QCOMPARE(got.argument, argument);
    // The last message is kept as it was delivered, with the module already stamped, not as the
    // caller passed it.
    QCOMPARE(*logger.getLastMessage(), got);
}

// The final true marks a problem call. It copies the completed message into the job's problem
// record, renders the readable text and the time, and clears the reason.
void tst_Logging::problemCallFillsProblemInfo()
{
    TestSupport::LogCapture capture;
    auto *problem = new ProblemJobInfo;
    // Set beforehand so that the empty reason below proves the call cleared it.
    problem->reason = QStringLiteral("earlier reason");
    JobRecord job;
    job.module = QStringLiteral("Move");
    job.file = QStringLiteral("job.pdf");
    Logging logger(3, job, problem);

    logger.log(SevError, QStringLiteral("Can't remove file '%1'"), QStringLiteral("/in/job.pdf"),
               true);
    QCOMPARE(logger.getProblemJobInfo(), problem);
    QCOMPARE(problem->logMessage.severity, SevError);
    // The stored message keeps the raw operation and the argument apart; the placeholder is filled
    // only in the readable text.
    QCOMPARE(problem->logMessage.operation, QStringLiteral("Can't remove file '%1'"));
    QCOMPARE(problem->logMessage.argument, QStringLiteral("/in/job.pdf"));
    QCOMPARE(problem->logMessage.file, QStringLiteral("job.pdf"));
    QVERIFY(problem->reason.isEmpty());
    // The message a person reads has its placeholder filled.
    QVERIFY(problem->message.contains(QStringLiteral("Can't remove file '/in/job.pdf'")));
    QVERIFY(!problem->time.isEmpty());

    // A call that is not a problem call leaves the record alone.
    const ProblemJobInfo before = *problem;
    logger.log(SevError, QStringLiteral("Another"), false);
    // The logger writes into the very record that problem points to, so the comparison needs the
    // copy taken before the call.
    QCOMPARE(problem->logMessage.operation, before.logMessage.operation);
}

// For a job logger getJob returns the file of its record. A module logger has neither a job nor a
// problem record, which callers see as an empty string and a null pointer.
void tst_Logging::getters()
{
    Logging module(QStringLiteral("FTP"));
    QCOMPARE(module.getModule(), QStringLiteral("FTP"));
    QVERIFY(module.getJob().isEmpty());
    QVERIFY(module.getProblemJobInfo() == nullptr);

    JobRecord job;
    job.module = QStringLiteral("Move");
    job.file = QStringLiteral("job.pdf");
    Logging jobLogger(1, job, nullptr);
    QCOMPARE(jobLogger.getModule(), QStringLiteral("Move"));
    QCOMPARE(jobLogger.getJob(), QStringLiteral("job.pdf"));
}

void tst_Logging::updateFillsEmptyFieldsOnly()
{
    JobRecord mine;
    mine.module = QStringLiteral("Mine");
    JobRecord theirs{QStringLiteral("Theirs"), QStringLiteral("00001"), QStringLiteral("F"),
                     QStringLiteral("E"), QStringLiteral("/d"), QStringLiteral("x.pdf")};
    Logging a(1, mine, nullptr);
    Logging b(2, theirs, nullptr);
    // Only the gaps of a are filled: its module stays "Mine", while the empty ticket, flow and
    // file come from b.
    a.Update(&b);
    QCOMPARE(a.jobRecord().module, QStringLiteral("Mine"));
    QCOMPARE(a.jobRecord().ticket, QStringLiteral("00001"));
    QCOMPARE(a.jobRecord().file, QStringLiteral("x.pdf"));
    a.Update(nullptr); // ignored
    QCOMPARE(a.jobRecord().flow, QStringLiteral("F"));
}

void tst_Logging::freeFunctionsUseControl_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<int>("severity");
    QTest::newRow("log_error") << 0 << 3;
    QTest::newRow("log_debug") << 1 << -1;
    QTest::newRow("log_assert") << 2 << -2;
}

// The free functions need no logger. They log under the module "Control", with the text as
// operation and the place as argument.
void tst_Logging::freeFunctionsUseControl()
{
    QFETCH(int, which);
    QFETCH(int, severity);
    TestSupport::LogCapture capture;
    const QString text = QStringLiteral("Something broke");
    const QString place = QStringLiteral("Metadata::attachQDomDocument");
    // Any number other than 0 and 1 ends in log_assert, so a further row needs a branch of its
    // own.
    if (which == 0)
        log_error(text, place);
    else if (which == 1)
        log_debug(text, place);
    else
        log_assert(text, place);
    QVERIFY2(capture.contains(static_cast<Severity>(severity), text, place),
             qPrintable(capture.dump()));
    QCOMPARE(capture.find(text).module, QStringLiteral("Control"));
}

// Commas are replaced one for one and never merged: "a,,b" becomes "a__b" and keeps its length.
void tst_Logging::conv_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("no comma") << "plain text" << "plain text";
    QTest::newRow("one") << "a,b" << "a_b";
    QTest::newRow("two in a row") << "a,,b" << "a__b";
    QTest::newRow("empty") << "" << "";
}

void tst_Logging::conv()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    // The leading :: is needed because inside the class the plain name conv means this slot and
    // hides the free function.
    QCOMPARE(::conv(in), out);
}

void tst_Logging::markAsProblem()
{
    Logging logger(QStringLiteral("X"));
    QVERIFY(!logger.jobMarkedAsProblem());
    logger.markJobAsProblem();
    QVERIFY(logger.jobMarkedAsProblem());
}

void tst_Logging::oneLoggerManyThreadsKeepsOrder()
{
    TestSupport::LogCapture capture;
    Logging logger(QStringLiteral("Threads"));
    constexpr int perThread = 200;
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because t changes with the loop. The logger is
        // captured by reference and outlives the threads, which are waited for below.
        threads.append(QThread::create([&logger, t] {
            for (int i = 0; i < perThread; ++i)
                logger.log(SevInfo, QStringLiteral("t%1").arg(t), QString::number(i), false);
        }));
    }
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        // The wait has to come before the delete, since Qt does not allow a running QThread to be
        // destroyed.
        QVERIFY(thread->wait(30000));
        delete thread;
    }
    // Holds the number expected next from each thread. Messages of different threads may mix
    // freely, but "t2" with argument 5 must come right after "t2" with argument 4. A lost,
    // repeated or swapped message breaks the comparison in the loop.
    int next[4] = {0, 0, 0, 0};
    for (const LogMessage &m : capture.messages()) {
        const int t = m.operation.mid(1).toInt();
        QCOMPARE(m.argument.toInt(), next[t]);
        ++next[t];
    }
    // The loop above can't notice messages missing at the end, so the totals are checked as well.
    for (int t = 0; t < 4; ++t)
        QCOMPARE(next[t], perThread);
}

// A guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_Logging)
#include "tst_logging.moc"
