// The server's list of deleted flows in its main folder: a damaged or
// oversized list is set aside with an error and the server starts; the
// list keeps the newest ids up to its bound; a deletion that can't be
// recorded leaves the flow, its file and its folders as they were; the
// deletions of two threads at once are all on the list; the id of a
// deleted flow is not handed out for a new one.
#include "server/core/sarocserver.h"
#include "server/settings/sarocsettings.h"
#include "core/flow/flow.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>
#include <memory>

using namespace DVCore;

namespace {

// The bound of the list, as the server keeps it.
constexpr int kMostDeletedFlows = 10000;

QString listPath()
{
    return QDir(SarocServer::mServerSettings.getMainFolder()).filePath(QStringLiteral("DeletedFlows.xml"));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool writeFlow(const QString &id)
{
    return writeFile(QDir(SarocServer::mServerSettings.getFlowsFolder()).filePath("Flow_" + id + ".xml"),
                     QStringLiteral("<Data Id=\"%1\"><Header><Fields><Name>Flow %1</Name></Fields></Header></Data>")
                         .arg(id)
                         .toUtf8());
}

QByteArray listOf(int first, int count)
{
    QByteArray xml = "<DeletedFlows>";
    for (int i = first; i < first + count; ++i)
        xml += "<Flow Id=\"old" + QByteArray::number(i) + "\"/>";
    return xml + "</DeletedFlows>";
}

// The ids of the list file, in its order.
QStringList idsInList()
{
    QFile file(listPath());
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return {QStringLiteral("unreadable")};
    QStringList ids;
    for (QDomElement e = document.documentElement().firstChildElement("Flow"); !e.isNull();
         e = e.nextSiblingElement("Flow"))
        ids.append(e.attribute("Id"));
    return ids;
}

} // namespace

class tst_DeletedFlows : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void badListIsSetAside_data();
    void badListIsSetAside();
    void listKeepsTheNewest();
    void unrecordedDeletionKeepsTheFlow();
    void deletionsOfTwoThreadsAreAllKept();
    void deletedIdIsNotHandedOut();

private:
    std::unique_ptr<TestSupport::TempRoot> m_root;
};

void tst_DeletedFlows::init()
{
    m_root.reset(new TestSupport::TempRoot);
    QVERIFY(SarocServer::loadSettings());
    QVERIFY(!SarocServer::mServerSettings.getMainFolder().isEmpty());
    QVERIFY(QDir().mkpath(SarocServer::mServerSettings.getMainFolder()));
}

void tst_DeletedFlows::cleanup()
{
    m_root.reset();
}

void tst_DeletedFlows::badListIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not XML") << QByteArray("<DeletedFlows><Flow Id=");
    QTest::newRow("another document") << QByteArray("<Flows><Flow Id=\"1\"/></Flows>");
    // Above the 8 MB any list of the bound stays far below.
    QTest::newRow("too large") << QByteArray("<DeletedFlows>") + QByteArray(8 * 1024 * 1024, ' ')
            + QByteArray("</DeletedFlows>");
}

void tst_DeletedFlows::badListIsSetAside()
{
    QFETCH(QByteArray, content);
    TestSupport::LogCapture capture;
    QVERIFY(writeFile(listPath(), content));
    QVERIFY(writeFlow("1"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    QCOMPARE(loaded, QStringList{"Flow 1"});
    QVERIFY(capture.contains(SevError, QStringLiteral("The list of deleted flows '%1' is damaged or too large; "
                                                      "copies of flows deleted before this start are not refused")));
    QVERIFY(!QFileInfo::exists(listPath()));
    const QStringList aside = QDir(SarocServer::mServerSettings.getMainFolder())
                                  .entryList({QStringLiteral("DeletedFlows.xml.damaged-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(QDir(SarocServer::mServerSettings.getMainFolder()).filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    // The next deletion starts a new list.
    QVERIFY(server.removeFlow("1"));
    QCOMPARE(idsInList(), QStringList{"1"});
}

void tst_DeletedFlows::listKeepsTheNewest()
{
    QVERIFY(writeFile(listPath(), listOf(0, kMostDeletedFlows + 5)));
    QVERIFY(writeFlow("1"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    QVERIFY(server.removeFlow("1"));
    const QStringList ids = idsInList();
    QCOMPARE(ids.size(), kMostDeletedFlows);
    QCOMPARE(ids.first(), QStringLiteral("old6"));
    QCOMPARE(ids.at(ids.size() - 2), QStringLiteral("old%1").arg(kMostDeletedFlows + 4));
    QCOMPARE(ids.last(), QStringLiteral("1"));
}

void tst_DeletedFlows::unrecordedDeletionKeepsTheFlow()
{
    TestSupport::LogCapture capture;
    // A folder where the list belongs: no file can take its name.
    QVERIFY(QDir().mkpath(listPath()));
    QVERIFY(writeFlow("1"));
    const QString flowFile = QDir(SarocServer::mServerSettings.getFlowsFolder()).filePath("Flow_1.xml");
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    QVERIFY(!server.removeFlow("1"));
    QVERIFY(server.getFlowById("1"));
    QVERIFY(QFileInfo::exists(flowFile));
    QVERIFY(capture.contains(SevError, QStringLiteral("The list of deleted flows '%1' can't be written")));
    QVERIFY(capture.contains(SevError, QStringLiteral("Flow '%1' was not deleted: its deletion can't be recorded")));
    // Once the list can be written the deletion goes through.
    QVERIFY(QDir().rmdir(listPath()));
    QVERIFY(server.removeFlow("1"));
    QVERIFY(!server.getFlowById("1"));
    QVERIFY(!QFileInfo::exists(flowFile));
    QCOMPARE(idsInList(), QStringList{"1"});
}

void tst_DeletedFlows::deletionsOfTwoThreadsAreAllKept()
{
    constexpr int kEach = 20;
    for (int i = 0; i < 2 * kEach; ++i)
        QVERIFY(writeFlow(QString::number(i)));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    QCOMPARE(loaded.size(), 2 * kEach);
    // Two designers delete flows at the same time; each deletion is
    // written out before its flow goes.
    int refused[2] = {0, 0};
    std::unique_ptr<QThread> threads[2];
    for (int t = 0; t < 2; ++t) {
        threads[t].reset(QThread::create([&server, &refused, t] {
            for (int i = t; i < 2 * kEach; i += 2) {
                if (!server.removeFlow(QString::number(i)))
                    ++refused[t];
            }
        }));
        threads[t]->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(refused[0] + refused[1], 0);
    QStringList ids = idsInList();
    QCOMPARE(ids.size(), 2 * kEach);
    ids.sort();
    QStringList expected;
    for (int i = 0; i < 2 * kEach; ++i)
        expected.append(QString::number(i));
    expected.sort();
    QCOMPARE(ids, expected);
    QVERIFY(server.listLoadedFlows().isEmpty());
}

// An imported flow keeps its package's id, which the counter never
// passed; once it is deleted, a new flow gets another.
void tst_DeletedFlows::deletedIdIsNotHandedOut()
{
    QVERIFY(writeFlow("1"));
    SarocServer server;
    QStringList loaded;
    QStringList notLoaded;
    QVERIFY(server.loadAllFlows(loaded, notLoaded));
    QVERIFY(server.removeFlow("1"));
    QCOMPARE(server.getNextFlowId(), quint64(2));
}

QTEST_MAIN(tst_DeletedFlows)
#include "tst_deletedflows.moc"
