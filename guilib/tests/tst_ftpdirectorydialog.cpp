/*
 * Runs a real FTPDirectoryDialog against an FTP server process that serves a temporary folder
 * tree, and checks what its widgets, its log and the related-value map hold afterwards. The tree,
 * the server and the fake application proxy are built once and shared, so a test that changes one
 * of them has to put it back. Tests reach the dialog's widgets by object name. The dialog works
 * asynchronously: a test acts, waits for a log line or for the connect button to come back, and
 * only then compares.
 */
#include "guilib/valuedialogs/ftpdirectorydialog.h"

#include "guilib/tests/doubles/fakeappproxy.h"

#include "guilib/tests/ftppeers.h"
#include "tests/support/screenshots.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimeZone>
#include <QTreeWidget>

#include <memory>

using GuiLib::FTPDirectoryDialog;

namespace {

using FtpPeers::kHost;
using FtpPeers::kPassword;
using FtpPeers::kUser;
// The waits count this text in the log, so it has to match the dialog's wording exactly; a changed
// wording shows up as timeouts.
const QString kChanged = QStringLiteral("Changed current directory to");
// "café" as UTF-8 on disk; the server reports its bytes, read as Latin-1.
const QString kCafe = QStringLiteral("caf\u00e9");
// Five characters against the four of kCafe: the two bytes c3 a9 of the last letter become one
// Latin-1 character each.
const QString kCafeReported = QString::fromLatin1("caf\xc3\xa9");

// The callers use the result without a null check, so both the object name and the widget type
// must match what the dialog creates.
template<typename T>
T *child(QDialog &dialog, const char *name)
{
    return dialog.findChild<T *>(QLatin1String(name));
}

// Gives the visible texts in row order. The name the server uses is kept apart, in the item's
// Qt::UserRole data.
QStringList directoryTexts(QDialog &dialog)
{
    QStringList texts;
    auto *list = child<QListWidget>(dialog, "directoryList");
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

QString logText(QDialog &dialog)
{
    return child<QTextEdit>(dialog, "log")->toPlainText();
}

// The log is only added to while a dialog lives, so this is a running total: 1 after the opening
// walk, 2 after the next successful change. Tests wait for the next total, not for a difference.
int listingsEnded(QDialog &dialog)
{
    return int(logText(dialog).count(kChanged));
}

// Returns null when the text is missing and also when it appears twice, so a duplicated row fails
// a test just as an absent one does.
QListWidgetItem *directoryItem(QDialog &dialog, const QString &text)
{
    const QList<QListWidgetItem *> found =
        child<QListWidget>(dialog, "directoryList")->findItems(text, Qt::MatchExactly);
    return found.size() == 1 ? found.first() : nullptr;
}

void doubleClick(QDialog &dialog, QListWidgetItem *item)
{
    auto *list = child<QListWidget>(dialog, "directoryList");
    const QPoint at = list->visualItemRect(item).center();
    // An item view takes its mouse input on the viewport, and visualItemRect() is in viewport
    // coordinates. The plain click has to come first: the view accepts a double click only on the
    // item that was pressed before it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

class tst_FTPDirectoryDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void buildsTheWindowFromTheRelatedValues();
    void walksToTheValueAndOkReturnsIt();
    void walkEndsWhereTheServerEnds_data();
    void walkEndsWhereTheServerEnds();
    void failedLogOnGivesTheControlsBack();
    void showsSizesAndDatesOfFiles_data();
    void showsSizesAndDatesOfFiles();
    void browsesWithDoubleClicks();
    void secondDoubleClickWaitsForTheFirst();
    void namesAreShownAsLocalNames();
    void serverTextsAreNotMarkup();
    void emptyUserLogsOnAnonymously_data();
    void emptyUserLogsOnAnonymously();
    void cancelLeavesTheRelatedValues();
    void connectStartsAgainAtTheLogOnDirectory();
    void proxySettingsAreUsed();

private:
    // Connection values that reach the shared server. A fresh map is built on each call, because
    // the dialog gets a pointer to the map and may change it.
    QMap<QString, QString> related(const QString &password = kPassword) const;

    // Declared before the server, so it is destroyed after it and the served folder outlives the
    // process.
    QTemporaryDir m_root;
    std::unique_ptr<PeerProcess> m_server;
    // Not deleted here; cleanupTestCase() ends its life through IPEAppProxy::finalize().
    FakeAppProxy *m_host = nullptr;
};

// Builds the tree before the server starts. Other tests count on its exact content: four folders
// and one file at the top, one folder in /in, and two folders and seven files in /in/jobs.
void tst_FTPDirectoryDialog::initTestCase()
{
    QVERIFY(m_root.isValid());
    QDir root(m_root.path());
    // mkpath() makes the parents too. The last name looks like an HTML tag on purpose, for
    // serverTextsAreNotMarkup().
    for (const QString &folder : {QStringLiteral("in/jobs/new"), QStringLiteral("in/jobs/old"),
                                  QStringLiteral("out"), kCafe + QStringLiteral("/sub"),
                                  QStringLiteral("<u>under")})
        QVERIFY(root.mkpath(folder));
    // Fixed in UTC, so the moment stored in the files does not depend on the time zone of the
    // machine.
    const QDateTime stamp(QDate(2020, 3, 5), QTime(12, 0), QTimeZone::utc());
    // The sizes lie on both sides of the 1 KB and 2 KB limits, where the rounding of the size
    // column shows.
    for (qint64 size : {0, 1023, 1024, 1536, 2047, 2048, 1048576}) {
        QFile file(root.filePath(QStringLiteral("in/jobs/size%1.pdf").arg(size)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
        // The time is set after the resize, which would otherwise renew it, and while the file is
        // open, as setFileTime() requires.
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    // The only file at the top; connectStartsAgainAtTheLogOnDirectory() expects exactly one row
    // there.
    QFile top(root.filePath(QStringLiteral("readme.txt")));
    QVERIFY(top.open(QIODevice::WriteOnly));
    top.write("hello");
    top.close();
    m_server = FtpPeers::startServer(m_root.path());
    QVERIFY2(m_server->port() != 0, m_server->errors().constData());
    m_host = new FakeAppProxy;
    // Constructing the fake is enough to make it the application-wide instance; nothing is
    // assigned here.
    QCOMPARE(IPEAppProxy::m_pInstance, m_host);
}

void tst_FTPDirectoryDialog::cleanupTestCase()
{
    // The server is stopped here and not left to the destructor, so it has ended before the
    // temporary folder is removed.
    IPEAppProxy::finalize();
    m_server.reset();
}

void tst_FTPDirectoryDialog::init()
{
    // Without this the proxy settings of proxySettingsAreUsed() would still apply to a test run
    // after it.
    m_host->settings.clear();
}

void tst_FTPDirectoryDialog::cleanup()
{
    // Clients the dialogs let go are deleted through the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QMap<QString, QString> tst_FTPDirectoryDialog::related(const QString &password) const
{
    // The port is known only once the server runs, so it is read at the time of the call.
    // FTPTransferMode is here because OK removes that key and Cancel must keep it.
    return {{QStringLiteral("FTPServer"), kHost},
            {QStringLiteral("FTPPort"), QString::number(m_server->port())},
            {QStringLiteral("FTPLogin"), kUser},
            {QStringLiteral("FTPPassword"), password},
            {QStringLiteral("FTPPassive"), QStringLiteral("Yes")},
            {QStringLiteral("FTPTransferMode"), QStringLiteral("No")}};
}

void tst_FTPDirectoryDialog::buildsTheWindowFromTheRelatedValues()
{
    // FTPServer and FTPPort are left out: the server field must stay empty, and the port field
    // must fall back to 21.
    QMap<QString, QString> values{{QStringLiteral("FTPLogin"), QStringLiteral("me")},
                                  {QStringLiteral("FTPPassword"), QStringLiteral("pw")},
                                  {QStringLiteral("FTPPassive"), QStringLiteral("No")}};
    FTPDirectoryDialog dialog(&m_host->mainWindow(), QStringLiteral("FTP directory"), &values,
                              QStringLiteral("/in"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("FTP directory"));
    QCOMPARE(child<QLineEdit>(dialog, "serverEdit")->text(), QString());
    QCOMPARE(child<QLineEdit>(dialog, "userEdit")->text(), QStringLiteral("me"));
    QCOMPARE(child<QLineEdit>(dialog, "passwordEdit")->text(), QStringLiteral("pw"));
    QCOMPARE(child<QLineEdit>(dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
    QCOMPARE(child<QLineEdit>(dialog, "portEdit")->text(), QStringLiteral("21"));
    QVERIFY(!child<QCheckBox>(dialog, "passiveCheck")->isChecked());
    QCOMPARE(dialog.size(), QSize(640, 480));
    QCOMPARE(dialog.minimumSize(), QSize(640, 480));
    QVERIFY(dialog.isSizeGripEnabled());
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    auto *files = child<QTreeWidget>(dialog, "fileList");
    QCOMPARE(files->columnCount(), 3);
    QCOMPARE(files->headerItem()->text(0), QStringLiteral("File Name"));
    QCOMPARE(files->headerItem()->text(1), QStringLiteral("Size"));
    QCOMPARE(files->headerItem()->text(2), QStringLiteral("Modified"));
    // Without a server nothing connects: the dialog waits for the button.
    QVERIFY(child<QPushButton>(dialog, "connectButton")->isEnabled());
    // Lets the event loop run for a while, so that a connection started by mistake would have time
    // to write to the log.
    QTest::qWait(100);
    QCOMPARE(logText(dialog), QString());
    QCOMPARE(child<QListWidget>(dialog, "directoryList")->count(), 0);

    // With no values at all, passive mode is on; only an explicit "No", as above, turns it off. A
    // null parent is accepted too.
    QMap<QString, QString> none;
    FTPDirectoryDialog defaults(nullptr, QString(), &none, QString());
    QVERIFY(child<QCheckBox>(defaults, "passiveCheck")->isChecked());
}

void tst_FTPDirectoryDialog::walksToTheValueAndOkReturnsIt()
{
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(&m_host->mainWindow(), QStringLiteral("FTP"), &values,
                              QStringLiteral("/in/jobs/new"));
    dialog.show();
    // A server among the values makes the dialog connect by itself, so the button is already
    // disabled without a click.
    QVERIFY(!child<QPushButton>(dialog, "connectButton")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    QVERIFY(child<QPushButton>(dialog, "connectButton")->isEnabled());
    QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);

    // The walk stops one level above the value: it lists /in/jobs and selects "new" there instead
    // of entering it. The parent entry is the first row; the others come in the server's order and
    // are sorted before the comparison.
    QCOMPARE(directoryTexts(dialog).first(), QStringLiteral(".."));
    QStringList names = directoryTexts(dialog).mid(1);
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("new"), QStringLiteral("old")}));
    auto *list = child<QListWidget>(dialog, "directoryList");
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems().first()->text(), QStringLiteral("new"));
    QCOMPARE(list->item(0)->data(Qt::UserRole).toString(), QStringLiteral(".."));
    QVERIFY(!list->item(0)->icon().isNull());
    QVERIFY(!directoryItem(dialog, QStringLiteral("new"))->icon().isNull());
    // The result is the listed folder plus the selected name: /in/jobs and "new" give
    // /in/jobs/new.
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/in/jobs/new"));
    QCOMPARE(dialog.getCurrentDirectoryVisible(), QStringLiteral("/in/jobs/new"));

    const QString log = logText(dialog);
    QVERIFY2(log.contains(QStringLiteral("Connecting to 127.0.0.1...")), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("Connected to 127.0.0.1. ")));
    QVERIFY(log.contains(QStringLiteral("Logged onto 127.0.0.1. ")));
    QVERIFY(log.contains(kChanged + QStringLiteral(" /in/jobs/new. ")));
    QVERIFY(!log.contains(kPassword));
    TestSupport::saveScreenshot(&dialog, QStringLiteral("ftpdirectorydialog"));

    QTest::mouseClick(child<QPushButton>(dialog, "okButton"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/in/jobs/new"));
    // OK writes the connection fields back and drops FTPTransferMode. Comparing whole maps also
    // catches a key that was added.
    QMap<QString, QString> expected = related();
    expected.remove(QStringLiteral("FTPTransferMode"));
    QCOMPARE(values, expected);
}

void tst_FTPDirectoryDialog::walkEndsWhereTheServerEnds_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("folders");
    // True when a folder change on the way was refused, which the log shows as reply 550.
    QTest::addColumn<bool>("failedChange");

    QTest::newRow("root") << "/" << "/"
                          << QStringList{"<u>under", kCafe, "in", "out"} << false;
    QTest::newRow("empty") << "" << "/" << QStringList{"<u>under", kCafe, "in", "out"}
                           << false;
    // The top level is listed with "in" selected, so the result is /in although the folders shown
    // are those of the root. The root has no parent entry.
    QTest::newRow("top folder") << "/in" << "/in"
                                << QStringList{"<u>under", kCafe, "in", "out"} << false;
    // The last name is only looked up in the listing, never entered. With no "gone" to select, the
    // result is the listed folder /in/jobs and no command fails.
    QTest::newRow("last name missing") << "/in/jobs/gone" << "/in/jobs"
                                       << QStringList{"..", "new", "old"} << false;
    // Here "missing" has to be entered to reach "new". The server refuses, and the walk ends by
    // listing /in, the last folder it got into.
    QTest::newRow("middle name missing") << "/in/missing/new" << "/in"
                                         << QStringList{"..", "jobs"} << true;
}

void tst_FTPDirectoryDialog::walkEndsWhereTheServerEnds()
{
    QFETCH(QString, value);
    QFETCH(QString, result);
    QFETCH(QStringList, folders);
    QFETCH(bool, failedChange);

    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, value);
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    QVERIFY(child<QPushButton>(dialog, "connectButton")->isEnabled());
    QStringList shown = directoryTexts(dialog);
    // The parent entry stays in its place and the rest is sorted. value(0) gives an empty string
    // for an empty list, so the offset is then 0 and does not pass the end.
    std::sort(shown.begin() + (shown.value(0) == QLatin1String("..") ? 1 : 0), shown.end());
    QCOMPARE(shown, folders);
    QCOMPARE(dialog.getCurrentDirectory(), result);
    QCOMPARE(logText(dialog).contains(QStringLiteral("550")), failedChange);
}

void tst_FTPDirectoryDialog::failedLogOnGivesTheControlsBack()
{
    QMap<QString, QString> values = related(QStringLiteral("wrong"));
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QStringLiteral("/in/jobs"));
    // No listing ends after a refused log-on, so the wait is for the button, which is disabled
    // from construction on.
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog, "connectButton")->isEnabled(), 20000);
    QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);
    QVERIFY2(logText(dialog).contains(QStringLiteral("530")), qPrintable(logText(dialog)));
    QCOMPARE(listingsEnded(dialog), 0);
    // The wanted /in/jobs is not kept as the path, since the walk never began.
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/"));
}

void tst_FTPDirectoryDialog::showsSizesAndDatesOfFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("size");
    // The size is divided by 1024, the fraction is dropped, and the result is at least 1. So 0 and
    // 1023 give 0, raised to 1; 1536 and 2047 give 1; 2048 gives 2. There is no larger unit:
    // 1048576 is shown as 1024 KB.
    QTest::newRow("empty") << "size0.pdf" << "1 KB";
    QTest::newRow("below 1 KB") << "size1023.pdf" << "1 KB";
    QTest::newRow("1 KB") << "size1024.pdf" << "1 KB";
    QTest::newRow("1.5 KB") << "size1536.pdf" << "1 KB";
    QTest::newRow("just below 2 KB") << "size2047.pdf" << "1 KB";
    QTest::newRow("2 KB") << "size2048.pdf" << "2 KB";
    QTest::newRow("1 MB") << "size1048576.pdf" << "1024 KB";
}

void tst_FTPDirectoryDialog::showsSizesAndDatesOfFiles()
{
    QFETCH(QString, name);
    QFETCH(QString, size);
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QStringLiteral("/in/jobs/new"));
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    auto *files = child<QTreeWidget>(dialog, "fileList");
    // One row for each size made in initTestCase(). The folders "new" and "old" appear in the
    // directory list only.
    QCOMPARE(files->topLevelItemCount(), 7);
    const QList<QTreeWidgetItem *> rows = files->findItems(name, Qt::MatchExactly, 0);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first()->text(1), size);
    // An old file: the site's machine listing gives its exact time (a
    // plain listing would give its day only), shown in local time.
    const QDateTime stamp(QDate(2020, 3, 5), QTime(12, 0), QTimeZone::utc());
    // In a zone one hour ahead of UTC, for example, the noon stamp reads 13:00.
    QCOMPARE(rows.first()->text(2), stamp.toLocalTime().toString(QStringLiteral("dd MMM yyyy hh:mm")));
    QVERIFY(!rows.first()->icon(0).isNull());
}

void tst_FTPDirectoryDialog::browsesWithDoubleClicks()
{
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QString());
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    QVERIFY(!directoryTexts(dialog).contains(QStringLiteral("..")));

    // One double click, the path expected after it, and whether the folder reached shows a parent
    // entry.
    struct Step
    {
        QString click;
        QString path;
        bool parentShown;
    };
    // Goes two levels down and back up by the parent entry, which must be resolved to /in and then
    // / instead of being appended to the path.
    const QList<Step> steps{{QStringLiteral("in"), QStringLiteral("/in"), true},
                            {QStringLiteral("jobs"), QStringLiteral("/in/jobs"), true},
                            {QStringLiteral(".."), QStringLiteral("/in"), true},
                            {QStringLiteral(".."), QStringLiteral("/"), false}};
    int listed = 1;
    for (const Step &step : steps) {
        // Looked up anew for each step, because each listing fills the list again and earlier item
        // pointers do not last.
        QListWidgetItem *item = directoryItem(dialog, step.click);
        QVERIFY2(item, qPrintable(step.click));
        doubleClick(dialog, item);
        // Checked before the event loop runs again: the double click itself locks the controls,
        // not the server's answer.
        QVERIFY(!child<QPushButton>(dialog, "connectButton")->isEnabled());
        ++listed;
        QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), listed, 20000);
        QVERIFY(child<QPushButton>(dialog, "connectButton")->isEnabled());
        QCOMPARE(directoryTexts(dialog).contains(QStringLiteral("..")), step.parentShown);
        QCOMPARE(dialog.getCurrentDirectory(), step.path);
    }

    // In /in a selected ".." adds nothing, a selected folder its name.
    doubleClick(dialog, directoryItem(dialog, QStringLiteral("in")));
    // The loop left the total at 5, the opening listing and four steps, so this waits for the
    // sixth.
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), listed + 1, 20000);
    auto *list = child<QListWidget>(dialog, "directoryList");
    list->setCurrentItem(directoryItem(dialog, QStringLiteral("..")));
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/in"));
    QCOMPARE(dialog.getCurrentDirectoryVisible(), QStringLiteral("/in"));
    list->setCurrentItem(directoryItem(dialog, QStringLiteral("jobs")));
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/in/jobs"));

    // A change that fails leaves the path as it was.
    QFile::rename(m_root.filePath(QStringLiteral("in/jobs")),
                  m_root.filePath(QStringLiteral("in/jobs.moved")));
    // The list still shows "jobs" although the folder has just been renamed on disk, so the server
    // has to refuse the change.
    doubleClick(dialog, directoryItem(dialog, QStringLiteral("jobs")));
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog, "connectButton")->isEnabled(), 20000);
    // Renamed back before the checks, since a failing check leaves the function at once and later
    // tests need the folder.
    QFile::rename(m_root.filePath(QStringLiteral("in/jobs.moved")),
                  m_root.filePath(QStringLiteral("in/jobs")));
    QVERIFY(logText(dialog).contains(QStringLiteral("550")));
    // A folder still selected would add its name to the result; without a selection the bare path
    // is seen.
    list->clearSelection();
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/in"));
}

void tst_FTPDirectoryDialog::secondDoubleClickWaitsForTheFirst()
{
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QString());
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    // Both double clicks come before the server answers the first.
    doubleClick(dialog, directoryItem(dialog, QStringLiteral("in")));
    // The second double click is dropped, not queued: the total stays at 2 and the dialog ends in
    // /in, never in /out.
    doubleClick(dialog, directoryItem(dialog, QStringLiteral("out")));
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 2, 20000);
    // Gives a second change that was wrongly kept the time to finish; it would raise the total to
    // 3.
    QTest::qWait(200);
    QCOMPARE(listingsEnded(dialog), 2);
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/in"));
    QStringList shown = directoryTexts(dialog);
    shown.sort();
    QCOMPARE(shown, (QStringList{QStringLiteral(".."), QStringLiteral("jobs")}));
}

void tst_FTPDirectoryDialog::namesAreShownAsLocalNames()
{
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QString());
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    QListWidgetItem *cafe = directoryItem(dialog, kCafe);
    QVERIFY(cafe);
    // The item shows the decoded name but keeps the server's own, which is the one the path is
    // built from.
    QCOMPARE(cafe->data(Qt::UserRole).toString(), kCafeReported);
    doubleClick(dialog, cafe);
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 2, 20000);
    QCOMPARE(directoryTexts(dialog), (QStringList{QStringLiteral(".."), QStringLiteral("sub")}));
    // The same folder in two forms: getCurrentDirectory() in the server's naming, and the visible
    // variant decoded for people to read.
    QCOMPARE(dialog.getCurrentDirectory(), QLatin1Char('/') + kCafeReported);
    QCOMPARE(dialog.getCurrentDirectoryVisible(), QLatin1Char('/') + kCafe);
    QVERIFY(logText(dialog).contains(kChanged + QStringLiteral(" /") + kCafe));

    // The value in the server's naming is walked into again.
    QMap<QString, QString> again = related();
    // A stored result has to work as a starting value, so a path returned in the server's naming
    // must lead back to the same folder.
    FTPDirectoryDialog walk(nullptr, QString(), &again,
                            QLatin1Char('/') + kCafeReported + QStringLiteral("/sub"));
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(walk), 1, 20000);
    QCOMPARE(walk.getCurrentDirectory(), QLatin1Char('/') + kCafeReported + QStringLiteral("/sub"));
    QCOMPARE(walk.getCurrentDirectoryVisible(), QLatin1Char('/') + kCafe + QStringLiteral("/sub"));
}

void tst_FTPDirectoryDialog::serverTextsAreNotMarkup()
{
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QStringLiteral("/<u>under"));
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    // toPlainText() drops tags, so a name inserted into the log as HTML would read "/under" here.
    QVERIFY2(logText(dialog).contains(kChanged + QStringLiteral(" /<u>under. ")),
             qPrintable(logText(dialog)));
}

void tst_FTPDirectoryDialog::emptyUserLogsOnAnonymously_data()
{
    QTest::addColumn<QString>("password");
    // The password the server must receive. The same text must be missing from the log, so in the
    // first row even the substitute password may not show up there.
    QTest::addColumn<QString>("sent");
    QTest::newRow("no password") << QString() << "anonymous";
    QTest::newRow("a password") << "guest@example.org" << "guest@example.org";
}

void tst_FTPDirectoryDialog::emptyUserLogsOnAnonymously()
{
    QFETCH(QString, password);
    QFETCH(QString, sent);
    // Declared before the process that writes into it, so the folder is removed only after that
    // process object is gone.
    QTemporaryDir records;
    QVERIFY(records.isValid());
    const QString recordFile = records.filePath(QStringLiteral("commands.txt"));
    // A server of its own in place of the shared one: it writes the commands it receives to a file
    // and answers the log-on with 530.
    PeerProcess recording(QStringLiteral("recordingftpserver.py"), {recordFile});
    QVERIFY(recording.port() != 0);
    // FTPLogin is absent, which leaves the user field empty.
    QMap<QString, QString> values{{QStringLiteral("FTPServer"), kHost},
                                  {QStringLiteral("FTPPort"), QString::number(recording.port())},
                                  {QStringLiteral("FTPPassword"), password}};
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QString());
    // The 530 reply answers the password, so by the time it is in the log both commands have been
    // sent and the record can be read.
    QTRY_VERIFY_WITH_TIMEOUT(logText(dialog).contains(QStringLiteral("530")), 20000);
    QFile record(recordFile);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QByteArray commands = record.readAll();
    // The line end is part of the search, so a longer name that merely starts with "anonymous"
    // would not pass.
    QVERIFY2(commands.contains("USER anonymous\n"), commands.constData());
    QVERIFY2(commands.contains("PASS " + sent.toLatin1() + "\n"), commands.constData());
    // The server repeated the password; the log does not.
    QVERIFY2(!logText(dialog).contains(sent), qPrintable(logText(dialog)));
}

void tst_FTPDirectoryDialog::cancelLeavesTheRelatedValues()
{
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QStringLiteral("/in"));
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    // Fields are changed first, so that values written back by mistake would differ from the
    // original map.
    child<QLineEdit>(dialog, "serverEdit")->setText(QStringLiteral("elsewhere"));
    child<QCheckBox>(dialog, "passiveCheck")->setChecked(false);
    QTest::mouseClick(child<QPushButton>(dialog, "cancelButton"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // The map is compared as a whole, including FTPTransferMode, which OK would have removed.
    QCOMPARE(values, related());
}

void tst_FTPDirectoryDialog::connectStartsAgainAtTheLogOnDirectory()
{
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QStringLiteral("/in/jobs"));
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(listingsEnded(dialog), 1, 20000);
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/in/jobs"));
    QTest::mouseClick(child<QPushButton>(dialog, "connectButton"), Qt::LeftButton);
    // Checked right after the click, before any answer can be handled: the wait cursor is set and
    // both lists are emptied at once, so no old rows stay while connecting.
    QCOMPARE(dialog.cursor().shape(), Qt::WaitCursor);
    QCOMPARE(child<QListWidget>(dialog, "directoryList")->count(), 0);
    QCOMPARE(child<QTreeWidget>(dialog, "fileList")->topLevelItemCount(), 0);
    // The listing asked for before the log-on may fail; the one after it
    // ends the second connection.
    QTRY_VERIFY_WITH_TIMEOUT(listingsEnded(dialog) == 2
                                 && logText(dialog).count(QStringLiteral("Logged onto")) == 2,
                             20000);
    QStringList shown = directoryTexts(dialog);
    shown.sort();
    QCOMPARE(shown, (QStringList{"<u>under", kCafe, "in", "out"}));
    // The starting value is used for the first connection only; a new one begins at the log-on
    // folder, with no folder selected.
    QCOMPARE(dialog.getCurrentDirectory(), QStringLiteral("/"));
    QCOMPARE(child<QTreeWidget>(dialog, "fileList")->topLevelItemCount(), 1);
    QVERIFY(child<QPushButton>(dialog, "connectButton")->isEnabled());
}

void tst_FTPDirectoryDialog::proxySettingsAreUsed()
{
    // A SOCKS5 proxy where nobody listens: the log-on cannot get through.
    m_host->settings.insert(QStringLiteral("FtpProxy/ProxyHost"), kHost);
    m_host->settings.insert(QStringLiteral("FtpProxy/ProxyType"), QStringLiteral("SOCKS5 proxy"));
    // The settings reach the dialog through the fake application proxy, so they must be in place
    // before it is constructed.
    m_host->settings.insert(QStringLiteral("FtpProxy/ProxyPort"), 1);
    m_host->settings.insert(QStringLiteral("FtpProxy/ProxyPassword"),
                            QStringLiteral("proxy-secret"));
    QMap<QString, QString> values = related();
    FTPDirectoryDialog dialog(nullptr, QString(), &values, QStringLiteral("/in"));
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>(dialog, "connectButton")->isEnabled(), 20000);
    const QString log = logText(dialog);
    // The connect step is reported as done even though no proxy answers. The failure comes with
    // the log-on, so the missing "Logged onto" line is what shows that the proxy was used; a
    // direct connection would have got through.
    QVERIFY2(log.contains(QStringLiteral("Connected to 127.0.0.1. ")), qPrintable(log));
    QVERIFY(!log.contains(QStringLiteral("Logged onto")));
    QCOMPARE(listingsEnded(dialog), 0);
    QVERIFY(!log.contains(QStringLiteral("proxy-secret")));
}

// With Qt Widgets in use this creates the QApplication that the dialogs need. The moc output is
// included below because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_MAIN(tst_FTPDirectoryDialog)
#include "tst_ftpdirectorydialog.moc"
