/*
 * Checks how PDF presets, kept as .joboptions files, are located, listed, given localized names,
 * and copied out of and into their folders. init points the user and machine data folders at a
 * fresh temporary tree and cleanup takes it down again, so tests do not see the presets of the
 * real machine. In between, settings creates the folder of one domain and layout, preset drops
 * files into it, and the static look-ups or a PresetConfigurator work on the result. Square
 * brackets around a name mark a read-only preset in lists and select the shared folder when
 * copying.
 */
#include "core/plugin/iadobeconfigurator.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <memory>

using namespace DVCore;
using TestSupport::EnvGuard;

namespace {

// The operation under which getJoboptionsDirPath logs its failures; settingsFolders looks for it.
const QString kDirContext = QStringLiteral("DistillerPlugin::loadDistillerJobOptions");

// The least that makes the abstract configurator usable here: fixed names, and a job step that
// does nothing.
class PresetConfigurator : public IAdobeConfigurator
{
public:
    // The layout flag belongs to the base class, so it is assigned in the body; a member
    // initializer list cannot name it.
    explicit PresetConfigurator(bool newLayout) { m_newPresetLayout = newLayout; }
    QString getName() override { return QStringLiteral("Photoshop"); }
    QString getShortName() override { return getName(); }
    QString getFormatsString() override { return QStringLiteral("pdf"); }
    QString getAppleAppName() override { return QStringLiteral("Adobe Photoshop"); }
    int executeJobImplCustomPart(const Flow *, const IJT *, IJTAction, PluginInfo *,
                                 ILogInterface *) override
    {
        return 0;
    }
};

// Gives lists a fixed order for comparison. QString sorts by character code, so capitals come
// before "[" and "[" before small letters: "Mine", "[Mine]", "notes.txt".
QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

class tst_PdfPresets : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void settingsFolders_data();
    void settingsFolders();
    void listOfOneFolder();
    void newLayoutList();
    void oldLayoutList();
    void localizedResource();
    void localizedNames_data();
    void localizedNames();
    void unknownLanguage();
    void hasProperty();
    void exportProperty();
    void importProperty();
    void unsafeNamesStayOut_data();
    void unsafeNamesStayOut();
    void twoThreadsReadPresets();

private:
    // The settings folder of one domain and layout, created.
    QString settings(bool user, bool newLayout);
    QString preset(const QString &folder, const QString &name, bool readOnly = false,
                   const QByteArray &content = "joboptions");

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EnvGuard> m_userGuard;
    std::unique_ptr<EnvGuard> m_machineGuard;
    QString m_user;
    QString m_machine;
};

// Qt Test runs this before each test function and again before each data row, so no row sees the
// files of another.
void tst_PdfPresets::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_user = m_dir->filePath("user");
    m_machine = m_dir->filePath("machine");
    QVERIFY(QDir().mkpath(m_user) && QDir().mkpath(m_machine));
    // On Linux these two variables decide where Qt's standard paths look for the user's data and
    // for data shared by the machine.
    m_userGuard = std::make_unique<EnvGuard>("XDG_DATA_HOME", m_user.toUtf8());
    m_machineGuard = std::make_unique<EnvGuard>("XDG_DATA_DIRS", m_machine.toUtf8());
}

// Goes in the reverse order of init, so the guards are gone before the folder their variables
// point at is deleted.
void tst_PdfPresets::cleanup()
{
    m_machineGuard.reset();
    m_userGuard.reset();
    m_dir.reset();
}

QString tst_PdfPresets::settings(bool user, bool newLayout)
{
    // For example, the user's new layout gives user/Adobe/Adobe PDF/Settings, while the machine's
    // old layout gives machine/Adobe PDF/Settings, without the Adobe level.
    const QString path = (user ? m_user : m_machine) + (newLayout ? "/Adobe" : "")
        + "/Adobe PDF/Settings";
    // mkpath may have created several levels, so the loop below climbs from Settings to the
    // temporary folder itself and ends at the first path outside it.
    QDir().mkpath(path);
    // Open to everybody, so that the unprivileged checks below judge only
    // the preset files themselves.
    for (QString folder = path; folder.startsWith(m_dir->path()); folder = QFileInfo(folder).path())
        QFile::setPermissions(folder, QFile::Permissions(0x7755));
    return path;
}

QString tst_PdfPresets::preset(const QString &folder, const QString &name, bool readOnly,
                               const QByteArray &content)
{
    // Callers pass the bare preset name. The suffix is added here, and the lists are expected to
    // take it off again.
    const QString path = folder + "/" + name + ".joboptions";
    TestSupport::writeFileOrFail(path, content);
    // 0444 or 0666: read-only or writable for whoever looks.
    QFile::setPermissions(path, readOnly ? QFile::Permissions(0x4444) : QFile::Permissions(0x6666));
    return path;
}

void tst_PdfPresets::settingsFolders_data()
{
    QTest::addColumn<bool>("newLayout");
    QTest::addColumn<bool>("shared");
    // An empty value creates no folder, and "pdf" stops one level short of Settings, so each of
    // the two failure messages has a row.
    QTest::addColumn<QString>("make"); // "settings", "pdf" (Adobe PDF only) or ""
    QTest::addColumn<QString>("debug");
    QTest::newRow("user, new") << true << false << "settings" << "";
    QTest::newRow("machine, new") << true << true << "settings" << "";
    QTest::newRow("machine, old") << false << true << "settings" << "";
    // The old layout has no folder for the user, so asking for one still gives the machine's.
    QTest::newRow("old ignores shared") << false << false << "settings" << "";
    QTest::newRow("no Adobe PDF") << true << false << ""
                                  << "Can't load Distiller setting. Can't find Adobe PDF folder";
    QTest::newRow("no Settings") << false << true << "pdf"
                                 << "Can't load Distiller setting. Can't find Adobe PDF settings folder";
}

void tst_PdfPresets::settingsFolders()
{
    QFETCH(bool, newLayout);
    QFETCH(bool, shared);
    QFETCH(QString, make);
    QFETCH(QString, debug);
    // The same rule as in the rows: the user's folder counts just for the new layout without the
    // shared flag; the other combinations use the machine's.
    const bool user = newLayout && !shared;
    // Stays null in the rows that are to fail. QCOMPARE takes a null and an empty string as equal,
    // so either is accepted as the result.
    QString expected;
    if (make == "settings")
        expected = settings(user, newLayout);
    else if (make == "pdf")
        QDir().mkpath((user ? m_user : m_machine) + (newLayout ? "/Adobe" : "") + "/Adobe PDF");
    // Capturing starts after the folders are made, so the count below covers the look-up alone.
    TestSupport::LogCapture capture;
    QCOMPARE(IAdobeConfigurator::getJoboptionsDirPath(newLayout, shared), expected);
    if (debug.isEmpty())
        QCOMPARE(capture.count(), 0);
    else
        QVERIFY(capture.contains(SevDebug, debug, kDirContext));
}

void tst_PdfPresets::listOfOneFolder()
{
    const QString folder = settings(false, false);
    preset(folder, "High Quality Print");
    preset(folder, "Locked", true);
    // A file with another suffix is listed too, under its full name, while ".joboptions" is cut
    // off. The hidden file and the folder made below are left out.
    TestSupport::writeFileOrFail(folder + "/notes.txt", "n");
    QFile::setPermissions(folder + "/notes.txt", QFile::Permissions(0x6666));
    preset(folder, ".hidden");
    QDir().mkpath(folder + "/sub.joboptions");
    // The superuser may write even to a file with mode 0444, so the brackets around "Locked" can
    // be tested just without those rights.
    TestSupport::Unprivileged unprivileged;
    QCOMPARE(sorted(IAdobeConfigurator::getFullJoboptionsListFromPath(folder, true)),
             QStringList({"High Quality Print", "[Locked]", "notes.txt"}));
    // With false as the second argument the same entries come back, without the read-only
    // brackets.
    QCOMPARE(sorted(IAdobeConfigurator::getFullJoboptionsListFromPath(folder, false)),
             QStringList({"High Quality Print", "Locked", "notes.txt"}));
    // An empty path must give an empty list. QDir would read it as the current directory and list
    // whatever lies there.
    QCOMPARE(IAdobeConfigurator::getFullJoboptionsListFromPath(QString(), true), QStringList());
}

void tst_PdfPresets::newLayoutList()
{
    const QString shared = settings(false, true);
    const QString user = settings(true, true);
    // Two of these, "Standard" and "PDFA1b 2005 CMYK", are missing from both expected lists, as is
    // the user's "Oversized Pages": the new layout filters such names out.
    for (const char *name : {"Standard", "PDFX4 2007", "Mine", "PDFA1b 2005 CMYK"})
        preset(shared, name);
    preset(user, "Mine");
    preset(user, "Oversized Pages");
    preset(user, "Own", true);
    // Without brackets the two copies of "Mine" carry the same label and are listed once. With
    // brackets, below, the labels differ and both stay.
    QCOMPARE(sorted(IAdobeConfigurator::getJoboptionsList(false, true)),
             QStringList({"Mine", "Own", "PDFX4 2007"}));
    // Shared presets are all shown read-only; the user's writable copy of
    // "Mine" is listed besides the shared one.
    TestSupport::Unprivileged unprivileged;
    QCOMPARE(sorted(IAdobeConfigurator::getJoboptionsList(true, true)),
             QStringList({"Mine", "[Mine]", "[Own]", "[PDFX4 2007]"}));
}

void tst_PdfPresets::oldLayoutList()
{
    const QString folder = settings(false, false);
    // The old layout filters differently: "PDFA DRAFT" and "Standard" drop out, but "Oversized
    // Pages", which the new layout hides, is kept.
    for (const char *name : {"PDFA DRAFT", "Standard", "Oversized Pages", "Press"})
        preset(folder, name);
    preset(folder, "Fixed", true);
    QCOMPARE(sorted(IAdobeConfigurator::getJoboptionsList(false, false)),
             QStringList({"Fixed", "Oversized Pages", "Press"}));
    TestSupport::Unprivileged unprivileged;
    // Here brackets follow the file's own permissions, although the folder is the machine's: just
    // "Fixed", which was made read-only, gets them.
    QCOMPARE(sorted(IAdobeConfigurator::getJoboptionsList(true, false)),
             QStringList({"Oversized Pages", "Press", "[Fixed]"}));
}

void tst_PdfPresets::localizedResource()
{
    QFile file(":/xml/xml_PDFPresetsLocalized.xml");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    QVERIFY(document.setContent(&file));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("PresetsLocalized"));
    QStringList languages;
    // These are preset names with underscores for spaces, since an XML tag cannot contain a space:
    // "PDFX4 2007" is looked for as PDFX4_2007.
    const QStringList keys{"High_Quality_Print", "MAGAZINE_Ad_2006_JPN", "Oversized_Pages",
                           "PDFA1b_2005_CMYK", "PDFA1b_2005_RGB", "PDFX1a_2001", "PDFX1a_2001_JPN",
                           "PDFX1a_2003", "PDFX1a_2003_JPN", "PDFX3_2002", "PDFX3_2002_JPN",
                           "PDFX3_2003", "PDFX3_2003_JPN", "PDFX4_2007", "PDFX4_2007_JPN",
                           "Press_Quality", "Rich_Content_PDF", "Smallest_File_Size", "Standard"};
    for (QDomElement language = root.firstChildElement(); !language.isNull();
         language = language.nextSiblingElement()) {
        languages << language.tagName();
        QStringList found;
        for (QDomElement e = language.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            found << e.tagName();
        // Lists compare in order, so a language with a missing, additional or moved key fails
        // here.
        QCOMPARE(found, keys);
    }
    QCOMPARE(languages,
             QStringList({"English", "Arabic", "ChineseSimplified", "ChineseTraditional", "Czech",
                          "Danish", "Dutch", "Finnish", "French", "German", "Greek", "Hebrew",
                          "Hungarian", "Italian", "Japanese", "Norwegian", "Polish", "Portuguese",
                          "Russian", "Spanish", "Swedish", "Turkish"}));
}

void tst_PdfPresets::localizedNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");
    // The brackets are no part of the key, but they come back around the translated text.
    QTest::newRow("bracketed") << "[High Quality Print]" << "German" << "[Qualitativ hochwertiger Druck]";
    QTest::newRow("plain") << "PDFA1b 2005 CMYK" << "English" << "PDF/A-1b:2005 (CMYK)";
    QTest::newRow("Japan") << "PDFX1a 2001 JPN" << "English" << "PDF/X-1a:2001 (Japan)";
    // The Russian entry exists, as localizedResource checks, but has no text, so the name itself
    // is used and not an empty label.
    QTest::newRow("empty text") << "Standard" << "Russian" << "Standard";
    QTest::newRow("no key") << "My Own Preset" << "French" << "My Own Preset";
    QTest::newRow("no key, bracketed") << "[Mine]" << "French" << "[Mine]";
}

void tst_PdfPresets::localizedNames()
{
    QFETCH(QString, name);
    QFETCH(QString, language);
    QFETCH(QString, expected);
    TestSupport::LogCapture capture;
    QCOMPARE(IAdobeConfigurator::getJoboptionRealname(name, language), expected);
    // Falling back to the given name is normal for a user's own preset and must not be logged,
    // unlike the unknown language in the next test.
    QCOMPARE(capture.count(), 0);
}

void tst_PdfPresets::unknownLanguage()
{
    TestSupport::LogCapture capture;
    // The caller still gets a usable name, the untranslated one, along with the assert message.
    QCOMPARE(IAdobeConfigurator::loadPDFPresetLocalizedName("Press Quality", "Klingon"),
             QStringLiteral("Press Quality"));
    QVERIFY(capture.contains(SevAssert,
                             "Can't find localized preset name for this language: Klingon",
                             "IAdobeConfigurator::loadPDFPresetLocalizedName"));
}

void tst_PdfPresets::hasProperty()
{
    preset(settings(false, true), "Mine");
    preset(settings(false, true), "Standard");
    PresetConfigurator adobe(true);
    // Brackets and letter case do not matter for the match, and neither does the second argument,
    // which is a text here and null below.
    QVERIFY(adobe.hasProperty("[mINE]", "ignored"));
    QVERIFY(adobe.hasProperty("Mine", QString()));
    // The file is there, but "Standard" is one of the names the new layout hides, and a hidden
    // preset counts as absent.
    QVERIFY(!adobe.hasProperty("Standard", QString()));
    QVERIFY(!adobe.hasProperty("Other", QString()));
}

void tst_PdfPresets::exportProperty()
{
    const QString shared = settings(false, true);
    const QString user = settings(true, true);
    // The two copies differ in content, so the exported bytes tell which folder was read.
    preset(shared, "Both", false, "shared copy");
    preset(user, "Both", false, "user copy");
    preset(user, "Users", false, "only the user's");
    const QString out = m_dir->filePath("export");
    QDir().mkpath(out);
    PresetConfigurator adobe(true);

    QString name = "[Both]", path;
    // Starts as true so that the check below proves the call has set it to false.
    bool isFile = true;
    // Brackets select the shared folder, so the user's copy is passed over, and they are left out
    // of the exported file's name.
    QVERIFY(adobe.exportProperty(name, out, path, isFile));
    QVERIFY(!isFile);
    QCOMPARE(path, out + "/Both.joboptions");
    QCOMPARE(TestSupport::readFile(path), QByteArray("shared copy"));

    name = "Users";
    // A name without brackets is taken from the user's folder.
    QVERIFY(adobe.exportProperty(name, out, path, isFile));
    QCOMPARE(TestSupport::readFile(out + "/Users.joboptions"), QByteArray("only the user's"));

    name = "Missing";
    QVERIFY(!adobe.exportProperty(name, out, path, isFile));
    QCOMPARE(path, out + "/Missing.joboptions"); // set even though nothing was copied
    QVERIFY(!QFileInfo::exists(path));

    QVERIFY(!adobe.exportProperty(name, m_dir->filePath("no-folder"), path, isFile));
}

void tst_PdfPresets::importProperty()
{
    const QString shared = settings(false, true);
    const QString user = settings(true, true);
    const QString carried = m_dir->filePath("carried.joboptions");
    TestSupport::writeFileOrFail(carried, "carried");
    PresetConfigurator adobe(true);

    QString file = carried;
    // The target is chosen as in the export: a plain name goes to the user's folder, a bracketed
    // one to the shared folder.
    QVERIFY(adobe.importProperty("Mine", file));
    QCOMPARE(TestSupport::readFile(user + "/Mine.joboptions"), QByteArray("carried"));
    QVERIFY(adobe.importProperty("[Company]", file));
    QCOMPARE(TestSupport::readFile(shared + "/Company.joboptions"), QByteArray("carried"));

    // An existing preset is never overwritten.
    preset(user, "Kept", false, "original");
    QVERIFY(!adobe.importProperty("Kept", file));
    QCOMPARE(TestSupport::readFile(user + "/Kept.joboptions"), QByteArray("original"));

    // The old layout has one folder for both.
    PresetConfigurator old(false);
    const QString local = settings(false, false);
    // The brackets are still removed from the file name, though they have no second folder to
    // choose here.
    QVERIFY(old.importProperty("[Old]", file));
    QVERIFY(QFileInfo::exists(local + "/Old.joboptions"));

    QDir(local).removeRecursively();
    // With the settings folder gone there is no place to copy to, and the import reports failure.
    QVERIFY(!old.importProperty("Another", file));
}

void tst_PdfPresets::unsafeNamesStayOut_data()
{
    QTest::addColumn<QString>("name");
    // From user/Adobe/Adobe PDF/Settings this would lead to user/Adobe/escaped.joboptions, which
    // is still inside the tree compared below.
    QTest::newRow("parent") << "../../escaped";
    QTest::newRow("separator") << "sub/name";
    QTest::newRow("dot dot") << "..";
    // The name has to be judged after the brackets are removed, when "../escaped" remains; for
    // "[]" nothing remains.
    QTest::newRow("bracketed parent") << "[../escaped]";
    QTest::newRow("empty") << "[]";
}

void tst_PdfPresets::unsafeNamesStayOut()
{
    QFETCH(QString, name);
    const QString user = settings(true, true);
    // Both settings folders exist, so a refusal is due to the name and not to a missing target.
    settings(false, true);
    const QString carried = m_dir->filePath("carried.joboptions");
    TestSupport::writeFileOrFail(carried, "carried");
    const QString out = m_dir->filePath("export");
    QDir().mkpath(out);
    // Taken once all fixtures are in place. The comparison at the end then shows any file that
    // either call has added to or removed from the tree.
    const QStringList before = TestSupport::tree(m_dir->path());
    PresetConfigurator adobe(true);
    TestSupport::LogCapture capture;
    QString file = carried;
    QVERIFY(!adobe.importProperty(name, file));
    // Counted before the export runs, so the single error belongs to the import.
    QCOMPARE(capture.operations(SevError).size(), 1);
    QString value = name, path;
    bool isFile = false;
    QVERIFY(!adobe.exportProperty(value, out, path, isFile));
    QCOMPARE(TestSupport::tree(m_dir->path()), before);
    Q_UNUSED(user);
}

void tst_PdfPresets::twoThreadsReadPresets()
{
    preset(settings(false, true), "Mine");
    // Each thread writes just its own element, and both are read after the waits, so plain bools
    // are enough.
    bool ok[2] = {true, true};
    const auto worker = [&](int n) {
        return QThread::create([&, n] {
            // Each thread has a configurator of its own, so what the two have in common is the
            // static name look-up and the folders on disk.
            PresetConfigurator adobe(true);
            for (int i = 0; i < 100; ++i) {
                if (IAdobeConfigurator::getJoboptionRealname("[Press Quality]", "German")
                        != QStringLiteral("[Druckausgabequalität]")
                    || !adobe.hasProperty("Mine", QString()))
                    ok[n] = false;
            }
        });
    };
    std::unique_ptr<QThread> a(worker(0)), b(worker(1));
    a->start();
    b->start();
    QVERIFY(a->wait(60000) && b->wait(60000));
    QVERIFY(ok[0] && ok[1]);
}

QTEST_MAIN(tst_PdfPresets)
#include "tst_pdfpresets.moc"
