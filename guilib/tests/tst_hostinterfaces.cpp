/*
 * Checks the contract between the GUI code and its host by way of the test doubles. The first
 * FakeAppProxy constructed becomes IPEAppProxy::m_pInstance and stays so until finalize() deletes
 * it or its own destructor runs. Tests therefore either create a host with new and leave it to
 * cleanup(), or keep it on the stack. The later tests cover what the doubles answer for settings,
 * folders, jobs, dialog placement, editors and property owners, since other tests build on those
 * answers.
 */
#include "guilib/property/ipeappproxy.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "guilib/tests/doubles/fakepropertyparent.h"
#include "tests/support/screenshots.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

class TestHostInterfaces : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void firstHostRegisters();
    void finalizeDeletesAndClears();
    void finalizeWithoutHost();
    void destroyedHostIsNoLongerReachable();
    void settingsRoundTrip();
    void foldersAreSeparateAndExist();
    void sampleJobsKeepSeveralOwnersPerPath();
    void dialogIsCentredOnTheMainWindow();
    void editorDispatchRecordsAndAnswers_data();
    void editorDispatchRecordsAndAnswers();
    void ownerAnswersWhatTheTestSets();
};

void TestHostInterfaces::cleanup()
{
    // Deletes a host created with new. After a test with a stack host the pointer is already null,
    // and finalize() accepts that.
    IPEAppProxy::finalize();
    QVERIFY(!IPEAppProxy::m_pInstance);
}

void TestHostInterfaces::firstHostRegisters()
{
    QVERIFY(!IPEAppProxy::m_pInstance);
    auto *first = new FakeAppProxy;
    QCOMPARE(IPEAppProxy::m_pInstance, first);
    // Not registered, because a host already exists. finalize() will not delete it, so it lives on
    // the stack.
    FakeAppProxy second;
    QCOMPARE(IPEAppProxy::m_pInstance, first);
}

void TestHostInterfaces::finalizeDeletesAndClears()
{
    // A QPointer turns null when its object is destroyed, so the deletion can be seen without
    // touching freed memory.
    QPointer<QMainWindow> window;
    {
        // The local name ends with the block. From there the host is reachable only through
        // m_pInstance.
        auto *host = new FakeAppProxy;
        window = &host->mainWindow();
    }
    QVERIFY(window);
    IPEAppProxy::finalize();
    QVERIFY(!IPEAppProxy::m_pInstance);
    QVERIFY(!window); // the host was deleted with its main window
    // A new host registers again after finalize().
    auto *next = new FakeAppProxy;
    QCOMPARE(IPEAppProxy::m_pInstance, next);
}

void TestHostInterfaces::finalizeWithoutHost()
{
    IPEAppProxy::finalize();
    // The second call shows that finalize() can be repeated with no host registered.
    IPEAppProxy::finalize();
    QVERIFY(!IPEAppProxy::m_pInstance);
}

void TestHostInterfaces::destroyedHostIsNoLongerReachable()
{
    {
        FakeAppProxy host;
        QCOMPARE(IPEAppProxy::m_pInstance, &host);
    }
    // Had the destructor left the pointer set, finalize() in cleanup() would delete an object that
    // lived on the stack.
    QVERIFY(!IPEAppProxy::m_pInstance);
}

void TestHostInterfaces::settingsRoundTrip()
{
    // The result needs no variable: the constructor registers the host, and cleanup() deletes it.
    new FakeAppProxy;
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    // Nothing is stored under the key yet, so the caller's default comes back.
    QCOMPARE(host->getValue(QStringLiteral("Editors/LastFolder"), QStringLiteral("none")),
             QVariant(QStringLiteral("none")));
    host->setValue(QStringLiteral("Editors/LastFolder"), QStringLiteral("/data/in"));
    QCOMPARE(host->getValue(QStringLiteral("Editors/LastFolder"), QStringLiteral("none")),
             QVariant(QStringLiteral("/data/in")));
    QCOMPARE(host->getLanguageCode(), QStringLiteral("en"));
}

void TestHostInterfaces::foldersAreSeparateAndExist()
{
    FakeAppProxy host;
    const QString applications = host.getApplicationsPath();
    const QString documents = host.getMyDocumentsPath();
    QVERIFY(QDir(applications).exists());
    QVERIFY(QDir(documents).exists());
    QVERIFY(applications != documents);
    QCOMPARE(QFileInfo(host.getPropertySetsPath()).fileName(), QStringLiteral("PropertySets"));
    // Only the folder around "PropertySets" has to exist, not "PropertySets" itself.
    QVERIFY(QDir(QFileInfo(host.getPropertySetsPath()).path()).exists());
}

void TestHostInterfaces::sampleJobsKeepSeveralOwnersPerPath()
{
    FakeAppProxy host;
    host.flowId = QStringLiteral("flow-1");
    host.jobs.insert(QStringLiteral("/jobs/_0001A_a.pdf"), QStringLiteral("element-1"));
    // A QMultiMap keeps both entries for the same path, so one job file can belong to two
    // elements.
    host.jobs.insert(QStringLiteral("/jobs/_0001A_a.pdf"), QStringLiteral("element-2"));
    host.jobs.insert(QStringLiteral("/jobs/_0002B_b.pdf"), QStringLiteral("element-1"));
    QString flowId;
    QMultiMap<QString, QString> jobs;
    // flowId and jobs are output arguments, filled by the call.
    const QFileInfoList files = host.getAvailableJobs(flowId, jobs);
    QCOMPARE(flowId, QStringLiteral("flow-1"));
    // Three entries name two different paths, and each path is listed once.
    QCOMPARE(files.size(), 2);
    QCOMPARE(jobs.values(QStringLiteral("/jobs/_0001A_a.pdf")).size(), 2);
}

void TestHostInterfaces::dialogIsCentredOnTheMainWindow()
{
    FakeAppProxy host;
    // The main window takes ownership of the label.
    host.mainWindow().setCentralWidget(new QLabel(QStringLiteral("main window")));
    host.mainWindow().move(40, 30);
    host.mainWindow().show();
    // The frame's size is known only once the window system has shown the window, and the centre
    // comparison needs it.
    QVERIFY(QTest::qWaitForWindowExposed(&host.mainWindow()));
    // Declared after the host, so it is destroyed first. The other way round, the main window
    // would delete a child that lives on the stack.
    QDialog dialog(&host.mainWindow());
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("value dialog")));
    dialog.resize(200, 100);
    host.alignDialogToWindow(&dialog);
    QCOMPARE(dialog.frameGeometry().center(), host.mainWindow().frameGeometry().center());
    host.alignDialogToWindow(nullptr); // ignored
    QVERIFY(!TestSupport::saveScreenshot(&host.mainWindow(), QStringLiteral("main-window")).isEmpty());
}

void TestHostInterfaces::editorDispatchRecordsAndAnswers_data()
{
    QTest::addColumn<bool>("cancels");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("server");
    QTest::newRow("accepted") << false << "/new" << "ftp.example.org";
    // On cancel the old value and the old server come back, although the fake has new ones ready.
    QTest::newRow("cancelled") << true << "/old" << "localhost";
}

void TestHostInterfaces::editorDispatchRecordsAndAnswers()
{
    QFETCH(bool, cancels);
    QFETCH(QString, result);
    QFETCH(QString, server);
    FakeAppProxy host;
    FakePropertyParent owner;
    host.editorResult = QStringLiteral("/new");
    host.editorCancels = cancels;
    host.editorRelatedValues.insert(QStringLiteral("FTPServer"), QStringLiteral("ftp.example.org"));
    QMap<QString, QString> related{{QStringLiteral("FTPServer"), QStringLiteral("localhost")}};
    // Starts as the opposite of the expected answer, so the check passes only if the call sets it.
    bool cancelled = !cancels;
    const QString value = host.invokeEditor(
        QStringLiteral("choosedir"), QStringLiteral("/old"), QStringLiteral("Directory"),
        QString(), cancelled, &related, QStringLiteral("string"), QStringLiteral("inline"),
        QStringLiteral("FTPReceive"), QStringLiteral("FTPDirectory"), QString(),
        QStringLiteral("Directory"), &owner, nullptr);
    QCOMPARE(value, result);
    QCOMPARE(cancelled, cancels);
    QCOMPARE(related.value(QStringLiteral("FTPServer")), server);
    QCOMPARE(host.editorCalls.size(), 1);
    QCOMPARE(host.editorCalls.first().editorId, QStringLiteral("choosedir"));
    // The record holds the related values as they were passed in: "localhost" even in the accepted
    // row, where the map now says "ftp.example.org".
    QCOMPARE(host.editorCalls.first().relatedValues.value(QStringLiteral("FTPServer")),
             QStringLiteral("localhost"));
    QCOMPARE(host.editorCalls.first().owner, &owner);
}

void TestHostInterfaces::ownerAnswersWhatTheTestSets()
{
    FakePropertyParent owner;
    owner.type = QStringLiteral("FTPReceive");
    owner.invalidTags.insert(QStringLiteral("FTPServer"), QStringLiteral("No server given"));
    owner.extraProperties.insert(qMakePair(QStringLiteral("FTPServer"), QStringLiteral("Editor")),
                                 QStringLiteral("inline"));
    IPropertyParent *parent = &owner;
    QString message;
    // A tag without an entry in invalidTags is valid, and the message stays empty.
    QVERIFY(parent->isValid(QStringLiteral("FTPPort"), message));
    QVERIFY(message.isEmpty());
    QVERIFY(!parent->isValid(QStringLiteral("FTPServer"), message));
    QCOMPARE(message, QStringLiteral("No server given"));
    // Counts valid and invalid answers alike: one question for "FTPPort" and one for "FTPServer".
    QCOMPARE(owner.validityQuestions, 2);
    QCOMPARE(parent->itemType(), QStringLiteral("FTPReceive"));
    QCOMPARE(parent->getExtraProperty(QStringLiteral("FTPServer"), QStringLiteral("Editor")),
             QStringLiteral("inline"));
    QCOMPARE(parent->getExtraProperty(QStringLiteral("FTPServer"), QStringLiteral("Missing")),
             QString());
}

QTEST_MAIN(TestHostInterfaces)
#include "tst_hostinterfaces.moc"
