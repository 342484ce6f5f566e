/*
 * Tests how script packages are built, unpacked and read, how declarations are parsed from them,
 * and how their fields are injected into flow elements and connections. Packager turns a
 * PackageSpec into a real package on disk, and the test functions pass its path to the static
 * functions of ScriptPackageManager, to ScriptPackageDeclaration or to FlowObject. The manager and
 * FlowObject hold static state that outlives a test function, so cleanup() resets it after each
 * run. Many tests end by checking that the base folder is empty again, as a call that unpacks a
 * package must also remove what it unpacked.
 */
#include "core/environment/logmessage.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/scriptpackagedeclaration.h"
#include "core/flow/scriptpackagemanager.h"
#include "core/flow/scriptpackagemanifest.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using DVCore::FlowObject;
using DVCore::ScriptPackageDeclaration;
using DVCore::ScriptPackageManager;
using DVCore::ScriptPackageManifest;
using DVCore::ScriptProgramFiles;
using TestSupport::dataFile;
using TestSupport::readFile;
using TestSupport::tree;
using TestSupport::writeFile;

namespace {

// Has to equal the password the manager starts with, which archivePasswordSetting() compares.
// cleanup() writes it back after each run, because setArchivePassword() changes a static setting
// that the next test would otherwise inherit.
const QString s_defaultArchivePassword = QStringLiteral("#qmv>ropdwlz");

// The parts of a package, written into a source folder and packed as the
// script development application packs them.
struct PackageSpec
{
    // Goes into the manifest and also gives the default names of the declaration, the program and
    // the package file: "Bare" leads to Bare.xml, Bare.js and Bare.sscript.
    QString name = QStringLiteral("PressCheck");
    // A relative name is looked up among the test data; an absolute path is read as it stands. The
    // content is packed under the declaration's name, not under the fixture's.
    QString declarationFixture = QStringLiteral("PressCheck.xml");
    // Only a null string selects the default. An empty but non-null string goes into the manifest
    // as it is, and then no declaration file is written.
    QString declarationField;                      // null: "<name>.xml"
    // When this list and programTexts are both empty, build() adds one JavaScript program named
    // after the package.
    QList<ScriptProgramFiles> programs;            // language and file name
    // Any entry here also switches off the default program, even if no program has that file name.
    // validPackages() uses this to get a manifest without programs.
    QMap<QString, QByteArray> programTexts;        // file name -> text
    QString icon;                                  // file name, empty for none
    // False leaves the icon named in the manifest while its file is neither written nor packed.
    bool writeIcon = true;
    QString appleBinary;
    QString password;                              // author password
    bool encrypt = false;
    // These files are still written to the source folder and named in the manifest, but left out
    // of the archive. The manifest itself can't be skipped, as build() adds it to the list
    // directly.
    QStringList skipFiles;                         // names not packed
};

// Writes the files of a PackageSpec below the root folder and packs them there. One packager can
// build several packages, since each build gets its own source folder.
class Packager
{
public:
    explicit Packager(const QString &root)
        : m_root(root)
    {
    }

    // Returns the path of the package, or a null string if saving the manifest or packing fails,
    // so callers check isEmpty() first. packageName changes only the name of the package file; the
    // manifest keeps spec.name.
    QString build(const PackageSpec &spec, const QString &packageName = QString())
    {
        // The counter gives src0, src1 and so on, so files of an earlier build can't get mixed
        // into a later one. mkpath() also creates the root if it doesn't exist yet.
        const QString source = m_root + QStringLiteral("/src") + QString::number(m_count++);
        QDir().mkpath(source);
        QStringList files;
        // Writes a file into the source folder and lists it for packing unless the spec skips it.
        // Skipping gives a package whose manifest names a file that the archive lacks.
        auto add = [&](const QString &name, const QByteArray &content) {
            const QString path = source + QLatin1Char('/') + name;
            writeFile(path, content);
            if (!spec.skipFiles.contains(name))
                files.append(path);
        };
        ScriptPackageManifest manifest;
        manifest.setField("ScripterInstanceName", spec.name);
        manifest.setField("ScriptPackageFormatVersion", "1.0");
        manifest.setPassword(spec.password);
        const QString declaration = spec.declarationField.isNull() ? spec.name + ".xml" : spec.declarationField;
        manifest.setField("ScriptDeclarationFile", declaration);
        QList<ScriptProgramFiles> programs = spec.programs;
        // The default program is added only if the spec gives neither programs nor texts. With the
        // single text "unused" the list stays empty, and the branch below sets the manifest field
        // to no text.
        if (programs.isEmpty() && spec.programTexts.isEmpty())
            programs.append(ScriptProgramFiles("JavaScript", spec.name + ".js"));
        for (const ScriptProgramFiles &program : programs)
            manifest.addScriptProgramFiles(program);
        if (programs.isEmpty())
            manifest.setField("ScriptProgramFiles", QString());
        manifest.setField("ScriptIconFile", spec.icon);
        manifest.setField("AppleBinary", spec.appleBinary);
        if (!manifest.save(source + "/manifest.xml"))
            return QString();
        files.append(source + "/manifest.xml");

        // Names with a slash, and the dot names, would make add() write outside the source folder
        // or onto a folder. They still reach the manifest, so a test can build a package that
        // merely names such a file: "../PressCheck.xml" is in the manifest, but no file is written
        // for it.
        const bool plainName = !declaration.isEmpty() && !declaration.contains('/')
            && declaration != "." && declaration != "..";
        if (plainName) {
            // This source is the fixture file and hides the folder of the same name. add() still
            // writes to the folder, because the lambda captured the outer variable.
            const QString source = QFileInfo(spec.declarationFixture).isAbsolute()
                ? spec.declarationFixture
                : dataFile(spec.declarationFixture);
            add(declaration, readFile(source));
        }
        for (const ScriptProgramFiles &program : programs) {
            // The manifest already holds these names; only writing and packing the file is left
            // out, for the same reason as with the declaration.
            if (program.fileName.contains('/') || program.fileName.isEmpty() || program.fileName == "..")
                continue;
            // Without a given text the content is the language followed by " text é". The
            // non-ASCII letter is written as its two UTF-8 bytes.
            add(program.fileName, spec.programTexts.value(program.fileName,
                                                          program.language.toUtf8() + " text \xc3\xa9"));
        }
        // The length 15 counts the first byte 0x89 and the 14 characters after it, without the
        // terminating zero. packageFiles() compares with the same 15 bytes.
        if (!spec.icon.isEmpty() && spec.writeIcon && !spec.icon.contains('/'))
            add(spec.icon, QByteArray("\x89PNG icon bytes", 15));
        // Unlike the other names, this one isn't checked for slashes, so a spec has to give a
        // plain file name.
        if (!spec.appleBinary.isEmpty())
            add(spec.appleBinary, "compiled");

        const QString package = m_root + QLatin1Char('/') + (packageName.isEmpty() ? spec.name : packageName)
            + QStringLiteral(".sscript");
        // Building the same package name twice in one root replaces the older file. Where both
        // packages are needed, packageFiles() passes another packageName.
        QFile::remove(package);
        if (!ScriptPackageManager::createPackage(package, files, spec.encrypt))
            return QString();
        return package;
    }

private:
    QString m_root;
    int m_count = 0;
};

} // namespace

// Qt Test runs the private slots in the order they are declared. init() and cleanup() surround
// each test function and, with a data function, each of its rows, so no row sees the files of
// another. The "_data" slots only fill the table for the function of the same name.
class tst_ScriptPackage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void archivePasswordSetting();
    void authorPasswords();
    void manifestFields();
    void validPackages_data();
    void validPackages();
    void scriptText_data();
    void scriptText();
    void batchUnpacksOnce();
    void tempFolderNames();
    void declarationParts();
    void declarationWithoutElementFields();
    void packageFiles();
    void createPackageWithMissingFile();
    void protectedPackage();
    void hostileManifestNames_data();
    void hostileManifestNames();
    void hostileArchiveEntries();
    void wrongArchivePassword();
    void notAnArchive();
    void linkLeavingPackage();
    void declarationFromPackage();
    void declarationFromDocument();
    void declarationNames_data();
    void declarationNames();
    void defaultDeclaration();
    void scriptElementKeepsNameAndPosition();
    void scriptElementFromPackage();
    void scriptConnectionFields();

private:
    // Owns the temporary folder, which is deleted with its content when the pointer is reset. A
    // new one is made for each run.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The folder handed to the manager for unpacking. It is kept apart from packages and source
    // folders, so that an empty tree(m_base) proves that nothing unpacked was left behind.
    QString m_base;
};

void tst_ScriptPackage::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    m_base = m_dir->filePath("base");
    QDir().mkpath(m_base);
}

// Also runs after a failed check, which leaves its test function early. finishLoading() therefore
// ends a batch that batchUnpacksOnce() may have left open, and it comes before the reset of m_dir,
// while the unpacked folder still exists.
void tst_ScriptPackage::cleanup()
{
    ScriptPackageManager::finishLoading();
    ScriptPackageManager::setArchivePassword(s_defaultArchivePassword);
    FlowObject::finalize();
    m_dir.reset();
}

// Stands first among the test slots on purpose: no cleanup() has run yet, so the first comparison
// sees the manager's own starting value. Placed later, it would only see what cleanup() had
// written back.
void tst_ScriptPackage::archivePasswordSetting()
{
    QCOMPARE(ScriptPackageManager::archivePassword(), s_defaultArchivePassword);
    ScriptPackageManager::setArchivePassword("other");
    QCOMPARE(ScriptPackageManager::archivePassword(), QString("other"));
}

// Covers the stored forms of the author password: a salted hash, a clear value and an empty value.
// All comparisons respect case.
void tst_ScriptPackage::authorPasswords()
{
    const QString stored = ScriptPackageManifest::hashPassword("secret");
    QVERIFY(stored.startsWith("pbkdf2-sha256$"));
    QVERIFY(!stored.contains("secret"));
    QVERIFY(ScriptPackageManifest::hashPassword("secret") != stored); // salted
    QVERIFY(ScriptPackageManifest::checkPassword(stored, "secret"));
    QVERIFY(!ScriptPackageManifest::checkPassword(stored, "SECRET"));
    QVERIFY(!ScriptPackageManifest::checkPassword(stored, ""));
    // A clear value of an older package still opens it, exactly.
    QVERIFY(ScriptPackageManifest::checkPassword("word", "word"));
    QVERIFY(!ScriptPackageManifest::checkPassword("word", "WORD"));
    // An empty stored value means that no password is set. It is matched by the empty text and
    // refuses everything else.
    QVERIFY(ScriptPackageManifest::checkPassword("", ""));
    QVERIFY(!ScriptPackageManifest::checkPassword("", "x"));
    // A damaged hash is a clear value, which no other text matches.
    QVERIFY(!ScriptPackageManifest::checkPassword("pbkdf2-sha256$99999999999$AA==$AA==", "x"));

    // Saving a manifest of an older package stores the hash instead.
    const QString path = m_dir->filePath("manifest.xml");
    QVERIFY(writeFile(path, "<Manifest><ScripterPassword>word</ScripterPassword></Manifest>"));
    // The clear value has to be accepted before the save, and the same password has to match the
    // hash after it. Saving must change only the stored form, not which password opens the
    // package.
    ScriptPackageManifest old(path);
    QVERIFY(old.checkPassword("word"));
    QVERIFY(old.save(path));
    // The angle brackets tie the search to the whole text of the element.
    QVERIFY(!readFile(path).contains(">word<"));
    const ScriptPackageManifest saved(path);
    QVERIFY(saved.getField("ScripterPassword").startsWith("pbkdf2-sha256$"));
    QVERIFY(saved.checkPassword("word"));
    QVERIFY(!saved.checkPassword("other"));

    ScriptPackageManifest fresh;
    // Setting no password succeeds and leaves the field empty instead of storing a hash of the
    // empty text. rehashPassword() then returns false, as there is nothing to convert.
    QVERIFY(fresh.setPassword(QString()));
    QCOMPARE(fresh.getField("ScripterPassword"), QString());
    QVERIFY(!fresh.rehashPassword());
}

void tst_ScriptPackage::manifestFields()
{
    ScriptPackageManifest manifest;
    manifest.setField("ScriptIconFile", "a.png");
    manifest.setField("ScriptIconFile", "b.png");
    // A second setField() with the same name replaces the text instead of adding another element,
    // which the count below confirms.
    QCOMPARE(manifest.getField("ScriptIconFile"), QString("b.png"));
    QCOMPARE(manifest.getDocument().elementsByTagName("ScriptIconFile").count(), 1);
    // QCOMPARE takes a null and an empty QString as equal, so this and the similar comparisons
    // further down demand an empty text but not a null one.
    QCOMPARE(manifest.getField("Missing"), QString());
    QVERIFY(manifest.getScriptProgramFiles().isEmpty());
    manifest.addScriptProgramFiles(ScriptProgramFiles("JavaScript", "p.js"));
    manifest.addScriptProgramFiles(ScriptProgramFiles("AppleScript", "p.scpt"));
    const QList<ScriptProgramFiles> programs = manifest.getScriptProgramFiles();
    QCOMPARE(programs.size(), 2);
    QCOMPARE(programs.at(1).language, QString("AppleScript"));
    QCOMPARE(programs.at(1).fileName, QString("p.scpt"));
    // Both programs share one ScriptProgramFiles element. addScriptProgramFiles() extends the
    // existing element, and getScriptProgramFiles() returns the entries in the order they were
    // added.
    QCOMPARE(manifest.getDocument().elementsByTagName("ScriptProgramFiles").count(), 1);

    // A file that can't be read gives a null manifest whose getters still work and return empty
    // text, so a caller has to ask isNull() to tell it from an empty field.
    const ScriptPackageManifest missing(m_dir->filePath("none.xml"));
    QVERIFY(missing.isNull());
    QCOMPARE(missing.getField("ScriptIconFile"), QString());
}

// A package is valid when it has a declaration and at least one program, and when each file the
// manifest names is in the archive. An icon is optional, but once named it has to be there: "no
// icon" passes and "icon missing" fails.
void tst_ScriptPackage::validPackages_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("writeIcon");
    QTest::addColumn<bool>("noPrograms");
    QTest::addColumn<QStringList>("skip");
    QTest::addColumn<bool>("valid");
    QTest::newRow("complete") << "PressCheck.png" << true << false << QStringList() << true;
    QTest::newRow("no icon") << "" << true << false << QStringList() << true;
    QTest::newRow("icon missing") << "PressCheck.png" << false << false << QStringList() << false;
    QTest::newRow("no programs") << "" << true << true << QStringList() << false;
    QTest::newRow("program missing") << "" << true << false << QStringList{"PressCheck.js"} << false;
    QTest::newRow("declaration missing") << "" << true << false << QStringList{"PressCheck.xml"} << false;
}

void tst_ScriptPackage::validPackages()
{
    QFETCH(QString, icon);
    QFETCH(bool, writeIcon);
    QFETCH(bool, noPrograms);
    QFETCH(QStringList, skip);
    QFETCH(bool, valid);
    Packager packager(m_dir->path());
    PackageSpec spec;
    spec.icon = icon;
    spec.writeIcon = writeIcon;
    spec.skipFiles = skip;
    // The key matches no program; the entry only keeps build() from adding the default
    // PressCheck.js.
    if (noPrograms)
        spec.programTexts.insert("unused", "");
    const QString package = packager.build(spec);
    QVERIFY(!package.isEmpty());
    QCOMPARE(ScriptPackageManager::isValidPackage(package, m_base), valid);
    QCOMPARE(tree(m_base), QStringList()); // nothing left behind
    if (noPrograms) {
        // Starts as true, so the check below passes only if the call itself clears it. The null
        // pointer before it shows that a caller may do without the AppleScript flag.
        bool ok = true;
        QCOMPARE(ScriptPackageManager::getScriptText(package, m_base, QString(), nullptr, &ok), QString());
        QVERIFY(!ok);
    }
}

// Without a language the call chooses by itself: AppleScript wins over JavaScript even when listed
// second, and VBScript is not chosen on its own, so "only vbscript" yields no text. With a
// language given, only that one is looked up.
void tst_ScriptPackage::scriptText_data()
{
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QString>("language"); // null: none given
    QTest::addColumn<QString>("text");
    // The expected value of notAppleScript after the call, as 0 or 1. For -1, scriptText() starts
    // the flag as false and expects it to be false still.
    QTest::addColumn<int>("flag"); // -1 unchanged (starts as 2)

    QTest::newRow("js then applescript") << QStringList{"JavaScript", "AppleScript"} << QString()
                                         << "AppleScript" << 0;
    QTest::newRow("js and vbscript") << QStringList{"JavaScript", "VBScript"} << QString() << "JavaScript" << 1;
    QTest::newRow("only vbscript") << QStringList{"VBScript"} << QString() << "" << 1;
    QTest::newRow("vbscript given") << QStringList{"JavaScript", "VBScript"} << "VBScript" << "VBScript" << -1;
    QTest::newRow("absent language") << QStringList{"JavaScript"} << "AppleScript" << "" << -1;
    // An empty text is not the same as a null one. Null lets the call choose a program, while ""
    // is looked up as a language that no program has, so the call fails and leaves the flag alone.
    QTest::newRow("empty language") << QStringList{"JavaScript"} << "" << "" << -1;
}

void tst_ScriptPackage::scriptText()
{
    QFETCH(QStringList, languages);
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(int, flag);
    PackageSpec spec;
    for (const QString &l : languages) {
        // The first two letters of the language make the suffix: PressCheck.ja, PressCheck.ap and
        // PressCheck.vb. The names differ, so each program keeps its own text and the result shows
        // which one was read.
        const QString file = "PressCheck." + l.left(2).toLower();
        spec.programs.append(ScriptProgramFiles(l, file));
        spec.programTexts.insert(file, l.toUtf8() + " program \xc3\xa9");
    }
    Packager packager(m_dir->path());
    const QString package = packager.build(spec);
    QVERIFY(!package.isEmpty());

    // The flag starts opposite to what the call should leave, or false when
    // it must stay unchanged.
    bool notAppleScript = flag == -1 ? false : flag == 0;
    bool ok = false;
    const QString result = ScriptPackageManager::getScriptText(package, m_base, language, &notAppleScript, &ok);
    // Success is expected exactly where a text is expected. In the row "only vbscript" the call
    // fails but has still set the flag to true, so the flag may change on failure too.
    QCOMPARE(ok, !text.isEmpty());
    QCOMPARE(result, text.isEmpty() ? QString() : text + QString::fromUtf8(" program \xc3\xa9"));
    QCOMPARE(notAppleScript, flag == -1 ? false : flag == 1);
    QCOMPARE(tree(m_base), QStringList());
}

// Between initLoading() and finishLoading() the calls for a package share one unpacked folder,
// which stays in the base folder until the batch ends. Outside a batch, each call unpacks and
// removes its own.
void tst_ScriptPackage::batchUnpacksOnce()
{
    Packager packager(m_dir->path());
    const QString package = packager.build(PackageSpec());
    ScriptPackageManager::initLoading();
    TestSupport::LogCapture log;
    // Batches don't nest. A second start is reported in the log, and the batch already running
    // goes on.
    ScriptPackageManager::initLoading();
    QVERIFY(log.contains(DVCore::SevAssert, "Pointers already initialized", "ScriptPackageManager::initLoading"));

    bool ok = false;
    QVERIFY(!ScriptPackageManager::getDeclarationElementText(package, m_base, &ok).isEmpty());
    QVERIFY(ok);
    QVERIFY(ScriptPackageManager::isValidPackage(package, m_base));
    // Two calls have read the package by now. If each had unpacked it, there would be two folders;
    // if the folder were removed after each call, there would be none.
    QCOMPARE(QDir(m_base).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    ScriptPackageManager::finishLoading();
    QCOMPARE(tree(m_base), QStringList());
    ScriptPackageManager::finishLoading(); // harmless

    // Called twice after the batch to show that no call relies on the folder that finishLoading()
    // removed.
    QVERIFY(ScriptPackageManager::isValidPackage(package, m_base));
    QVERIFY(ScriptPackageManager::isValidPackage(package, m_base));
    QCOMPARE(tree(m_base), QStringList());
}

// The package doesn't have to exist for createTempFolder(), which uses only its name. The part
// before the first dot is kept, so "Press.Check.sscript" gives "Press", followed by one or two
// digits and a zero, as in Press70 or Press420.
void tst_ScriptPackage::tempFolderNames()
{
    const QString first = ScriptPackageManager::createTempFolder("/x/Press.Check.sscript", m_base);
    QVERIFY(QFileInfo(first).isDir());
    const QString name = QFileInfo(first).fileName();
    QVERIFY2(QRegularExpression("^Press[0-9]{1,2}0$").match(name).hasMatch(), qPrintable(name));
    // Other users get no access to the unpacked files: the three permission bits, masked out of
    // the folder's permissions, must leave nothing.
    QCOMPARE(QFileInfo(first).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    // The same package name again must give a new folder while the first still exists, or two
    // unpacked copies would share their files.
    const QString second = ScriptPackageManager::createTempFolder("/x/Press.Check.sscript", m_base);
    QVERIFY(QFileInfo(second).isDir());
    QVERIFY(second != first);
    QCOMPARE(ScriptPackageManager::createTempFolder("", m_base), QString());
    QCOMPARE(ScriptPackageManager::extractPackage(m_dir->filePath("none.sscript"), m_base), QString());
}

void tst_ScriptPackage::declarationParts()
{
    Packager packager(m_dir->path());
    PackageSpec spec;
    spec.password = "author";
    const QString package = packager.build(spec);

    bool ok = false;
    QString password;
    // The last argument receives the author password as the manifest stores it, so a caller has to
    // compare it through checkPassword() and not as text.
    const QString whole = ScriptPackageManager::getDeclarationAsString(package, m_base, &ok, &password);
    QVERIFY(ok);
    QVERIFY(password.startsWith("pbkdf2-sha256$"));
    QVERIFY(ScriptPackageManifest::checkPassword(password, "author"));
    QDomDocument document;
    QVERIFY(document.setContent(whole));
    QCOMPARE(document.documentElement().tagName(), QString("Object"));
    // The returned text is laid out with an indent of four spaces, which this search relies on as
    // well as on the line break.
    QVERIFY(whole.contains("\n    <ElementFields>"));

    // A single part comes back as a document of its own, with the part as its root element instead
    // of Object.
    const QString element = ScriptPackageManager::getDeclarationElementText(package, m_base, &ok);
    QVERIFY(ok);
    QVERIFY(document.setContent(element));
    QCOMPARE(document.documentElement().tagName(), QString("ElementFields"));
    QCOMPARE(document.documentElement().firstChildElement("Name").text(), QString("Corvane~Press check"));
    const QString connection = ScriptPackageManager::getDeclarationConnectionText(package, m_base, &ok);
    QVERIFY(ok);
    QVERIFY(connection.startsWith("<ConnectionFields>"));

    // A part that the declaration lacks is not an error: the text is empty and ok is true. Callers
    // that need the part have to check the text as well.
    QCOMPARE(ScriptPackageManager::getDeclarationPart(package, m_base, "NoSuchPart", &ok), QString());
    QVERIFY(ok);
    QCOMPARE(ScriptPackageManager::getScriptFunctionsList(package, m_base, &ok),
             QStringList({"jobArrived", "timerFired"}));
    QVERIFY(ok);
    QCOMPARE(tree(m_base), QStringList());
}

void tst_ScriptPackage::declarationWithoutElementFields()
{
    const QString declaration = m_dir->filePath("bare.xml");
    QVERIFY(writeFile(declaration, "<Object><ConnectionFields/></Object>"));
    Packager packager(m_dir->path());
    PackageSpec spec;
    spec.name = "Bare";
    // The absolute path makes build() read this file instead of test data. It is packed as
    // Bare.xml, following spec.name.
    spec.declarationFixture = declaration;
    const QString package = packager.build(spec);

    bool ok = false;
    QCOMPARE(ScriptPackageManager::getDeclarationElementText(package, m_base, &ok), QString());
    QVERIFY(ok);
    // The same missing element is judged differently by each caller. Asking for its text succeeds
    // with an empty result, but the function list can't be formed without it and clears ok, and
    // the declaration object is invalid.
    QVERIFY(ScriptPackageManager::getScriptFunctionsList(package, m_base, &ok).isEmpty());
    QVERIFY(!ok);
    const ScriptPackageDeclaration fromPackage(package, m_base);
    QVERIFY(!fromPackage.isValid());
}

void tst_ScriptPackage::packageFiles()
{
    Packager packager(m_dir->path());
    PackageSpec spec;
    spec.icon = "PressCheck.png";
    spec.appleBinary = "CompiledAppleScript.scpt";
    const QString package = packager.build(spec);

    QVERIFY(ScriptPackageManager::getIconFile(package, m_base, m_dir->filePath("icon.png")));
    QCOMPARE(readFile(m_dir->filePath("icon.png")), QByteArray("\x89PNG icon bytes", 15));
    QCOMPARE(ScriptPackageManager::getIconByteArray(package, m_base), QByteArray("\x89PNG icon bytes", 15));
    QVERIFY(ScriptPackageManager::getManifestFile(package, m_base, m_dir->filePath("copy.xml")));
    QCOMPARE(ScriptPackageManifest(m_dir->filePath("copy.xml")).getField("ScriptIconFile"),
             QString("PressCheck.png"));
    bool ok = false;
    // The binary is copied into the base folder under a name of its own, and the copy outlives the
    // call. The caller has to delete it, which is why it is removed below before the folder is
    // checked to be empty.
    const QString binary = ScriptPackageManager::getAppleBinaryPath(package, m_base, &ok);
    QVERIFY(ok);
    QVERIFY(binary.startsWith(m_base + "/CompiledAppleScript_"));
    QVERIFY(binary.endsWith(".scpt"));
    QCOMPARE(readFile(binary), QByteArray("compiled"));
    QFile::remove(binary);
    QCOMPARE(tree(m_base), QStringList());

    // The name "Plain" keeps this package apart from the first one. Its manifest has no icon and
    // no binary, and these calls then report failure instead of returning an empty file.
    const QString plain = packager.build(PackageSpec(), "Plain");
    QVERIFY(!ScriptPackageManager::getIconFile(plain, m_base, m_dir->filePath("none.png")));
    QVERIFY(ScriptPackageManager::getIconByteArray(plain, m_base).isEmpty());
    QCOMPARE(ScriptPackageManager::getAppleBinaryPath(plain, m_base, &ok), QString());
    QVERIFY(!ok);
    QCOMPARE(tree(m_base), QStringList());
}

void tst_ScriptPackage::createPackageWithMissingFile()
{
    const QString present = m_dir->filePath("a.js");
    QVERIFY(writeFile(present, "x"));
    const QString package = m_dir->filePath("p.sscript");
    // One missing file fails the whole package, even though the file before it could be packed,
    // and no partial package may remain. An empty file list and an empty package path are refused
    // as well.
    QVERIFY(!ScriptPackageManager::createPackage(package, {present, m_dir->filePath("missing.js")}, false));
    QVERIFY(!QFileInfo::exists(package));
    QVERIFY(!ScriptPackageManager::createPackage(package, {}, false));
    QVERIFY(!ScriptPackageManager::createPackage(QString(), {present}, false));
}

// Encryption uses the archive password held by the manager, not the author password:
// isValidPackage() takes no password and still opens the package until the setting changes.
void tst_ScriptPackage::protectedPackage()
{
    Packager packager(m_dir->path());
    PackageSpec spec;
    spec.password = "author";
    spec.encrypt = true;
    const QString package = packager.build(spec);
    QVERIFY(ScriptPackageManager::isValidPackage(package, m_base));
    // A setting naming another archive password no longer opens it.
    ScriptPackageManager::setArchivePassword("other");
    TestSupport::LogCapture log;
    QVERIFY(!ScriptPackageManager::isValidPackage(package, m_base));
    QVERIFY(log.contains(DVCore::SevAssert, "Script package can't be unpacked: " + package,
                         "ScriptPackageManager::extractPackage"));
    QCOMPARE(tree(m_base), QStringList());
}

// Names that lead out of the unpacked folder or into a sub-folder. "program" isn't a manifest
// field but a marker, by which the test puts the name into the program list instead.
void tst_ScriptPackage::hostileManifestNames_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::newRow("parent declaration") << "ScriptDeclarationFile" << "../PressCheck.xml";
    QTest::newRow("absolute declaration") << "ScriptDeclarationFile" << "/etc/hostname";
    QTest::newRow("sub-folder declaration") << "ScriptDeclarationFile" << "a/PressCheck.xml";
    QTest::newRow("dot declaration") << "ScriptDeclarationFile" << "..";
    QTest::newRow("parent program") << "program" << "../../outside.js";
    QTest::newRow("parent icon") << "ScriptIconFile" << "../icon.png";
}

void tst_ScriptPackage::hostileManifestNames()
{
    QFETCH(QString, field);
    QFETCH(QString, name);
    // Files the names point at exist outside the unpacked folder.
    QVERIFY(writeFile(m_dir->filePath("PressCheck.xml"), readFile(dataFile("PressCheck.xml"))));
    // The text differs from the icon that Packager writes, so the last check can tell whether this
    // file was replaced.
    QVERIFY(writeFile(m_dir->filePath("icon.png"), "outside icon"));
    // Everything outside the packages and the base folder.
    auto outside = [this] {
        QStringList entries;
        // Only the entry "base" itself is left out, not entries below it. A file left in the base
        // folder would thus also show up as a difference.
        for (const QString &entry : tree(m_dir->path())) {
            if (!entry.startsWith("packages") && entry != "base")
                entries.append(entry);
        }
        return entries;
    };
    const QStringList outsideBefore = outside();

    Packager packager(m_dir->filePath("packages"));
    QDir().mkpath(m_dir->filePath("packages"));
    PackageSpec spec;
    if (field == "ScriptDeclarationFile")
        spec.declarationField = name;
    else if (field == "program")
        spec.programs = {ScriptProgramFiles("JavaScript", name)};
    else
        spec.icon = name;
    // build() succeeds because it skips the files for such names. The package holds the name in
    // its manifest only.
    const QString package = packager.build(spec);
    QVERIFY(!package.isEmpty());

    TestSupport::LogCapture log;
    QVERIFY(!ScriptPackageManager::isValidPackage(package, m_base));
    // A package without the named file would be invalid anyway. The message proves that the name
    // itself was refused, and on failure the whole captured log is printed.
    QVERIFY2(log.contains(DVCore::SevAssert, "Invalid file name in script package manifest: " + name,
                          "ScriptPackageManager::resolveFileName"),
             qPrintable(log.dump()));
    // Starts as true, so each branch shows that its call clears it. The branches repeat the
    // refusal for the functions that read the field directly, since a caller may use them without
    // isValidPackage().
    bool ok = true;
    if (field == "ScriptDeclarationFile") {
        QCOMPARE(ScriptPackageManager::getDeclarationElementText(package, m_base, &ok), QString());
        QVERIFY(!ok);
        QVERIFY(!ScriptPackageDeclaration(package, m_base).isValid());
    } else if (field == "program") {
        QCOMPARE(ScriptPackageManager::getScriptText(package, m_base, QString(), nullptr, &ok), QString());
        QVERIFY(!ok);
    } else {
        QVERIFY(ScriptPackageManager::getIconByteArray(package, m_base).isEmpty());
        QVERIFY(!ScriptPackageManager::getIconFile(package, m_base, m_dir->filePath("packages/copied.png")));
    }
    QCOMPARE(tree(m_base), QStringList());
    QCOMPARE(outside(), outsideBefore);
    QCOMPARE(readFile(m_dir->filePath("icon.png")), QByteArray("outside icon"));
}

void tst_ScriptPackage::hostileArchiveEntries()
{
    const QString package = m_dir->filePath("packages/hostile.sscript");
    QDir().mkpath(m_dir->filePath("packages"));
    QVERIFY(QFile::copy(dataFile("hostile.sscript"), package));
    TestSupport::LogCapture log;
    // The results of these two calls are left unchecked, as the test is only about what they leave
    // on disk. Afterwards the temporary folder may hold just the base folder and the copied
    // package.
    ScriptPackageManager::isValidPackage(package, m_base);
    bool ok = false;
    ScriptPackageManager::getScriptText(package, m_base, QString(), nullptr, &ok);
    QCOMPARE(tree(m_base), QStringList());
    QStringList all = tree(m_dir->path());
    QCOMPARE(all.filter("escaped-by-package").size(), 0);
    QCOMPARE(all, QStringList({"base", "packages", "packages/hostile.sscript"}));
}

void tst_ScriptPackage::wrongArchivePassword()
{
    // createPackage() takes no password and uses the manager's current one, so the setting has to
    // change before the build and go back before reading. This is the reverse of
    // protectedPackage(), where the setting changes after the build.
    ScriptPackageManager::setArchivePassword("someone else's password");
    Packager packager(m_dir->path());
    PackageSpec spec;
    spec.encrypt = true;
    spec.password = "x";
    const QString package = packager.build(spec);
    ScriptPackageManager::setArchivePassword(s_defaultArchivePassword);

    TestSupport::LogCapture log;
    bool ok = true;
    QCOMPARE(ScriptPackageManager::getDeclarationElementText(package, m_base, &ok), QString());
    QVERIFY(!ok);
    QVERIFY(log.contains(DVCore::SevAssert, "Script package can't be unpacked: " + package,
                         "ScriptPackageManager::extractPackage"));
    QCOMPARE(tree(m_base), QStringList());
}

void tst_ScriptPackage::notAnArchive()
{
    const QString package = m_dir->filePath("broken.sscript");
    QVERIFY(writeFile(package, "this is not a zip archive"));
    TestSupport::LogCapture log;
    QVERIFY(!ScriptPackageManager::isValidPackage(package, m_base));
    QVERIFY(log.contains(DVCore::SevAssert, "Script package can't be unpacked: " + package,
                         "ScriptPackageManager::extractPackage"));
    QCOMPARE(tree(m_base), QStringList());
    // A base folder that doesn't exist gives an empty path too, so callers of extractPackage()
    // have to check the result before using it.
    QCOMPARE(ScriptPackageManager::extractPackage(package, m_dir->filePath("missing base")), QString());
}

// Calls resolveFileName() on a folder made by hand, because links are judged by where they lead
// and not by their name. program.js points outside and is refused, while alias.js points to a file
// in the same folder and is accepted.
void tst_ScriptPackage::linkLeavingPackage()
{
    const QString folder = m_dir->filePath("unpacked");
    QDir().mkpath(folder);
    QVERIFY(writeFile(m_dir->filePath("secret.txt"), "secret"));
    QVERIFY(QFile::link(m_dir->filePath("secret.txt"), folder + "/program.js"));
    QVERIFY(writeFile(folder + "/real.js", "x"));
    QVERIFY(QFile::link(folder + "/real.js", folder + "/alias.js"));
    TestSupport::LogCapture log;
    QCOMPARE(ScriptPackageManager::resolveFileName(folder, "program.js"), QString());
    QVERIFY(log.contains(DVCore::SevAssert, "Script package file leads outside the package: program.js",
                         "ScriptPackageManager::resolveFileName"));
    // The path of the link is returned, not that of its target. A name with no file behind it,
    // such as later.js, is resolved as well, so whether the file exists is for the caller to
    // check.
    QCOMPARE(ScriptPackageManager::resolveFileName(folder, "alias.js"), folder + "/alias.js");
    QCOMPARE(ScriptPackageManager::resolveFileName(folder, "later.js"), folder + "/later.js");
    // Cleared so that the next check can't be met by a message from the calls above. An empty name
    // is refused as invalid, and the message then ends after the colon.
    log.clear();
    QCOMPARE(ScriptPackageManager::resolveFileName(folder, ""), QString());
    QVERIFY(log.contains(DVCore::SevAssert, "Invalid file name in script package manifest: ",
                         "ScriptPackageManager::resolveFileName"));
}

void tst_ScriptPackage::declarationFromPackage()
{
    Packager packager(m_dir->path());
    PackageSpec spec;
    spec.password = "author";
    const QString package = packager.build(spec);
    // The base folder may be left null here; the declaration is read all the same.
    const ScriptPackageDeclaration declaration(package, QString());
    QVERIFY(declaration.isValid());
    QVERIFY(declaration.checkPassword("author"));
    QVERIFY(!declaration.checkPassword("Author"));
    // The formal name keeps the tilde between prefix and name. The full name has a space in its
    // place, and the short name drops the prefix.
    QCOMPARE(declaration.getFormalName(), QString("Corvane~Press check"));
    QCOMPARE(declaration.getFullName(), QString("Corvane Press check"));
    QCOMPARE(declaration.getShortName(), QString("Press check"));
    QCOMPARE(declaration.getExecutionMode(), QString("Concurrent"));
    QCOMPARE(declaration.getExecutionGroup(), QString("Corvane~Press check"));
    QCOMPARE(declaration.getElementPanePosition(), QString("Custom:3"));
    QCOMPARE(declaration.getScriptLanguages(), 1);
    QCOMPARE(declaration.getFunctionsList(), QStringList({"jobArrived", "timerFired"}));
    QVERIFY(declaration.hasField("ElementFields", "Threshold"));
    QVERIFY(declaration.hasField("ConnectionFields", "ReportName"));
    // The first argument names the section to search, and a field of one section isn't found
    // through another. An unknown section gives an empty text instead of an error.
    QVERIFY(!declaration.hasField("Object", "Threshold"));
    QCOMPARE(declaration.getField("ElementFields", "Notes"), QString("Job [Job.Name] checked"));
    QCOMPARE(declaration.getField("Fields", "Notes"), QString());

    QDomDocument description;
    QVERIFY(description.setContent(declaration.getFlowElementDescription()));
    const QDomElement root = description.documentElement();
    QCOMPARE(root.attribute("Class"), QString("object"));
    QCOMPARE(root.attribute("LocalizedTagName"), QString("Corvane Press check"));
    QStringList names;
    // Collects the tags in document order, so the comparison fixes the order of the generated
    // fields as well as their presence.
    for (QDomElement f = root.firstChildElement("Fields").firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
        names.append(f.tagName());
    QCOMPARE(names, QStringList({"Type", "Category", "ConnectionType", "Name", "LogModuleName", "Xpos", "Ypos",
                                 "IncomingConnections", "OutgoingConnections", "Resolution", "Mode",
                                 "Threshold", "Notes", "Profile"}));
    const QDomElement fields = root.firstChildElement("Fields");
    // The type carries the formal name, which identifies the script, while Name and LogModuleName
    // start with the short one.
    QCOMPARE(fields.firstChildElement("Type").text(), QString("Corvane~Press check"));
    QCOMPARE(fields.firstChildElement("Type").attribute("Editor"), QString("hide"));
    QCOMPARE(fields.firstChildElement("Category").text(), QString("processor"));
    QCOMPARE(fields.firstChildElement("ConnectionType").text(), QString("TrafficLight"));
    QCOMPARE(fields.firstChildElement("ConnectionType").attribute("Count"), QString("unlim"));
    QCOMPARE(fields.firstChildElement("Name").text(), QString("Press check"));
    QCOMPARE(fields.firstChildElement("Name").attribute("Editor"), QString("inline"));
    QCOMPARE(fields.firstChildElement("LogModuleName").text(), QString("Press check"));
    QCOMPARE(fields.firstChildElement("Xpos").attribute("Type"), QString("number"));
    QCOMPARE(fields.firstChildElement("Threshold").attribute("Dependency"), QString("Mode"));
    QCOMPARE(fields.firstChildElement("Profile").attribute("Opaque"), QString("true"));

    QDomDocument injected;
    QVERIFY(injected.setContent(declaration.getInjectedProperties()));
    QCOMPARE(injected.documentElement().attribute("Class"), QString("Injected"));
    QCOMPARE(injected.documentElement().attribute("ObjectType"), QString("Corvane~Press check"));
    QCOMPARE(injected.documentElement().attribute("Base"), QString("TrafficLight"));
    // The four fields are the script's own connection fields: Success, Warning, Error and
    // ReportName, the same ones that scriptConnectionFields() finds on a connection.
    QCOMPARE(injected.documentElement().firstChildElement("Fields").childNodes().count(), 4);

    // A package that can't be read gives an invalid object whose getters return empty text and 0,
    // so a caller has to ask isValid().
    const ScriptPackageDeclaration missing(m_dir->filePath("none.sscript"), m_base);
    QVERIFY(!missing.isValid());
    QCOMPARE(missing.getFormalName(), QString());
    QCOMPARE(missing.getScriptLanguages(), 0);
}

// All steps up to the fresh object work on one declaration, and their order matters: later checks
// rely on what an earlier document left in it.
void tst_ScriptPackage::declarationFromDocument()
{
    ScriptPackageDeclaration declaration;
    TestSupport::LogCapture log;
    QVERIFY(!declaration.setFileName(m_dir->filePath("missing.xml")));
    QVERIFY(log.contains(DVCore::SevAssert, "Xml file with flow element description couldn't be opened",
                         "ScriptPackageDeclaration::setFileName"));
    QVERIFY(!declaration.setContents("<Object"));
    QVERIFY(log.contains(DVCore::SevAssert, "Can't parse script declaration",
                         "ScriptPackageDeclaration::setContents"));
    QVERIFY(declaration.setFileName(dataFile("PressCheck.xml")));
    QCOMPARE(declaration.getShortName(), QString("Press check"));
    // A document without "ElementFields" changes nothing.
    QDomDocument other;
    other.setContent(QString("<Object><ConnectionFields/></Object>"));
    QVERIFY(!declaration.setXMLDocument(other));
    QCOMPARE(declaration.getShortName(), QString("Press check"));
    QVERIFY(declaration.getText().startsWith("<?xml"));

    // ElementFields is found although it lies inside another element and not directly under the
    // root.
    QVERIFY(declaration.setContents("<Object><Inner><ElementFields><Name>A</Name>"
                                    "<FunctionsAppleScript/><ScriptFunctions>a;b</ScriptFunctions>"
                                    "</ElementFields></Inner></Object>"));
    // FunctionsAppleScript is empty but present, so it decides the list, and "a;b" from
    // ScriptFunctions isn't used.
    QVERIFY(declaration.getFunctionsList().isEmpty());
    QCOMPARE(declaration.getScriptLanguages(), 5);
    QDomDocument injected;
    QVERIFY(injected.setContent(declaration.getInjectedProperties()));
    // The earlier "ConnectionFields" is kept when the new document has none.
    QCOMPARE(injected.documentElement().firstChildElement("Fields").childNodes().count(), 4);

    // Needs a new object, as the one above still holds the connection fields of PressCheck.xml.
    // With none ever set, the injected description has an empty Fields element.
    ScriptPackageDeclaration fresh;
    QVERIFY(fresh.setContents("<Object><ElementFields><Name>A</Name></ElementFields></Object>"));
    QVERIFY(fresh.getInjectedProperties().contains("<Fields/>"));
}

// Only the first tilde separates prefix and name: "A~B~C" has the full name "A B~C" and the short
// name "B~C". The last two columns pair the value of OutgoingConnections with the connection count
// derived from it.
void tst_ScriptPackage::declarationNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("full");
    QTest::addColumn<QString>("shortName");
    QTest::addColumn<QString>("outgoing");
    QTest::addColumn<QString>("count");
    QTest::newRow("prefix") << "Acme~Stamp" << "Acme Stamp" << "Stamp" << "Unlimited" << "unlim";
    QTest::newRow("no prefix") << "Unnamed Script" << "Unnamed Script" << "Unnamed Script" << "One" << "1";
    QTest::newRow("two tildes") << "A~B~C" << "A B~C" << "B~C" << "No" << "no";
}

void tst_ScriptPackage::declarationNames()
{
    QFETCH(QString, name);
    QFETCH(QString, full);
    QFETCH(QString, shortName);
    QFETCH(QString, outgoing);
    QFETCH(QString, count);
    ScriptPackageDeclaration declaration;
    QVERIFY(declaration.setContents(QStringLiteral("<Object><ElementFields><Name>%1</Name>"
                                                   "<OutgoingConnections Editor=\"hide\">%2</OutgoingConnections>"
                                                   "<ExecutionGroup/></ElementFields></Object>")
                                        .arg(name, outgoing)));
    QCOMPARE(declaration.getFullName(), full);
    QCOMPARE(declaration.getShortName(), shortName);
    // The declaration has an empty ExecutionGroup, for which the formal name steps in, tildes
    // included. defaultDeclaration() shows a group of its own being kept.
    QCOMPARE(declaration.getExecutionGroup(), name);
    QDomDocument description;
    QVERIFY(description.setContent(declaration.getFlowElementDescription()));
    QCOMPARE(description.documentElement().firstChildElement("Fields").firstChildElement("ConnectionType")
                 .attribute("Count"),
             count);
}

void tst_ScriptPackage::defaultDeclaration()
{
    ScriptPackageDeclaration declaration;
    QVERIFY(declaration.setFileName(dataFile("DefaultDeclaration.xml")));
    QCOMPARE(declaration.getFormalName(), QString("Unnamed Script"));
    QCOMPARE(declaration.getScriptLanguages(), 7);
    QVERIFY(declaration.getFunctionsList().isEmpty()); // "FunctionsAppleScript" exists, empty
    QCOMPARE(declaration.getExecutionGroup(), QString("Presses"));
    QCOMPARE(declaration.getElementPanePosition(), QString("Custom:"));
    QDomDocument description;
    QVERIFY(description.setContent(declaration.getFlowElementDescription()));
    const QDomElement fields = description.documentElement().firstChildElement("Fields");
    // ApplicationPath and Tooltip must not appear among the generated fields, while
    // IncomingConnections must.
    QVERIFY(fields.firstChildElement("ApplicationPath").isNull());
    QVERIFY(fields.firstChildElement("Tooltip").isNull());
    QVERIFY(!fields.firstChildElement("IncomingConnections").isNull());
    QCOMPARE(fields.firstChildElement("ConnectionType").attribute("Count"), QString("1"));
    QDomDocument injected;
    QVERIFY(injected.setContent(declaration.getInjectedProperties()));
    QCOMPARE(injected.documentElement().attribute("Base"), QString("Filter"));
    QCOMPARE(injected.documentElement().firstChildElement("Fields").firstChildElement().tagName(),
             QString("IncludeFolderMask"));
}

// Injects without a package, so the fields come from the base text alone. The element is rebuilt
// from it: Name, Xpos and Ypos keep the values set here and move to the end, and any other field
// that the base lacks, such as Leftover, is gone.
void tst_ScriptPackage::scriptElementKeepsNameAndPosition()
{
    // createEmptyFlow() returns a plain pointer that the test has to delete, hence the unique_ptr.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow("F"));
    FlowObject *defaults = FlowObject::getStaticObject("ScriptElement");
    QVERIFY(defaults);
    FlowObject element = flow->createFromXml(defaults->toXmlString());
    element.getField("Name").setValue("Press", false);
    element.getField("Xpos").setValue("10", false);
    element.getField("Ypos").setValue("20", false);
    element.createField("Leftover").setValue("x", false);
    QVERIFY(element.injectScriptProperties(QString(), defaults->toXmlString(), m_base));
    QStringList names;
    for (const DVCore::FlowObjectField &field : element.getFields())
        names.append(field.getName());
    QCOMPARE(names.mid(names.size() - 3), QStringList({"Name", "Xpos", "Ypos"}));
    QVERIFY(!names.contains("Leftover"));
    QCOMPARE(element.getField("Name").getValue(), QString("Press"));
    QCOMPARE(element.getField("Xpos").getValue(), QString("10"));
    QCOMPARE(element.getField("Ypos").getValue(), QString("20"));
}

void tst_ScriptPackage::scriptElementFromPackage()
{
    Packager packager(m_dir->path());
    const QString package = packager.build(PackageSpec());
    std::unique_ptr<FlowObject> object(FlowObject::getScriptStaticObject(package));
    QVERIFY(object);
    QStringList names;
    for (const DVCore::FlowObjectField &field : object->getFields())
        names.append(field.getName());
    const int package_ = names.indexOf("ScriptPackage");
    // Greater than 0 means found and not the first field. The comparison starts at ScriptPackage,
    // so the fields before it may change without breaking this test, but those after it have to
    // match in number and order.
    QVERIFY(package_ > 0);
    QCOMPARE(names.mid(package_), QStringList({"ScriptPackage", "Xpos", "Ypos", "Tooltip", "IncomingConnections",
                                               "OutgoingConnections", "ConnectionType", "ScriptFunctions",
                                               "ExecutionMode", "ExecutionGroup", "PositionInElementPane",
                                               "Resolution", "Mode", "Threshold", "Notes", "Profile"}));
    QCOMPARE(object->getField("Name").getValue(), QString("Corvane~Press check"));
    QCOMPARE(object->getField("Notes").getValue(), QString("Job [Job.Name] checked"));

    // A declaration field that the base already has ends the injection.
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow("F"));
    FlowObject element = flow->createFromXml(FlowObject::getStaticObject("ScriptElement")->toXmlString());
    // This base already has Mode. In the declaration's order Resolution, Mode, Threshold the clash
    // comes at the second field, so Threshold must be missing afterwards.
    const QString base = "<Object Class=\"object\"><Fields><Type>ScriptElement</Type><Mode>x</Mode>"
                         "<Name>n</Name></Fields></Object>";
    TestSupport::LogCapture log;
    QVERIFY(!element.injectScriptProperties(package, base, m_base));
    QVERIFY(log.contains(DVCore::SevAssert, "Flow object already has such a field: Mode", "FlowObject::addField"));
    QVERIFY(!element.hasField("Threshold"));

    log.clear();
    QVERIFY(!element.injectScriptProperties(m_dir->filePath("none.sscript"), base, m_base));
    QVERIFY(log.contains(DVCore::SevAssert, "Error getting declaration from scriptpackage",
                         "FlowObject::injectScriptProperties"));
    QCOMPARE(tree(m_base), QStringList());

    // After finalize() the object for the same package must be available again, so
    // getScriptStaticObject() can't depend on anything that finalize() dropped.
    FlowObject::finalize();
    QVERIFY(FlowObject::getScriptStaticObject(package));
}

void tst_ScriptPackage::scriptConnectionFields()
{
    Packager packager(m_dir->path());
    const QString package = packager.build(PackageSpec());
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::createEmptyFlow("F"));
    FlowObject connection = flow->createFromXml(
        FlowObject::getStaticConnection("ScriptElement", "TrafficLight")->toXmlString());
    QVERIFY(connection.injectScriptConnectProp(package, m_base));
    QStringList names;
    for (const DVCore::FlowObjectField &field : connection.getFields())
        names.append(field.getName());
    // The injected fields are appended, so only the last four names are compared and the fields of
    // the base connection don't matter.
    QCOMPARE(names.mid(names.size() - 4), QStringList({"Success", "Warning", "Error", "ReportName"}));
    QCOMPARE(connection.getField("Error").getProperty("AvailableFor"), QString("Log"));

    TestSupport::LogCapture log;
    // A connection without a package is an ordinary case: the call returns false and logs nothing.
    // The log is captured only from here on, so the count of 0 covers this call alone.
    QVERIFY(!connection.injectScriptConnectProp(QString(), m_base));
    QCOMPARE(log.count(), 0);
    // Injecting twice is refused at the first field, since Success is there from the first call. A
    // caller has to start from a connection that hasn't been injected yet.
    QVERIFY(!connection.injectScriptConnectProp(package, m_base)); // "Success" again
    QVERIFY(log.contains(DVCore::SevAssert, "Flow object already has such a field: Success",
                         "FlowObject::addField"));
    QVERIFY(!connection.injectScriptConnectProp(m_dir->filePath("none.sscript"), m_base));
    QVERIFY(log.contains(DVCore::SevAssert, "Error getting declaration from scriptpackage",
                         "FlowObject::injectScriptConnectProp"));
    QCOMPARE(tree(m_base), QStringList());
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_ScriptPackage)
#include "tst_scriptpackage.moc"
