// What a killed run of the server program left half written in the folders
// it writes into: the file handler's hidden temporary copies (".~#~", 16
// hexadecimal digits, "_" and the final name) and items it was removing
// (".~#~_del_" and a name). After the next start none is left in an end
// folder, a checkpoint's folder or the settings folder, whichever kind of
// folder it is in; look-alike names a shop may use stay, and so does the
// jobs' work.
#include "server/engine/tests/killedserver.h"
#include "core/files/lefttemporaries.h"
#include <QTemporaryDir>

using namespace KilledServer;

class tst_LeftTemporaries : public QObject
{
    Q_OBJECT
private slots:
    void names_data();
    void names();
    void leftoversGoAtStart();
};

void tst_LeftTemporaries::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("temporary");
    QTest::newRow("copy under way") << ".~#~0123456789abcdef_proof.pdf" << true;
    QTest::newRow("settings being saved") << ".~#~fedcba9876543210_settingsNew.xml" << true;
    QTest::newRow("item being removed") << ".~#~_del_proof.pdf42" << true;
    QTest::newRow("upper-case digits") << ".~#~0123456789ABCDEF_proof.pdf" << false;
    QTest::newRow("too few digits") << ".~#~0123456789abcde_proof.pdf" << false;
    QTest::newRow("no underscore") << ".~#~0123456789abcdefproof.pdf" << false;
    QTest::newRow("removal without a name") << ".~#~_del_" << false;
    QTest::newRow("other hidden folder") << ".~#~utf8" << false;
    QTest::newRow("output a hand-over staged") << ".~ho~00001-0" << true;
    QTest::newRow("hand-over mark alone") << ".~ho~" << false;
    QTest::newRow("a job") << "_00001_proof.pdf" << false;
}

void tst_LeftTemporaries::names()
{
    QFETCH(QString, name);
    QFETCH(bool, temporary);
    QCOMPARE(DVCore::LeftTemporaries::isTemporaryName(QFile::encodeName(name).constData()), temporary);
}

// In -> Out (an end folder) and In -> a checkpoint; the leftovers of a
// killed run in Out, in the checkpoint's folder and in the settings folder.
void tst_LeftTemporaries::leftoversGoAtStart()
{
    const QString data = qEnvironmentVariable("LOMVARD_DATA_ROOT");
    QVERIFY(!data.isEmpty());
    const QString root = QDir::cleanPath(data + QStringLiteral("/../left"));
    QDir(root).removeRecursively();
    const auto path = [&](const QString &name) { return root + QLatin1Char('/') + name; };
    Server server;
    QCOMPARE(server.setUp(root, {folder("1", "In", path("in")), folder("2", "Out", path("out")),
                                 checkpoint("3", "Approve", path("approve")), folder("4", "Later", path("later")),
                                 move("10", "1", "2"), move("11", "1", "3"), move("12", "3", "4")}),
             QString());
    for (const char *name : {"in", "out", "approve", "later"})
        QVERIFY(QDir().mkpath(path(name)));
    const QString settings = server.appData() + QStringLiteral("/settings");
    const QStringList left = {path("out/.~#~0123456789abcdef_r00-job00.pdf"),
                              path("out/.~#~00112233445566ff_folder-job"),
                              path("approve/.~#~a0a1a2a3a4a5a6a7__00001_proof.pdf"),
                              path("approve/.~#~_del__00002_old.pdf17"),
                              settings + QStringLiteral("/.~#~fedcba9876543210_settingsNew.xml")};
    const QStringList kept = {path("out/.~#~notes"), path("out/.~#~0123456789ABCDEF_shop.pdf"),
                              path("approve/.~#~utf8-x"), settings + QStringLiteral("/.~#~shop.xml")};
    for (const QString &item : left) {
        if (item.endsWith(QLatin1String("folder-job")))
            QVERIFY(TestSupport::writeFile(item + QStringLiteral("/page1.pdf"), "%PDF-1.4 part"));
        else
            QVERIFY(TestSupport::writeFile(item, "half"));
    }
    for (const QString &item : kept)
        QVERIFY(TestSupport::writeFile(item, "keep"));

    QVERIFY(server.start());
    // Jobs dropped now go their ways as before.
    QVERIFY(TestSupport::writeFile(path("in/fresh.pdf"), "%PDF-1.4 fresh"));
    QVERIFY(QTest::qWaitFor(
        [&] {
            const QStringList items = itemsIn(path("out"));
            return std::any_of(items.cbegin(), items.cend(),
                               [](const QString &item) { return withoutPrefix(item) == "fresh.pdf"; });
        },
        kWait));
    QStringList still;
    for (const QString &item : left) {
        if (QFileInfo::exists(item))
            still << item;
    }
    QVERIFY2(still.isEmpty(), qPrintable(still.join(QLatin1Char('\n'))));
    for (const QString &item : kept)
        QVERIFY2(QFileInfo::exists(item), qPrintable(item));
    QVERIFY(server.stop());
}

QTEST_GUILESS_MAIN(tst_LeftTemporaries)
#include "tst_lefttemporaries.moc"
