/*
 * Checks how language packs are found, named, installed and consulted, using pack folders copied
 * into temporary directories. Every test but the first builds a Layout, adds packs to its internal
 * or external side, calls LangSupport::initialize with a product name, a language name and file
 * patterns, and reads back lists and translations. LangSupport is used through static calls, so
 * its state belongs to the whole process. Packs must be in place before the initialize that should
 * install them, and the Layout must outlive the checks, because its destructor resets that state.
 */
#include "core/environment/langsupport.h"
#include "tests/support/files.h"
#include "tests/support/temproot.h"
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>

using Tamsel::LangSupport;
using TestSupport::copyFolder;
using TestSupport::writeFile;

namespace {

// The name starts with the product name that the tests pass to initialize, and packsFolders
// expects the reported folders to end in it, so the two have to change together.
const QString kPacksName = QStringLiteral("Wendro Language Packs");

// The result is empty when the path does not exist, as canonicalFilePath defines it. Create the
// file or folder before calling this, or two different absent paths compare equal.
QString canonical(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// The order of the input is kept, since several tests compare the order in which files were
// installed.
QStringList fileNames(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names.append(QFileInfo(path).fileName());
    return names;
}

// A program folder with its own packs beside it ("internal") and a data
// root with the packs added to the installation ("external"). Everything
// LangSupport installed is removed again when it ends.
class Layout
{
public:
    // Only the program folder is created here; a test that adds no pack therefore checks the case
    // without any.
    Layout()
    {
        QDir().mkpath(programFolder());
        LangSupport::setProgramFolder(programFolder());
    }
    // Members are destroyed after this body has run, so the translators are dropped while m_dir
    // and m_root still hold their files. The empty program folder takes the temporary path out of
    // LangSupport before that path disappears.
    ~Layout()
    {
        LangSupport::reset();
        LangSupport::setProgramFolder(QString());
    }

    // The program sits in app/bin and its packs in app, so LangSupport has to go up one level from
    // the program folder to find them.
    QString programFolder() const { return m_dir.filePath(QStringLiteral("app/bin")); }
    QString internalPacks() const { return m_dir.filePath(QStringLiteral("app/") + kPacksName); }
    QString externalPacks() const { return m_root.filePath(kPacksName); }
    QString packs(bool external) const { return external ? externalPacks() : internalPacks(); }

    // Copies a pack of the test data ("internal/fr") into place.
    bool addPack(bool external, const QString &code) const
    {
        // The test data has the same two sides: with external true and code "fr", external/fr is
        // copied to fr in the external packs folder. TEST_PACKS_DIR has to be a string literal, as
        // it is joined with the slash at compile time. Tests check the returned value first, so a
        // failed copy is not mistaken for a wrong translation.
        return copyFolder(QStringLiteral(TEST_PACKS_DIR "/") + (external ? "external/" : "internal/") + code,
                          packs(external) + QLatin1Char('/') + code);
    }
    // The canonical path is taken after the file is written, because an absent file has none.
    // Comparing canonical paths keeps a linked temporary directory from causing a false
    // difference.
    QString addDoc(bool external, const QString &code, const QString &name) const
    {
        const QString path = packs(external) + QLatin1Char('/') + code + QStringLiteral("/Docs/") + name;
        writeFile(path, "doc");
        return canonical(path);
    }

private:
    QTemporaryDir m_dir;
    TestSupport::TempRoot m_root;
};

// For results whose order is not part of the check. A set also hides duplicates, which is why
// languagesAndCodes compares the size of the list as well.
QSet<QString> asSet(const QStringList &list)
{
    return QSet<QString>(list.cbegin(), list.cend());
}

// The order of the patterns does not decide the order of installation: kDesigner begins with
// Designer*.qm, yet installPatterns expects Common_ja.qm to be installed first.
const QStringList kDesigner = {"Designer*.qm", "GuiCommon*.qm", "Common*.qm"};
const QStringList kServer = {"Common*.qm"};
const QStringList kScripter = {"Common*.qm", "GuiCommon*.qm", "Scripter*.qm"};

} // namespace

class tst_LangSupport : public QObject
{
    Q_OBJECT

private slots:
    // Has to stay first, since Qt Test runs the slots in the order declared and this one describes
    // the state before any initialize in the process.
    void beforeInitialize();
    void packsFolders();
    void withoutPacks();
    void languagesAndCodes();
    void codeInBothPlaces();
    void installPatterns_data();
    void installPatterns();
    void initializeAgain();
    void unknownLanguageInstallsNothing();
    void damagedFile();
    void plural_data();
    void plural();
    void carriageReturns();
    void documentation();
    void concurrentTranslate();
};

// With nothing installed the source text is the answer, but carriage returns are still removed:
// "a\r\nb\r" loses both of them and becomes "a\nb". The folders are reported as "." and not as
// empty strings.
void tst_LangSupport::beforeInitialize()
{
    QVERIFY(LangSupport::installedTranslationFiles().isEmpty());
    QCOMPARE(LangSupport::Translate("Test", "marker"), QString("marker"));
    QCOMPARE(LangSupport::Translate("Test", "a\r\nb\r"), QString("a\nb"));
    QCOMPARE(LangSupport::Translate("Test", ""), QString());
    QCOMPARE(LangSupport::internalPacksFolder(), QString("."));
    QCOMPARE(LangSupport::externalPacksFolder(), QString("."));
    QCOMPARE(LangSupport::GetDocumentationDir(), QDir("."));
}

void tst_LangSupport::packsFolders()
{
    Layout layout;
    LangSupport::initialize("Wendro", "English", kServer);
    // The expected path is made from the canonical parent plus the name, because no pack was added
    // and the full path may not exist yet.
    QCOMPARE(LangSupport::internalPacksFolder(),
             canonical(layout.programFolder() + "/..") + "/" + kPacksName);
    QCOMPARE(LangSupport::externalPacksFolder(), QDir::cleanPath(layout.externalPacks()));
}

// English needs no pack and is the fallback in both directions: an unknown name gives "en" and an
// unknown code gives "English". The list of codes covers packs only, so it is empty while the list
// of languages has one entry.
void tst_LangSupport::withoutPacks()
{
    Layout layout;
    LangSupport::initialize("Wendro", "Français", kServer);
    QCOMPARE(LangSupport::getAvailableLanguages(), QStringList{"English"});
    QVERIFY(LangSupport::getAvailableLanguageCodes().isEmpty());
    QCOMPARE(LangSupport::getCodeFromLanguage("English"), QString("en"));
    QCOMPARE(LangSupport::getCodeFromLanguage("Français"), QString("en"));
    QCOMPARE(LangSupport::getLanguageFromCode("fr"), QString("English"));
    QCOMPARE(LangSupport::getLanguageFromCode("en"), QString("English"));
    QVERIFY(LangSupport::installedTranslationFiles().isEmpty());
    QCOMPARE(LangSupport::Translate("Test", "marker"), QString("marker"));
}

void tst_LangSupport::languagesAndCodes()
{
    Layout layout;
    QVERIFY(layout.addPack(false, "fr"));
    QVERIFY(layout.addPack(false, "de"));
    QVERIFY(layout.addPack(false, "ja"));
    QDir().mkpath(layout.internalPacks() + "/es/Docs"); // no Strings: no pack
    QDir().mkpath(layout.externalPacks() + "/it/Strings"); // no common file
    LangSupport::initialize("Wendro", "English", kServer);

    QCOMPARE(asSet(LangSupport::getAvailableLanguages()),
             (QSet<QString>{"Français", "de", "日本語", "English"}));
    QCOMPARE(LangSupport::getAvailableLanguages().size(), 4);
    // The two lists do not match one to one. The folder "it" has Strings and so counts as a code,
    // but without a common file it adds no language; English is a language without a code in this
    // list.
    QCOMPARE(asSet(LangSupport::getAvailableLanguageCodes()),
             (QSet<QString>{"fr", "de", "ja", "it"}));
    QCOMPARE(LangSupport::getCodeFromLanguage("Français"), QString("fr"));
    QCOMPARE(LangSupport::getCodeFromLanguage("日本語"), QString("ja"));
    // Names are compared with their case, so "français" is unknown and falls back to "en".
    QCOMPARE(LangSupport::getCodeFromLanguage("français"), QString("en"));
    // A pack that does not name its language is listed under its code, but
    // the code is no language name.
    QCOMPARE(LangSupport::getCodeFromLanguage("de"), QString("en"));
    QCOMPARE(LangSupport::getCodeFromLanguage("English"), QString("en"));
    QCOMPARE(LangSupport::getLanguageFromCode("fr"), QString("Français"));
    QCOMPARE(LangSupport::getLanguageFromCode("ja"), QString("日本語"));
    QCOMPARE(LangSupport::getLanguageFromCode("de"), QString("English"));
    QCOMPARE(LangSupport::getLanguageFromCode("xx"), QString("English"));
    // Codes name one pack folder and cannot reach outside the packs.
    QCOMPARE(LangSupport::getLanguageFromCode("../" + kPacksName + "/fr"), QString("English"));
    QCOMPARE(LangSupport::getLanguageFromCode(".."), QString("English"));
    QCOMPARE(LangSupport::getLanguageFromCode(""), QString("English"));
}

// A pack beside the installation wins over the program's own pack.
void tst_LangSupport::codeInBothPlaces()
{
    Layout layout;
    QVERIFY(layout.addPack(false, "fr"));
    QVERIFY(layout.addPack(true, "fr"));
    LangSupport::initialize("Wendro", "English", kServer);
    // The packs are known after this call, but English installs no files from them.
    QVERIFY(LangSupport::installedTranslationFiles().isEmpty());

    // Two fr folders give a single code, named after the external pack. The internal pack's name
    // still leads to that code as well.
    QCOMPARE(LangSupport::getAvailableLanguageCodes(), QStringList{"fr"});
    QCOMPARE(LangSupport::getLanguageFromCode("fr"), QString("Français (installation)"));
    QCOMPARE(LangSupport::getCodeFromLanguage("Français (installation)"), QString("fr"));
    QCOMPARE(LangSupport::getCodeFromLanguage("Français"), QString("fr"));

    // The language is chosen by the internal pack's name, yet the file comes from the external
    // folder: the name leads to the code fr, and for that code the external pack is used.
    LangSupport::initialize("Wendro", "Français", kServer);
    const QStringList installed = LangSupport::installedTranslationFiles();
    QCOMPARE(installed.size(), 1);
    QVERIFY2(installed.first().startsWith(canonical(layout.externalPacks())), qPrintable(installed.first()));
    QCOMPARE(LangSupport::Translate("Test", "marker"), QString("fr external"));
}

// The last column is the translation of a text that several ja files contain, and it names the
// file that wins. In most rows qt_ja.qm is installed last and wins; in the scripter row
// Scripter_ja.qm comes after it. The row without patterns shows that the qt file needs none.
void tst_LangSupport::installPatterns_data()
{
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("shared");

    QTest::newRow("designer") << kDesigner
                              << QStringList{"Common_ja.qm", "Designer_ja.qm", "GuiCommon_ja.qm", "qt_ja.qm"}
                              << "qt_ja";
    QTest::newRow("server") << kServer << QStringList{"Common_ja.qm", "qt_ja.qm"} << "qt_ja";
    QTest::newRow("scripter") << kScripter
                              << QStringList{"Common_ja.qm", "GuiCommon_ja.qm", "qt_ja.qm", "Scripter_ja.qm"}
                              << "Scripter_ja";
    QTest::newRow("no patterns") << QStringList() << QStringList{"qt_ja.qm"} << "qt_ja";
}

void tst_LangSupport::installPatterns()
{
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, installed);
    QFETCH(QString, shared);

    Layout layout;
    QVERIFY(layout.addPack(false, "ja"));
    const QString strings = layout.internalPacks() + "/ja/Strings";
    // The name matches Common*.qm, so the folder would turn up in the installed list if only names
    // were compared.
    QDir().mkpath(strings + "/Common_folder.qm"); // a folder, not a file
    writeFile(strings + "/notes.txt", "not a translation");
    LangSupport::initialize("Wendro", "日本語", patterns);

    QCOMPARE(fileNames(LangSupport::installedTranslationFiles()), installed);
    // The file installed last is consulted first.
    QCOMPARE(LangSupport::Translate("Test", "shared"), shared);
    // Each of these files has one text of its own, translated by the file's name. If the file is
    // not installed, the source must come back: in the server row "designer" stays as it is, while
    // "qtonly" becomes "qt_ja".
    for (const QString &file : {QString("Designer_ja"), QString("GuiCommon_ja"),
                                QString("Scripter_ja"), QString("qt_ja")}) {
        const QString source = file == "Designer_ja" ? "designer"
            : file == "GuiCommon_ja"                 ? "guicommon"
            : file == "Scripter_ja"                  ? "scripter"
                                                     : "qtonly";
        const QString expected = installed.contains(file + ".qm") ? file : source;
        QCOMPARE(LangSupport::Translate("Test", source), expected);
        // Installed into the application too, for the texts Qt translates.
        QCOMPARE(QCoreApplication::translate("Test", source.toUtf8().constData()), expected);
    }
    // The context is part of the lookup, so the same text under another context finds nothing.
    QCOMPARE(LangSupport::Translate("Other", "shared"), QString("shared"));
}

// A second initialize keeps the translators of the first.
void tst_LangSupport::initializeAgain()
{
    Layout layout;
    QVERIFY(layout.addPack(false, "ja"));
    QVERIFY(layout.addPack(false, "fr"));
    LangSupport::initialize("Wendro", "日本語", kServer);
    LangSupport::initialize("Wendro", "Français", kServer);
    // The list keeps the order of installation over both calls. "marker" comes from Common_fr.qm,
    // the newest file; "qtonly" is not in it, so the lookup goes on to qt_ja.qm.
    QCOMPARE(fileNames(LangSupport::installedTranslationFiles()),
             (QStringList{"Common_ja.qm", "qt_ja.qm", "Common_fr.qm"}));
    QCOMPARE(LangSupport::Translate("Test", "marker"), QString("fr internal"));
    QCOMPARE(LangSupport::Translate("Test", "qtonly"), QString("qt_ja"));

    // A reset has to take the translators out of the application too, which the last check here
    // shows.
    LangSupport::reset();
    QVERIFY(LangSupport::installedTranslationFiles().isEmpty());
    QCOMPARE(LangSupport::Translate("Test", "marker"), QString("marker"));
    QCOMPARE(QCoreApplication::translate("Test", "marker"), QString("marker"));
}

// The ja pack is present, so the empty list comes from the unknown name; no other pack is
// installed in its place.
void tst_LangSupport::unknownLanguageInstallsNothing()
{
    Layout layout;
    QVERIFY(layout.addPack(false, "ja"));
    LangSupport::initialize("Wendro", "Klingon", kDesigner);
    QVERIFY(LangSupport::installedTranslationFiles().isEmpty());
    QCOMPARE(LangSupport::Translate("Test", "shared"), QString("shared"));
}

// A file that cannot be loaded names no language and translates nothing;
// the other files of the pack still work.
void tst_LangSupport::damagedFile()
{
    Layout layout;
    QVERIFY(layout.addPack(false, "fr"));
    writeFile(layout.internalPacks() + "/xx/Strings/Common_xx.qm", "not a translation file");
    writeFile(layout.internalPacks() + "/fr/Strings/Common_zz.qm", "not a translation file");
    LangSupport::initialize("Wendro", "English", kServer);
    QVERIFY(LangSupport::getAvailableLanguages().contains("xx"));
    QCOMPARE(LangSupport::getCodeFromLanguage("xx"), QString("en"));
    QCOMPARE(LangSupport::getLanguageFromCode("xx"), QString("English"));

    // This must come before the initialize that logs the warning. Qt Test fails a test whose
    // announced message never arrives, so the line also checks that the bad file is reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot load translation file .*Common_zz.qm"));
    LangSupport::initialize("Wendro", "Français", kServer);
    // The damaged file stays in the list although it translates nothing. It comes after
    // Common_fr.qm and is asked first, so the lookup has to pass on to the good file.
    QCOMPARE(fileNames(LangSupport::installedTranslationFiles()),
             (QStringList{"Common_fr.qm", "Common_zz.qm"}));
    QCOMPARE(LangSupport::Translate("Test", "marker"), QString("fr internal"));
}

void tst_LangSupport::plural_data()
{
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    // French takes the singular for 0 and 1; "%n" is left for the caller.
    QTest::newRow("0") << 0 << "%n fichier";
    QTest::newRow("1") << 1 << "%n fichier";
    QTest::newRow("2") << 2 << "%n fichiers";
    QTest::newRow("1000000") << 1000000 << "%n fichiers";
    // A count of -1 stands for no count and gets the same form as 0 and 1.
    QTest::newRow("no count") << -1 << "%n fichier";
}

void tst_LangSupport::plural()
{
    QFETCH(int, n);
    QFETCH(QString, expected);
    Layout layout;
    QVERIFY(layout.addPack(false, "fr"));
    LangSupport::initialize("Wendro", "Français", kServer);
    QCOMPARE(LangSupport::Translate("Logging", "%n file(s)", n), expected);
    // Without an entry the source comes back for any of the counts, its %n still in place.
    QCOMPARE(LangSupport::Translate("Logging", "%n other(s)", n), QString("%n other(s)"));
}

// Both spellings of the line end find the same entry. The third text has no entry and loses its
// carriage return all the same, so the removal does not depend on a translation.
void tst_LangSupport::carriageReturns()
{
    Layout layout;
    QVERIFY(layout.addPack(false, "fr"));
    LangSupport::initialize("Wendro", "Français", kServer);
    QCOMPARE(LangSupport::Translate("Test", "line one\r\nline two"), QString("ligne un\nligne deux"));
    QCOMPARE(LangSupport::Translate("Test", "line one\nline two"), QString("ligne un\nligne deux"));
    QCOMPARE(LangSupport::Translate("Test", "x\r\ny"), QString("x\ny"));
}

void tst_LangSupport::documentation()
{
    Layout layout;
    QVERIFY(layout.addPack(false, "fr"));
    QVERIFY(layout.addPack(false, "de"));
    QVERIFY(layout.addPack(false, "ja"));
    layout.addDoc(false, "de", "manual.pdf");
    const QString jaManual = layout.addDoc(false, "ja", "manual.pdf");
    const QString jaOnly = layout.addDoc(false, "ja", "only-ja.pdf");

    // No documents in French: the folder is named all the same, and the
    // last pack with documents stands in.
    LangSupport::initialize("Wendro", "Français", kServer);
    QCOMPARE(QDir::cleanPath(LangSupport::GetDocumentationDir().path()),
             canonical(layout.internalPacks()) + "/fr/Docs");
    QCOMPARE(canonical(LangSupport::GetDocumentation("manual.pdf").filePath()), jaManual);
    // A name found in no pack still gives a QFileInfo with that file name, so a caller has to ask
    // exists() before opening it.
    const QFileInfo missing = LangSupport::GetDocumentation("missing.pdf");
    QVERIFY(!missing.exists());
    QCOMPARE(missing.fileName(), QString("missing.pdf"));

    // Documents beside the installation are the chosen language's.
    const QString frManual = layout.addDoc(true, "fr", "manual.pdf");
    // The external fr folder now has Docs but no Strings, and that is enough to make it the
    // documentation folder for French.
    LangSupport::initialize("Wendro", "Français", kServer);
    QCOMPARE(QDir::cleanPath(LangSupport::GetDocumentationDir().path()),
             QDir::cleanPath(layout.externalPacks() + "/fr/Docs"));
    QCOMPARE(canonical(LangSupport::GetDocumentation("manual.pdf").filePath()), frManual);
    // The fallback works file by file: manual.pdf is found in French, only-ja.pdf is not and still
    // comes from the ja pack.
    QCOMPARE(canonical(LangSupport::GetDocumentation("only-ja.pdf").filePath()), jaOnly);
}

void tst_LangSupport::concurrentTranslate()
{
    Layout layout;
    QVERIFY(layout.addPack(false, "ja"));
    LangSupport::initialize("Wendro", "日本語", kDesigner);
    // Mismatches are counted, because a failing QCOMPARE inside the lambda would only return from
    // the lambda. The sum is compared once the threads have ended.
    std::atomic<int> wrong{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&wrong] {
            for (int i = 0; i < 500; ++i) {
                if (LangSupport::Translate("Test", "shared") != QLatin1String("qt_ja"))
                    ++wrong;
                // The text has no plural forms, so the changing count, 0 and 1 included, must not
                // alter the result.
                if (LangSupport::Translate("Test", "designer", i) != QLatin1String("Designer_ja"))
                    ++wrong;
                if (LangSupport::Translate("Test", "unknown") != QLatin1String("unknown"))
                    ++wrong;
            }
        }));
        threads.back()->start();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(tst_LangSupport)
#include "tst_langsupport.moc"
