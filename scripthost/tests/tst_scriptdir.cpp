// "Dir" through a real interpreter with the utility factory: paths and
// names, moving between folders, listings with filters and sorting, making
// and removing folders, the class-level members and constants, and the
// script errors that name the path.
#include "scripthost/scriptdir.h"
#include "scripthost/scriptinterpreter.h"
#include "scripthost/scriptutilfactory.h"
#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns nothing because QVERIFY leaves the enclosing function with a plain return. A failed open
// is thus recorded as a failure, but only this helper ends there, not its caller.
void writeFile(const QString &path, const QByteArray &data)
{
    // The file is closed when this object goes out of scope, so the data is written out by the
    // time the caller continues.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

// Runs scripts against a small folder tree that init() builds anew for each test and each data
// row, so rows are free to create and delete. run() makes a new interpreter per script, which
// leaves the disk and the current folder of the process as the only state a script can leave
// behind. The tables cover results, error messages and effects on disk separately.
class tst_ScriptDir : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void scripts_data();
    void scripts();
    void errors_data();
    void errors();
    void effects_data();
    void effects();
    void rmdirsKeepsLinkedFolders();
    void constants();
    void registrationMode();
    void createdObjectsBelongToScripts();

private:
    // Evaluates with the global `base` naming the fixture folder; the error
    // message (empty when none) goes to `error`.
    QVariant run(const QString &script, QString *error = nullptr);

    // Owns the folder on disk: replacing or destroying it removes the tree with whatever scripts
    // added.
    std::unique_ptr<QTemporaryDir> m_Temp;
    QString m_Root; // the temporary folder, without links
    QString m_Base;
};

// Qt Test calls a slot of this name before each test function, and again for each row of a table.
void tst_ScriptDir::init()
{
    // base/ B.txt, a.pdf, c.pdf (larger), .hidden, sub/, sub/inner/x.pdf
    m_Temp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_Temp->isValid());
    // The system's temporary path may lead through a link. Scripts report resolved paths for
    // canonicalPath and the current folder, so the expected texts must be built from the resolved
    // one too.
    m_Root = QDir(m_Temp->path()).canonicalPath();
    m_Base = m_Root + QStringLiteral("/base");
    QVERIFY(QDir().mkpath(m_Base + QStringLiteral("/sub/inner")));
    // The upper-case B tells the two sort orders apart: between a and c when case is ignored,
    // before both when it counts.
    writeFile(m_Base + QStringLiteral("/B.txt"), "b");
    writeFile(m_Base + QStringLiteral("/a.pdf"), "a");
    // 100 bytes against the single byte of a.pdf gives sorting by size a definite answer.
    writeFile(m_Base + QStringLiteral("/c.pdf"), QByteArray(100, 'c'));
    writeFile(m_Base + QStringLiteral("/.hidden"), "h");
    writeFile(m_Base + QStringLiteral("/sub/inner/x.pdf"), "x");
    // Relative paths in the scripts resolve from here. This also undoes a setCurrent() made by an
    // earlier row.
    QVERIFY(QDir::setCurrent(m_Root));
}

// Only the first error is reported. A caller that passes no string gets it as a warning in the
// test log, so that a failing script is not silent.
QVariant tst_ScriptDir::run(const QString &script, QString *error)
{
    ScriptInterpreter interpreter;
    interpreter.addObjectFactory(new ScriptUtilFactory(ScriptUtilFactory::DirClass));
    interpreter.addTransientVariable(QStringLiteral("base"), m_Base);
    QSignalSpy errors(&interpreter, &ScriptInterpreter::error);
    const QVariant value = interpreter.evaluate(script, QStringLiteral("dir"));
    // The string is overwritten in either case, so a caller may reuse one variable for several
    // runs.
    if (error)
        *error = errors.isEmpty() ? QString() : errors.first().first().toString();
    else if (!errors.isEmpty())
        qWarning("%s", qPrintable(errors.first().first().toString()));
    return value;
}

void tst_ScriptDir::scripts_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("expected"); // "{base}" and "{temp}" stand for the folders

    QTest::newRow("name and paths")
        << "var d = new Dir(base + '/sub/../sub'); [d.name, d.absPath, d.canonicalPath].join('|')"
        << "sub|{base}/sub|{base}/sub";
    QTest::newRow("path as given") << "new Dir('base/sub').path" << "base/sub";
    QTest::newRow("relative absPath") << "new Dir('base').absPath" << "{temp}/base";
    QTest::newRow("no argument is the current folder") << "new Dir().absPath" << "{temp}";
    QTest::newRow("exists and readable")
        << "var d = new Dir(base); var m = new Dir(base + '/none');"
           " [d.exists, d.readable, m.exists, m.readable].join()"
        << "true,true,false,false";
    QTest::newRow("file paths")
        << "var d = new Dir('base'); d.filePath('a.pdf') + '|' + d.absFilePath('a.pdf')"
        << "base/a.pdf|{temp}/base/a.pdf";
    // The last value shows that a folder counts as existing too, not only a regular file.
    QTest::newRow("fileExists")
        << "var d = new Dir(base); [d.fileExists('a.pdf'), d.fileExists('z.pdf'), d.fileExists('sub')].join()"
        << "true,false,true";
    // cd() moves the object itself: two calls lead to base/sub/inner, and cdUp() then goes back
    // one level to sub.
    QTest::newRow("cd and cdUp")
        << "var d = new Dir(base); d.cd('sub'); d.cd('inner'); var a = d.name; d.cdUp(); a + '|' + d.name"
        << "inner|sub";
    QTest::newRow("copy of a Dir") << "var d = new Dir(base); new Dir(d).name" << "base";
    // By default the listing ignores case, mixes folders with files, and leaves out .hidden as
    // well as the entries for the folder itself and its parent.
    QTest::newRow("entryList default")
        << "new Dir(base).entryList().join()" << "a.pdf,B.txt,c.pdf,sub";
    QTest::newRow("entryList name filter")
        << "new Dir(base).entryList('*.pdf').join()" << "a.pdf,c.pdf";
    QTest::newRow("entryList several filters")
        << "new Dir(base).entryList('*.pdf;*.txt').join()" << "a.pdf,B.txt,c.pdf";
    // An empty name filter lets all names through, like '*' in the next row.
    QTest::newRow("entryList files only")
        << "new Dir(base).entryList('', Dir.Files).join()" << "a.pdf,B.txt,c.pdf";
    QTest::newRow("entryList folders only")
        << "new Dir(base).entryList('*', Dir.Dirs).join()" << "sub";
    // Hidden adds to a kind of entry and does not replace it, hence the combination with Files.
    // The dot sorts before the letters.
    QTest::newRow("entryList hidden")
        << "new Dir(base).entryList('', Dir.Files | Dir.Hidden).join()" << ".hidden,a.pdf,B.txt,c.pdf";
    // Larger files come first: 100 bytes before 1.
    QTest::newRow("entryList by size")
        << "new Dir(base).entryList('*.pdf', Dir.Files, Dir.Size).join()" << "c.pdf,a.pdf";
    QTest::newRow("entryList reversed")
        << "new Dir(base).entryList('', Dir.Files, Dir.Name | Dir.IgnoreCase | Dir.Reversed).join()"
        << "c.pdf,B.txt,a.pdf";
    // Without IgnoreCase the character codes decide, and B (66) comes before a (97).
    QTest::newRow("entryList case sensitive order")
        << "new Dir(base).entryList('', Dir.Files, Dir.Name).join()" << "B.txt,a.pdf,c.pdf";
    QTest::newRow("entryList dirs first")
        << "new Dir(base).entryList('', Dir.All, Dir.DirsFirst | Dir.IgnoreCase).join()"
        << "sub,a.pdf,B.txt,c.pdf";
    // Listing a missing folder gives an empty list and raises no error, unlike cd() or rmdir().
    QTest::newRow("entryList of a missing folder")
        << "new Dir(base + '/none').entryList().length" << "0";
    // Called on the class without an object. The expected values are those of a system whose
    // separator is the slash.
    QTest::newRow("class members")
        << "[Dir.cleanDirPath('/a//b/../c/'), Dir.convertSeparators('/a/b'), Dir.root].join('|')"
        << "/a/c|/a/b|/";
    QTest::newRow("current and home")
        << "(Dir.current == '{temp}') + ',' + (Dir.home.length > 0)" << "true,true";
    // Dir may serve as a type in an annotation. The count is 2 because x.pdf lies deeper and the
    // listing does not descend.
    QTest::newRow("annotated script")
        << "function count(path : String) : Number { var d : Dir = new Dir(path); return d.entryList('*.pdf').length; }"
           " count(base);"
        << "2";
}

void tst_ScriptDir::scripts()
{
    QFETCH(QString, script);
    QFETCH(QString, expected);
    const QString temp = m_Root;
    // Scripts get the base folder as a variable, so only {temp} has to be put into their text.
    script.replace(QStringLiteral("{temp}"), temp);
    expected.replace(QStringLiteral("{base}"), m_Base).replace(QStringLiteral("{temp}"), temp);
    QString error;
    const QVariant value = run(script, &error);
    // Checked before the value, so a failing script shows its message and not just an unexpected
    // result.
    QCOMPARE(error, QString());
    QCOMPARE(value.toString(), expected);
}

void tst_ScriptDir::errors_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("message"); // "{base}" stands for the fixture folder

    QTest::newRow("cd missing")
        << "new Dir(base).cd('none')" << "Error: Dir.cd: folder {base}/none does not exist";
    QTest::newRow("mkdir existing")
        << "new Dir(base).mkdir('sub')" << "Error: Dir.mkdir: {base}/sub already exists";
    // mkdir() makes one level only: x does not exist, so x/y cannot be made.
    QTest::newRow("mkdir without parent")
        << "new Dir(base).mkdir('x/y')" << "Error: Dir.mkdir: could not make folder {base}/x/y";
    QTest::newRow("mkdirs over a file")
        << "new Dir(base).mkdirs('a.pdf/x')" << "Error: Dir.mkdirs: could not make folder {base}/a.pdf/x";
    QTest::newRow("rmdir missing")
        << "new Dir(base).rmdir('none')" << "Error: Dir.rmdir: folder {base}/none does not exist";
    // A file under that name is treated as a missing folder, and it stays in place.
    QTest::newRow("rmdir a file")
        << "new Dir(base).rmdir('a.pdf')" << "Error: Dir.rmdir: folder {base}/a.pdf does not exist";
    QTest::newRow("rmdir not empty")
        << "new Dir(base).rmdir('sub')"
        << "Error: Dir.rmdir: could not remove folder {base}/sub (not empty?)";
    QTest::newRow("rmdirs missing")
        << "new Dir(base + '/none').rmdirs()" << "Error: Dir.rmdirs: folder {base}/none does not exist";
    QTest::newRow("setCurrent missing")
        << "new Dir(base + '/none').setCurrent()"
        << "Error: Dir.setCurrent: could not change to folder {base}/none";
    // The failed cd() ends the script, so mkdir('after') is never reached; errors() checks that no
    // such folder exists.
    QTest::newRow("script goes on no further")
        << "var d = new Dir(base); d.cd('none'); d.mkdir('after');"
        << "Error: Dir.cd: folder {base}/none does not exist";
    // The errors are ordinary exceptions a script can catch. e.message has no \"Error: \" prefix,
    // so the prefix appears just once in the new text.
    QTest::newRow("caught by the script")
        << "var d = new Dir(base); try { d.cd('none'); } catch (e) { throw new Error('caught ' + e.message); }"
        << "Error: caught Dir.cd: folder {base}/none does not exist";
}

void tst_ScriptDir::errors()
{
    QFETCH(QString, script);
    QFETCH(QString, message);
    message.replace(QStringLiteral("{base}"), m_Base);
    QString error;
    run(script, &error);
    QCOMPARE(error, message);
    QVERIFY(!QFileInfo::exists(m_Base + QStringLiteral("/after")));
    // Holds for each row: a refused removal must not have deleted part of the tree on the way.
    QVERIFY(QFileInfo::exists(m_Base + QStringLiteral("/sub/inner/x.pdf")));
}

void tst_ScriptDir::effects_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("present"); // relative to base
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("mkdir name") << "new Dir(base).mkdir('new')" << QStringList{"new"} << QStringList{};
    // Without an argument mkdir() makes the folder the object itself names, which need not exist
    // when the object is created.
    QTest::newRow("mkdir itself")
        << "var d = new Dir(base + '/made'); d.mkdir(); d.exists" << QStringList{"made"} << QStringList{};
    QTest::newRow("mkdirs")
        << "new Dir(base).mkdirs('p/q/r')" << QStringList{"p/q/r"} << QStringList{};
    // Unlike mkdir(), mkdirs() accepts a folder that is already there and leaves its contents
    // alone.
    QTest::newRow("mkdirs itself existing")
        << "new Dir(base + '/sub').mkdirs()" << QStringList{"sub/inner"} << QStringList{};
    QTest::newRow("rmdir name")
        << "var d = new Dir(base); d.mkdir('e'); d.rmdir('e')" << QStringList{"sub"} << QStringList{"e"};
    QTest::newRow("rmdir empty itself")
        << "var d = new Dir(base); d.mkdir('e'); new Dir(base + '/e').rmdir()"
        << QStringList{"sub"} << QStringList{"e"};
    // Removes sub with the folders and the file in it; a.pdf next to it shows that nothing outside
    // was touched.
    QTest::newRow("rmdirs name")
        << "new Dir(base).rmdirs('sub')" << QStringList{"a.pdf"} << QStringList{"sub"};
    QTest::newRow("rmdirs itself")
        << "new Dir(base + '/sub').rmdirs()" << QStringList{"a.pdf"} << QStringList{"sub"};
    // After setCurrent() the relative 'inner' resolves from base/sub, so the new folder ends up in
    // sub/inner.
    QTest::newRow("setCurrent")
        << "var d = new Dir(base); d.cd('sub'); d.setCurrent(); new Dir('inner').mkdir('y')"
        << QStringList{"sub/inner/y"} << QStringList{};
}

void tst_ScriptDir::effects()
{
    QFETCH(QString, script);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QString error;
    run(script, &error);
    QCOMPARE(error, QString());
    for (const QString &name : present)
        QVERIFY2(QFileInfo::exists(m_Base + QLatin1Char('/') + name), qPrintable(name));
    for (const QString &name : absent)
        QVERIFY2(!QFileInfo::exists(m_Base + QLatin1Char('/') + name), qPrintable(name));
}

// A link inside a removed folder goes; the folder it points to stays whole.
void tst_ScriptDir::rmdirsKeepsLinkedFolders()
{
    const QString outside = m_Root + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    writeFile(outside + QStringLiteral("/keep.pdf"), "k");
    // The first argument is the target and the second the link to create. A removal that followed
    // the link would delete keep.pdf.
    QVERIFY(QFile::link(outside, m_Base + QStringLiteral("/sub/link")));

    QString error;
    run(QStringLiteral("new Dir(base).rmdirs('sub')"), &error);
    QCOMPARE(error, QString());
    QVERIFY(!QFileInfo::exists(m_Base + QStringLiteral("/sub")));
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.pdf")));

    // The link itself is no folder to remove through.
    QVERIFY(QFile::link(outside, m_Base + QStringLiteral("/link2")));
    run(QStringLiteral("new Dir(base).rmdirs('link2')"), &error);
    QCOMPARE(error, QStringLiteral("Error: Dir.rmdirs: %1/link2 is a link, not a folder").arg(m_Base));
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/keep.pdf")));
}

void tst_ScriptDir::constants()
{
    const QString script = QStringLiteral(
        "[Dir.Files, Dir.Dirs, Dir.NoSymLinks, Dir.Readable, Dir.Writable, Dir.Executable,"
        " Dir.Hidden, Dir.System, Dir.All, Dir.Name, Dir.Time, Dir.Size, Dir.Unsorted,"
        " Dir.DirsFirst, Dir.Reversed, Dir.IgnoreCase].join()");
    // Same order as in the script above, since the two lists are compared as joined text. Scripts
    // must see the very numbers of QDir, with Dir.All standing for AllEntries.
    const QList<int> values{QDir::Files,     QDir::Dirs,       QDir::NoSymLinks, QDir::Readable,
                            QDir::Writable,  QDir::Executable, QDir::Hidden,     QDir::System,
                            QDir::AllEntries, QDir::Name,      QDir::Time,       QDir::Size,
                            QDir::Unsorted,  QDir::DirsFirst,  QDir::Reversed,   QDir::IgnoreCase};
    QStringList expected;
    for (int v : values)
        expected.append(QString::number(v));
    QCOMPARE(run(script).toString(), expected.join(QLatin1Char(',')));
}

void tst_ScriptDir::registrationMode()
{
    // The mode is a set of classes to offer. With none chosen, create() returns null even for a
    // name the factory could otherwise serve.
    ScriptUtilFactory none(0);
    QVERIFY(none.registrations().isEmpty());
    QVERIFY(!none.create(QStringLiteral("Dir"), {}, nullptr));

    ScriptUtilFactory dirs(ScriptUtilFactory::DirClass);
    QCOMPARE(dirs.registrations().size(), 1);
    QCOMPARE(dirs.registrations().first().name, QStringLiteral("Dir"));
    QVERIFY(dirs.registrations().first().staticInstance);
    // A class outside the chosen mode gives null as well.
    QVERIFY(!dirs.create(QStringLiteral("File"), {}, nullptr));

    ScriptInterpreter interpreter;
    interpreter.addObjectFactory(new ScriptUtilFactory(0));
    QSignalSpy errors(&interpreter, &ScriptInterpreter::error);
    interpreter.evaluate(QStringLiteral("new Dir()"));
    // Seen from a script, a class that was not offered ends in exactly one error.
    QCOMPARE(errors.size(), 1);
}

// What create() hands out is the engine's to free; its path is the argument.
void tst_ScriptDir::createdObjectsBelongToScripts()
{
    // Built without a mode, the factory still offers Dir.
    ScriptUtilFactory factory;
    // No engine has taken the object over at this point, so the test holds it and frees it itself.
    std::unique_ptr<QObject> made(
        factory.create(QStringLiteral("Dir"), {QJSValue(m_Base)}, nullptr));
    QVERIFY(made);
    // The ownership must be set by create() itself, as nothing else has handled the object yet.
    QCOMPARE(QJSEngine::objectOwnership(made.get()), QJSEngine::JavaScriptOwnership);
    QCOMPARE(qobject_cast<ScriptDir *>(made.get())->path(), m_Base);
}

// Supplies main() and the application object for the test class.
QTEST_MAIN(tst_ScriptDir)
#include "tst_scriptdir.moc"
