// The names the items of one job get at a destination, worked out together:
// names that become one there (mended, or compared without case or form)
// stay apart under the shop's rule, or fail the job naming both.
#include "core/files/filehandler.h"
#include "core/files/lefttemporaries.h"
#include "tests/support/files.h"
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace DVCore;

namespace {

// The same word in two Unicode forms: here each accented letter is one character, below it is an
// "e" followed by a combining accent. They look alike but are different strings, of 10 and 12
// characters.
const QString kNfc = QStringLiteral("r\u00e9sum\u00e9.pdf");
const QString kNfd = QStringLiteral("re\u0301sume\u0301.pdf");

JobNames::Rules rulesOf(const QString &kind)
{
    if (kind == QLatin1String("folder"))
        return JobNames::folderRules(false);
    if (kind == QLatin1String("folder ignoring case"))
        return JobNames::folderRules(true);
    if (kind == QLatin1String("ftp"))
        return JobNames::ftpRules();
    // Any other text ends up here, so a misspelt kind in a row would test the archive rules
    // without notice.
    return JobNames::archiveRules();
}

} // namespace

class tst_JobNames : public QObject
{
    Q_OBJECT
private slots:
    void namesThatBecomeOne_data();
    void namesThatBecomeOne();
    void clashFailsTheJobNamingBoth_data();
    void clashFailsTheJobNamingBoth();
    void folderIgnoringCaseIsSeen();
};

void tst_JobNames::namesThatBecomeOne_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("warnings");
    // Three pairs: two names that become a_b.pdf when mended, one name that is mended onto its
    // neighbour, and one word in two Unicode forms.
    const QStringList mixed{"a*b.pdf", "a?b.pdf", "co:lon.pdf", "co_lon.pdf", kNfc, kNfd};
    QTest::newRow("folder keeps every name")
        << "folder" << (mixed + QStringList{"Report.pdf", "report.pdf"})
        << (mixed + QStringList{"Report.pdf", "report.pdf"}) << 0;
    // The first name to come keeps its place and the later one gets a number before its extension.
    // Five are numbered: a_b2, co_lon2, the second résumé, report2 and sub2. In "sub/x.pdf" it is
    // the folder part that clashes with "Sub", so the number goes there. Mending alone, as with
    // "a*b.pdf", gives no warning.
    QTest::newRow("folder ignoring case")
        << "folder ignoring case" << (mixed + QStringList{"Report.pdf", "report.pdf", "Sub", "sub/x.pdf"})
        << QStringList{"a_b.pdf", "a_b2.pdf", "co_lon.pdf", "co_lon2.pdf", kNfc, "r\u00e9sum\u00e92.pdf",
                       "Report.pdf", "report2.pdf", "Sub", "sub2/x.pdf"}
        << 5;
    QTest::newRow("ftp")
        << "ftp" << (mixed + QStringList{"t\tab.pdf", "t_ab.pdf", "Report.pdf", "report.pdf", "Sub", "sub/x.pdf"})
        << QStringList{"a_b.pdf", "a_b2.pdf", "co_lon.pdf", "co_lon2.pdf", kNfc, "r\u00e9sum\u00e92.pdf",
                       "t_ab.pdf", "t_ab2.pdf", "Report.pdf", "report2.pdf", "Sub", "sub2/x.pdf"}
        << 6;
    // Archives keep names that differ only in case, so A.pdf and a.pdf both stay; the Unicode pair
    // and the mended control character still clash.
    QTest::newRow("archive")
        << "archive" << QStringList{"Z", "Z/" + kNfc, "Z/" + kNfd, "Z/v\x01t.pdf", "Z/v_t.pdf", "Z/A.pdf", "Z/a.pdf"}
        << QStringList{"Z", "Z/" + kNfc, "Z/r\u00e9sum\u00e92.pdf", "Z/v_t.pdf", "Z/v_t2.pdf", "Z/A.pdf", "Z/a.pdf"}
        << 2;
    // A.pdf clashes with a.pdf, and its next choice, A2.pdf, clashes with a2.pdf without regard to
    // case, so it becomes A3.pdf.
    QTest::newRow("numbered name already given")
        << "ftp" << QStringList{"a.pdf", "a2.pdf", "A.pdf"}
        << QStringList{"a.pdf", "a2.pdf", "A3.pdf"} << 1;
}

void tst_JobNames::namesThatBecomeOne()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, names);
    QFETCH(QStringList, expected);
    QFETCH(int, warnings);
    // One plan takes all names in order, because each answer depends on the names placed before.
    JobNames plan(rulesOf(kind), AddVersionNumber);
    QStringList given;
    for (const QString &name : names)
        given.append(plan.place(name));
    QCOMPARE(given, expected);
    QCOMPARE(plan.failure(), QString());
    QCOMPARE(plan.warnings().size(), warnings);
    for (const QString &warning : plan.warnings())
        QVERIFY2(warning.contains(QLatin1String("' and '")) && warning.contains(QLatin1String("stored as")),
                 qPrintable(warning));
}

void tst_JobNames::clashFailsTheJobNamingBoth_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("folder ignoring case") << "folder ignoring case" << "Report.pdf" << "report.pdf";
    QTest::newRow("ftp") << "ftp" << "a*b.pdf" << "a?b.pdf";
    QTest::newRow("archive") << "archive" << kNfc << kNfd;
    // Here the mended name comes first and the one that needs no mending second; the clash must be
    // found in this order too.
    QTest::newRow("ftp, mended onto a name as it is") << "ftp" << "co:lon.pdf" << "co_lon.pdf";
}

void tst_JobNames::clashFailsTheJobNamingBoth()
{
    QFETCH(QString, kind);
    QFETCH(QString, first);
    QFETCH(QString, second);
    JobNames plan(rulesOf(kind), Fail);
    QVERIFY(!plan.place(first).isEmpty());
    QCOMPARE(plan.place(second), QString());
    // The message must hold both names as they were given, not the mended form they share.
    QVERIFY2(plan.failure().contains(first) && plan.failure().contains(second),
             qPrintable(plan.failure()));
    QVERIFY(plan.clashed());
    // After a clash the plan stays failed: even a name that clashes with nothing gets an empty
    // answer.
    QCOMPARE(plan.place(QStringLiteral("other.pdf")), QString());
}

void tst_JobNames::folderIgnoringCaseIsSeen()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // What the look makes in the folder, as the folder's watcher hears it.
    TestSupport::MadeNames names(folder.path());
    QVERIFY(names.isValid());
    // Expects the temporary directory to tell case apart, as file systems on Linux usually do. The
    // watcher above has to be in place before this call, or it would miss the file that the call
    // makes and removes.
    QVERIFY(!JobNames::folderIgnoresCase(folder.path()));
    // Hidden entries are listed too, since the file that was made is a hidden one.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    const QStringList made = names.names();
    // One hidden file, under a name the clean-ups after a kill remove: a
    // kill between its making and its removal must not leave it in a shop's
    // folder for good.
    QCOMPARE(made.size(), 1);
    QVERIFY2(LeftTemporaries::isTemporaryName(QFile::encodeName(made.first()).constData()),
             qPrintable(made.first()));
}

QTEST_GUILESS_MAIN(tst_JobNames)
#include "tst_jobnames.moc"
