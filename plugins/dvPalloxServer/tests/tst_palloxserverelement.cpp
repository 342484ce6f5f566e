// The preflight element: its plug-in loaded by the server's plug-in loader,
// its declaration, the start of its helper with the fallbacks, its summary
// writers, and jobs, value lists and property checks end to end through
// the server's element adaptor, with the real helper programs and the
// stand-in preflight library or with a scripted fake helper. The adaptor's
// calls run on worker threads while the main thread runs the event loop
// that serves the helper channels, as in the server.
#include "core/metadata/metadatamanager.h"
#include "adaptortestsupport.h"
#include "plugins/dvPalloxServer/palloxserverelement.h"
#include "plugins/dvPalloxServer/processreport.h"
#include "server/core/pluginloader.h"
#include "server/engine/flowelementmultiadaptor.h"

#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/files/applefiles.h"
#include "core/files/filemanager.h"
#include "core/plugin/librarynote.h"

#include "tests/support/files.h"
#include "tests/support/workthread.h"
#include <QDirIterator>
#include <QDomDocument>
#include <QPluginLoader>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace AdaptorTests;

namespace {

// Two minutes in milliseconds. It bounds the worker runs, the qpdf call and the waits of the abort
// test, so a helper that hangs ends in a failed check rather than a test run that stands still.
constexpr int kWaitMs = 120000;
// One text in three roles: the key under which the loader's map holds the adaptor, the Type field
// of the element in the flow, and the type given to the job ticket. They have to agree for a job
// to reach the plug-in.
const QString kType = QStringLiteral("Corvane~Pallox Server");

QStringList readLines(const QString &path)
{
    // Skipping empty parts drops the piece after the last line feed. A request with an empty value
    // stays, because "UserName=" is not an empty line.
    return QString::fromUtf8(TestSupport::readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Runs `work` on a worker thread while the main thread's event loop runs;
// true when it ended in time.
bool onWorker(const std::function<void()> &work)
{
    return TestSupport::runOnWorker(work, kWaitMs);
}

// An installation: the helpers' folder "bin" (real helpers behind a wrapper
// that records the requests, or the fake helper under the helpers' names),
// the stand-in library kit beside it, and the private temporary folder.
class Installation
{
public:
    // The settings made here are process-wide: environment variables and the server's temporary
    // folder. Two installations alive at once would therefore redirect each other, and each test
    // keeps one at a time. They have to be set before a helper starts, since a child process
    // inherits the environment as it is at its start.
    Installation()
    {
        // The folder is made even when no helper is put into it, so that a test without helpers
        // looks in an existing, empty folder.
        QDir().mkpath(path(QStringLiteral("bin")));
        QDir().mkpath(path(QStringLiteral("temp")));
        // The element is ready once its library kit is found.
        QDir().mkpath(kitFolder());
        DVCore::AppPaths::setTempFolder(path(QStringLiteral("temp")));
        qputenv("LOMVARD_PALLOX_HELPERS_DIR", path(QStringLiteral("bin")).toUtf8());
        // The wrapper around a real helper and the fake helper read different variables, but both
        // are given the same file. That is why requests() works with either kind.
        qputenv("PALLOX_REQUEST_LOG", requestLog().toUtf8());
        qputenv("FAKE_PALLOX_LOG", requestLog().toUtf8());
        qputenv("FAKE_PALLOX_RULES", path(QStringLiteral("rules.txt")).toUtf8());
        qputenv("PALLOX_STANDIN_SCENARIO", path(QStringLiteral("scenario.txt")).toUtf8());
        qputenv("PALLOX_STANDIN_LOG", path(QStringLiteral("calls.log")).toUtf8());
    }
    ~Installation()
    {
        // The destructor's body runs before m_root is destroyed, so the server has let go of the
        // temporary folder when the folder is deleted. The log, rules and scenario variables keep
        // their values until the next installation overwrites them.
        DVCore::AppPaths::setTempFolder(QString());
        qunsetenv("LOMVARD_PALLOX_HELPERS_DIR");
    }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString kitFolder() const { return path(QStringLiteral("Customization/PalloxLibrarySDK")); }
    QString requestLog() const { return path(QStringLiteral("requests.log")); }
    // What the helpers were sent, without the fake's start lines.
    QStringList requests() const
    {
        // The log is read afresh on each call, so a test can poll it while a helper is still
        // running, as the abort test does to see "Process" arrive.
        QStringList lines = readLines(requestLog());
        lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("Started ")); });
        return lines;
    }
    QStringList starts() const
    {
        // Start lines come from the fake helper; the wrapper of a real helper copies just its
        // input. Counting starts therefore makes sense with installFake() and not with
        // installReal().
        QStringList lines = readLines(requestLog());
        lines.removeIf([](const QString &l) { return !l.startsWith(QLatin1String("Started ")); });
        return lines;
    }
    bool installFake(const QString &name)
    {
        // The same program is copied under whichever helper name is asked for. Its start line ends
        // with that name, which is how startFallback() tells which of several installed helpers
        // was run.
        return TestSupport::copyExecutable(QStringLiteral(TEST_DATA_DIR "/fake-pallox-helper"),
                              path(QStringLiteral("bin/")) + name);
    }
    // Adds one line of three tab-separated fields: the request, what the fake does on it, and an
    // argument. rule("Process", "hang") writes "Process", a tab, "hang", a tab and a line feed, so
    // the third field is there even when empty. Rules add up until clearRules() removes the file.
    void rule(const QString &key, const QString &action, const QString &argument = QString())
    {
        QFile file(path(QStringLiteral("rules.txt")));
        // QVERIFY returns from this function alone. The test is marked as failed, but its body
        // goes on after the call.
        QVERIFY(file.open(QIODevice::Append));
        file.write((key + QLatin1Char('\t') + action + QLatin1Char('\t') + argument).toUtf8() + '\n');
    }
    void clearRules() const { QFile::remove(path(QStringLiteral("rules.txt"))); }
    // The real helper behind a shell wrapper that copies its input to the
    // request log.
    bool installReal(const QString &name)
    {
        // The wrapper takes the helper's name and the real program gets ".bin" added, because the
        // element looks for the plain name. In the script "$0.bin" finds the program beside the
        // wrapper, whatever folder the installation has. `tee -a` appends, so requests to several
        // helpers started in turn stay in one log, and the exit status of the pipeline is that of
        // the helper, its last command.
        const QString bin = path(QStringLiteral("bin/")) + name;
        // The steps are joined by &&, so a failed copy leaves no wrapper behind that would start a
        // program that is not there. The wrapper is written as ordinary text and needs the execute
        // permission set on it afterwards.
        return TestSupport::copyExecutable(QStringLiteral(HELPER_BIN_DIR "/") + name, bin + QStringLiteral(".bin"))
               && TestSupport::writeFile(bin, "#!/bin/sh\ntee -a \"$PALLOX_REQUEST_LOG\" | \"$0.bin\"\n")
               && QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    bool installKit()
    {
        // The constructor has already made this folder, empty. Without this call a test has a kit
        // that is found but holds no library, which valueListWithoutLibrary() and
        // jobWithoutLibraryNamesEveryPlace() rely on.
        const QString kit = path(QStringLiteral("Customization/PalloxLibrarySDK/"));
        return TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libPalloxLibraryAB.so"),
                              kit + QStringLiteral("libPalloxLibraryAB.so"))
               && TestSupport::copyExecutable(QStringLiteral(STANDIN_DIR "/libxerces-c.28.0.so"),
                                 kit + QStringLiteral("libxerces-c.28.0.so"))
               && QDir().mkpath(kit + QStringLiteral("Resources/ICC"));
    }
    bool setScenario(const QStringList &lines)
    {
        // One entry per line, for example "warning=301:2:Image resolution low" for id 301, two
        // occurrences and the message. An empty list gives a file with a single line feed, a run
        // in which no problem is reported.
        return TestSupport::writeFile(path(QStringLiteral("scenario.txt")),
                         lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    }

private:
    // Deletes the whole installation when the object goes: helpers, kit, logs and rules. Paths
    // taken from it are of no use after that.
    QTemporaryDir m_root;
};

// The element's properties with the declaration's initial values.
QStringList defaultFields()
{
    QDomDocument document;
    document.setContent(PalloxServerElement::declarationText());
    QStringList fields;
    const QDomElement section =
        document.documentElement().firstChildElement(QStringLiteral("ElementFields"));
    for (QDomElement field = section.firstChildElement(); !field.isNull();
         field = field.nextSiblingElement()) {
        // Just the fields with a LocalizedTagName are properties; the others are hidden settings
        // of the element, as declaration() checks. A property without an initial value comes out
        // as "Tag=", and ElementFlow depends on that form to create it as an empty field.
        if (field.hasAttribute(QStringLiteral("LocalizedTagName")))
            fields << field.tagName() + QLatin1Char('=') + field.text();
    }
    return fields;
}

// Makes a valid PDF without pages through the qpdf program. The bytes are returned as base64 text,
// because a PDF may hold bytes that would not survive in a string, and makeJob() decodes them
// again.
QString emptyPdf()
{
    // The folder is deleted when the function returns, so the file has to be read before that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("e.pdf"));
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--empty"), path});
    qpdf.waitForFinished(kWaitMs);
    return QString::fromLatin1(TestSupport::readFile(path).toBase64());
}

// A flow with the preflight element "E" fed by the folder "In", traffic-light
// data connections to "Good" (success), "Warned" (warning) and "Failed"
// (error) and a log connection to "Reports" (all levels).
class ElementFlow
{
public:
    // Each override is "Name=value" and takes the place of the declaration's initial value. The
    // objects get fixed ids: 1 for the input folder, 2 to 5 for the target folders, 10 for the
    // incoming connection and 20 to 23 for the outgoing ones.
    explicit ElementFlow(const QStringList &overrides = {})
    {
        flow = ActionTests::makeFlow();
        in = server.folder(QStringLiteral("in"));
        QStringList fields = defaultFields();
        for (const QString &override : overrides) {
            // The equals sign stays part of the key. Without it an override of
            // "OutIntOverridesSource" would also remove "OutIntOverridesSourceOther", which starts
            // with the same text. A value may itself contain "=", since the key ends at the first
            // one.
            const QString key = override.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
            fields.removeIf([&](const QString &f) { return f.startsWith(key); });
            fields << override;
        }
        fields << QStringLiteral("Type=") + kType << QStringLiteral("Name=Preflight");
        ActionTests::addObject(*flow, QStringLiteral("1"), QStringLiteral("object"),
                               {QStringLiteral("Type=Folder"), QStringLiteral("Name=In"),
                                QStringLiteral("Path=") + in});
        DVCore::FlowObject element =
            ActionTests::addObject(*flow, kElementId, QStringLiteral("object"), fields);
        // Empty properties are fields too, as the designer saves them.
        for (const QString &field : fields) {
            // chopped(1) takes off the equals sign, leaving the tag name. "UserName=" becomes a
            // field "UserName" with a null value.
            if (field.endsWith(QLatin1Char('=')))
                element.createField(field.chopped(1)).setValue(QString(), false);
        }
        ActionTests::addObject(*flow, QStringLiteral("10"), QStringLiteral("connection"),
                               {QStringLiteral("Type=Move"), QStringLiteral("Name=c"),
                                QStringLiteral("Sourceobject=1"),
                                QStringLiteral("Destobject=") + kElementId,
                                QStringLiteral("Hold=No")});
        const QStringList names{QStringLiteral("Good"), QStringLiteral("Warned"),
                                QStringLiteral("Failed"), QStringLiteral("Reports")};
        // The index ties everything together: folder id 2 + i, connection id 20 + i, and the
        // position in `folders` that arrived() takes. Index 3 is the log connection; 0, 1 and 2
        // carry data at the success, warning and error levels.
        for (int i = 0; i < names.size(); ++i) {
            const QString folderId = QString::number(2 + i);
            folders << server.folder(names.at(i));
            ActionTests::addObject(*flow, folderId, QStringLiteral("object"),
                                   {QStringLiteral("Type=Folder"), QStringLiteral("Name=") + names.at(i),
                                    QStringLiteral("Path=") + folders.last()});
            // For i = 1 this gives Success=No, Warning=Yes, Error=No, so "Warned" receives files
            // of the warning level and no others. For i = 3 it says Yes to each level, so a report
            // arrives however the check went.
            const auto yes = [&](int level) {
                return i == 3 || i == level ? QStringLiteral("Yes") : QStringLiteral("No");
            };
            ActionTests::addObject(
                *flow, QString::number(20 + i), QStringLiteral("connection"),
                {QStringLiteral("Type=TrafficLight"),
                 QStringLiteral("TrafficType=") + (i == 3 ? QStringLiteral("Log") : QStringLiteral("Data")),
                 QStringLiteral("Name=t") + QString::number(i), QStringLiteral("Sourceobject=") + kElementId,
                 QStringLiteral("Destobject=") + folderId, QStringLiteral("Success=") + yes(0),
                 QStringLiteral("Warning=") + yes(1), QStringLiteral("Error=") + yes(2)});
        }
    }
    // Puts a small PDF into the input folder and makes a saved ticket for it, as if it had come
    // from object 1 to the element. The caller owns the ticket; the tests put it straight into a
    // unique_ptr. `pathOut` is needed when a test must know the real file name, which carries a
    // unique prefix before the name asked for.
    DVCore::IJT *makeJob(const QString &name, QString *pathOut = nullptr)
    {
        const QString path = ActionTests::ServerFixture::makeJob(
            in, name, QByteArray::fromBase64(emptyPdf().toLatin1()));
        DVCore::IJT *ticket = ActionTests::ServerFixture::makeTicket(path, *flow, QStringLiteral("1"),
                                                                     kElementId, kType);
        ticket->save();
        if (pathOut)
            *pathOut = path;
        return ticket;
    }
    // The names of the files that reached a folder (no tickets, no hidden).
    QStringList arrived(int folder) const
    {
        return QDir(folders.at(folder)).entryList(QDir::Files, QDir::Name);
    }

    // Declared first and so destroyed last: the flow goes before the server fixture whose folders
    // it refers to.
    ActionTests::ServerFixture server;
    std::unique_ptr<DVCore::Flow> flow;
    QString in;
    // Index 0 to 3, in the order in which the constructor adds the folders.
    QStringList folders; // Good, Warned, Failed, Reports
};

// The plug-in loaded by the server's loader from a plug-ins folder of its own.
class LoadedPlugin
{
public:
    LoadedPlugin()
    {
        const QString folder = m_dir.filePath(QStringLiteral("plugins/dvPalloxServer"));
        QDir().mkpath(folder);
        // The folder holds a copy of this one plug-in, so the loader finds nothing else there and
        // the map has no foreign entries.
        QFile::copy(QStringLiteral(PLUGIN_FILE), folder + QStringLiteral("/libdvPalloxServer.so"));
        PluginLoader::loadPlugins(&log, map, m_dir.filePath(QStringLiteral("plugins")));
        // For a key that is not in the map, value() gives a null pointer and the cast leaves it
        // null. A plug-in that failed to load thus shows as a null `adaptor`, not as a crash in
        // this constructor.
        adaptor = dynamic_cast<FlowElementAdaptor *>(map.value(kType));
    }
    ~LoadedPlugin()
    {
        // Each plug-in is finalized while the others still exist; the deletion follows in a second
        // step. The tests declare their LoadedPlugin after the installation and the flow, so this
        // runs while both are still there.
        for (auto *plugin : map)
            plugin->finalize();
        qDeleteAll(map);
    }
    QList<FlowElementInterface *> elements() const
    {
        QList<FlowElementInterface *> list;
        // An adaptor may hold several elements, one for each job it can run at the same time, or a
        // single one. Both forms come back as a list, and a null adaptor gives an empty list.
        if (auto *multi = dynamic_cast<FlowElementMultiAdaptor *>(adaptor)) {
            for (FlowElementAdaptor *one : multi->getAdaptors())
                list << one->getElement();
        } else if (adaptor) {
            list << adaptor->getElement();
        }
        return list;
    }
    // Runs one job through the adaptor on a worker thread.
    int run(ElementFlow &fixture, DVCore::IJT *ticket, RecordingLog &jobLog)
    {
        // The results below zero are this helper's own: -2 when no element could be acquired, -3
        // when the job did not end within kWaitMs, and -1 if nothing was ever assigned. Anything
        // else is the adaptor's answer, and the tests take 0 as success.
        int result = -1;
        if (!adaptor->acquirePlugin(ActionTests::kFlowId, kElementId, ticket))
            return -2;
        // The lambda refers to local variables, so this call has to wait for its end before the
        // function goes on. The element acquired above stays reserved for the ticket during that
        // time.
        const bool ended = onWorker(
            [&] { result = int(adaptor->executeJob(fixture.flow.get(), ticket, &jobLog)); });
        // Pairs with acquirePlugin() and takes the same flow, element and ticket. It is called
        // even when the wait ran out, so the element is not left reserved.
        adaptor->releasePlugin(ActionTests::kFlowId, kElementId, ticket);
        return ended ? result : -3;
    }

    // Messages from loading the plug-ins. Those of a job go to the log that run() is given, so
    // counts in a job's log are not disturbed by the loader.
    RecordingLog log;
    PluginLoader::PluginMap map;
    FlowElementAdaptor *adaptor = nullptr;

private:
    QTemporaryDir m_dir;
};

// Counts messages whose operation and argument both match in full. The operation is the
// untranslated template with its placeholders still in it, and the argument holds the values
// joined by commas, as in "-4,Crashed on command: Process". Tests use it where a message has to
// appear an exact number of times, not just once or more.
int count(const RecordingLog &log, const QString &operation, const QString &argument)
{
    int n = 0;
    for (const DVCore::LogMessage &message : log.messages())
        n += message.operation == operation && message.argument == argument ? 1 : 0;
    return n;
}

// The two placeholders stand for the error code and its text, so the argument of such a message
// reads "code,text". A comma inside the text would look like a further value; valueLists() shows
// that it is turned into an underscore.
const QString kHandlerError = QStringLiteral("Error while processing file: %11, %12");
// The mark of a failed job in these tests. Its absence is checked as well, because a job that was
// moved to the problem jobs should not pass for a success on the strength of the result code
// alone.
const QString kProblemJob = QStringLiteral("Job '%4' was moved from folder '%3' to the problem "
                                           "jobs folder. Reason: see previous log message(s)");

// The log as text, for failure messages.
QByteArray dump(const RecordingLog &log)
{
    QStringList lines;
    for (const DVCore::LogMessage &message : log.messages())
        lines << message.operation + QStringLiteral(" | ") + message.argument;
    return lines.join(QLatin1Char('\n')).toUtf8();
}

} // namespace

// Qt Test runs the slots in the order of their declaration and feeds a test from the slot of the
// same name with "_data". The one state shared between the tests is the manager, and each job test
// first gives it its own flow through setFlow().
class tst_PalloxServerElement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void loadedPlugin();
    void entryPoints_data();
    void entryPoints();
    void declaration();

    void applicationPath();
    void startFallback_data();
    void startFallback();

    void summaries_data();
    void summaries();
    void summaryCannotOpen();
    void tempDir();

    void defaultJob();
    void warningsTextSummaryWithoutPrefix();
    void additionalXmlReportDataset();
    void additionalXmlReportStaysInOutputFolder();
    void olderHelperXmlSummary();
    void failedRunFailsJob_data();
    void failedRunFailsJob();
    void abortWhileProcessing();
    void crashFailsJobNextStartsNew();
    void silentHelperFailsJobNextStartsNew();
    void nothingWrittenFailsJob();
    void lineBreakFailsJob();
    void valueLists();
    void valueListWithoutHelper();
    void valueListWithoutLibrary_data();
    void valueListWithoutLibrary();
    void jobWithoutLibraryNamesEveryPlace();
    void propertyChecks();

private:
    // Runs one job "card.pdf" through the real helper and the kit's stand-in
    // library, with the datasets in `datasets` (the caller sets the folder
    // back); the job must succeed.
    void runWithKit(Installation &inst, ElementFlow &fixture, const QTemporaryDir &datasets,
                    std::unique_ptr<DVCore::IJT> &ticket, RecordingLog &log);

    QTemporaryDir m_managerRoot;
    // The manager holds a plain pointer to this log, so the log is declared before it and outlives
    // it.
    std::unique_ptr<RecordingLog> m_managerLog;
    std::unique_ptr<TestManager> m_manager;
};

void tst_PalloxServerElement::initTestCase()
{
    // Without qpdf emptyPdf() could give no PDF, and the job tests would fail for reasons hard to
    // recognise. A failure here keeps Qt Test from running any of the test functions.
    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        QFAIL("qpdf is needed (scripts/install-deps)");
    m_managerLog.reset(new RecordingLog);
    QVERIFY(m_managerRoot.isValid());
    m_manager.reset(new TestManager(m_managerRoot.filePath(QStringLiteral("temp")),
                                    m_managerRoot.filePath(QStringLiteral("data")),
                                    m_managerLog.get()));
}

void tst_PalloxServerElement::cleanupTestCase()
{
    // Ends the manager while its log and its folders still exist.
    m_manager.reset();
}

void tst_PalloxServerElement::loadedPlugin()
{
    // metaData() reads the information embedded in the library without creating the plug-in, so a
    // wrong interface id is reported here by name before the loader below is tried.
    QPluginLoader loader(QStringLiteral(PLUGIN_FILE));
    QCOMPARE(loader.metaData().value(QStringLiteral("IID")).toString(),
             QStringLiteral("com.tamsel.ITellanPlugin/1.0"));
    LoadedPlugin plugin;
    QVERIFY(plugin.adaptor);
    QCOMPARE(plugin.adaptor->getName(), kType);
    QCOMPARE(plugin.adaptor->getExecutionMode(), 2); // persistent
    const QList<FlowElementInterface *> elements = plugin.elements();
    // One element more than the machine has hardware threads: with eight threads there are nine.
    // The number is computed in the test because it differs from machine to machine.
    QCOMPARE(elements.size(), QThread::idealThreadCount() + 1);
    for (FlowElementInterface *element : elements) {
        // The checks run over each element and not just the first, since any of them may be handed
        // a job.
        QVERIFY(element->isEntryPointPresent(QStringLiteral("abort")));
        QVERIFY(!element->isEntryPointPresent(QStringLiteral("timerFired")));
        QVERIFY(element->isMultipleAllowed());
        QVERIFY(!element->getFlowElementIcon().isNull());
        QCOMPARE(element->getFlowElementDeclaration(), PalloxServerElement::declarationText());
    }
}

void tst_PalloxServerElement::entryPoints_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("present");
    // A row is made for each name, so a failure tells which entry point is concerned.
    for (const char *name : {"getLibraryForProperty", "isPropertyValid", "initializeProcessing",
                             "finalizeProcessing", "cleanupAfterAbort", "abort", "jobArrived",
                             "findApplicationPath"})
        QTest::newRow(name) << QString::fromLatin1(name) << true;
    // "JobArrived" differs from the real "jobArrived" in its first letter alone and must be
    // refused: names are compared with regard to case. The empty name must be refused too and gets
    // the label "empty", as it could not label its own row.
    for (const char *name : {"timerFired", "getLibraryForConnectionProperty",
                             "isConnectionPropertyValid", "JobArrived", ""})
        QTest::newRow(name[0] ? name : "empty") << QString::fromLatin1(name) << false;
}

void tst_PalloxServerElement::entryPoints()
{
    QFETCH(QString, name);
    QFETCH(bool, present);
    // Made directly, without loader or adaptor. No helper is needed to answer which entry points
    // exist.
    PalloxServerElement element;
    QCOMPARE(element.isEntryPointPresent(name), present);
}

void tst_PalloxServerElement::declaration()
{
    QDomDocument document;
    QVERIFY(document.setContent(PalloxServerElement::declarationText()));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("Object"));
    QStringList properties, standart;
    const QDomElement fields = root.firstChildElement(QStringLiteral("ElementFields"));
    for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        // A field without a localized name has to be hidden from the user. defaultFields() uses
        // the same attribute to tell properties from settings, so a new visible property without
        // it would fail here rather than be left out of the test flows in silence.
        if (!f.hasAttribute(QStringLiteral("LocalizedTagName"))) {
            QCOMPARE(f.attribute(QStringLiteral("Editor")), QStringLiteral("hide"));
            continue;
        }
        properties << f.tagName();
        // "Standart" is the spelling the declaration uses, so the comparison has to use it as
        // well.
        if (f.attribute(QStringLiteral("Validation")) == QLatin1String("Standart"))
            standart << f.tagName();
    }
    // The number, the first and the last property together guard against one being dropped, added
    // or moved to an end. A new property in the declaration means changing this number.
    QCOMPARE(properties.size(), 41);
    QCOMPARE(properties.first(), PalloxServerElement::PDFPROFILE);
    QCOMPARE(properties.last(), PalloxServerElement::MEASUREMENTUNITS);
    // Comparing lists also compares the order, so these tags have to stand in the declaration in
    // this sequence.
    QCOMPARE(standart, (QStringList{"OutIntOverridesSource", "OutIntOverridesTarget", "CMMEngine",
                                    "OutIntOverridesSourceOther", "OutIntOverridesTargetOther",
                                    "CMMEngineOther", "AdditionalXMLReport"}));
    QCOMPARE(fields.firstChildElement(QStringLiteral("ExecutionMode")).text(),
             QStringLiteral("Persistent"));
    const QDomElement actions = fields.firstChildElement(QStringLiteral("ActionList"));
    QCOMPARE(actions.attribute(QStringLiteral("SelectManyFromLibMes")),
             QStringLiteral("Choose Action List(s)"));
    QCOMPARE(actions.attribute(QStringLiteral("Default")), QStringLiteral("None"));
    // Two values joined by a semicolon: the property depends on either of them being chosen.
    QCOMPARE(fields.firstChildElement(QStringLiteral("AllowRollback"))
                 .attribute(QStringLiteral("Dependencyvalue")),
             QStringLiteral("Unchanged;Start trelvic"));
    QStringList connectionFields;
    const QDomElement connections = root.firstChildElement(QStringLiteral("ConnectionFields"));
    for (QDomElement f = connections.firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
        connectionFields << f.tagName() + QLatin1Char('=') + f.text();
    // The initial state of a new connection lets all three levels through. ElementFlow sets its
    // own values on each connection to tell the levels apart.
    QCOMPARE(connectionFields, (QStringList{"Success=Yes", "Warning=Yes", "Error=Yes"}));
}

void tst_PalloxServerElement::applicationPath()
{
    PalloxServerElement element;
    {
        Installation inst;
        // The constructor makes just an empty kit folder, so this also shows that the folder alone
        // is enough to be found, whether or not a library is in it.
        QCOMPARE(element.findApplicationPath(nullptr, false), inst.kitFolder());
        // The kit folder itself has to go, because an empty one still counts as found.
        QVERIFY(QDir(inst.kitFolder()).removeRecursively());
        // Neither the kit nor a registered preflight server application.
        QVERIFY(element.findApplicationPath(nullptr, true).isNull());
    }
}

void tst_PalloxServerElement::startFallback_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("started");
    QTest::addColumn<bool>("uses3");
    QTest::addColumn<bool>("uses4");
    QTest::addColumn<bool>("multiple");
    // With helpers 8 and 4 both installed the newer one has to win. It is also the one case in
    // which several elements may run at once; with either older helper isMultipleAllowed() turns
    // false.
    QTest::newRow("8") << QStringList{"Pallox8Helper", "Pallox4Helper"} << "Pallox8Helper" << false
                       << false << true;
    QTest::newRow("only 4") << QStringList{"Pallox4Helper"} << "Pallox4Helper" << false << true
                            << false;
    QTest::newRow("only 3") << QStringList{"Pallox3Helper"} << "Pallox3Helper" << true << false
                            << false;
    // With nothing installed the search ends at the oldest helper. The flag for helper 3 therefore
    // stays set although no start succeeded, and the error names the path of that last attempt.
    QTest::newRow("none") << QStringList() << QString() << true << false << false;
}

void tst_PalloxServerElement::startFallback()
{
    QFETCH(QStringList, present);
    QFETCH(QString, started);
    QFETCH(bool, uses3);
    QFETCH(bool, uses4);
    QFETCH(bool, multiple);
    Installation inst;
    for (const QString &name : present)
        QVERIFY(inst.installFake(name));
    PalloxServerElement element;
    bool ok = !started.isEmpty();
    // Started on a worker thread, with the event loop of the main thread free to serve the
    // helper's channel during the start.
    QVERIFY(onWorker([&] { ok = element.startPalloxHelper(nullptr); }));
    QCOMPARE(ok, !started.isEmpty());
    QCOMPARE(element.usesPallox3Helper(), uses3);
    QCOMPARE(element.usesPallox4Helper(), uses4);
    QCOMPARE(element.isMultipleAllowed(), multiple);
    if (started.isEmpty()) {
        // Code -4 stands here for a helper that could not be started; the job tests see the same
        // code when a running helper crashes.
        QCOMPARE(element.helper().lastError(), -4);
        QCOMPARE(element.helper().lastErrorString(),
                 QStringLiteral("Failed to start helper process: ")
                     + inst.path(QStringLiteral("bin/Pallox3Helper")));
        return;
    }
    // Exactly one start: once a helper runs, the remaining names are not tried.
    QCOMPARE(inst.starts().size(), 1);
    QVERIFY(inst.starts().first().endsWith(QLatin1Char(' ') + started));
    // The host's identity comes before any other request.
    QCOMPARE(inst.requests(),
             (QStringList{QStringLiteral("ProductInfo=")
                              + DVCore::EnvManager::company08(DVCore::CompanyCustom)
                              + QLatin1Char(' ')
                              + DVCore::EnvManager::appName08(DVCore::ProductCustom),
                          QStringLiteral("UpdateInfo=08, update 8")}));
    // A second start while the helper runs starts nothing and keeps the flags.
    QVERIFY(onWorker([&] { ok = element.startPalloxHelper(nullptr); }));
    QVERIFY(ok);
    QCOMPARE(inst.starts().size(), 1);
    QCOMPARE(element.isMultipleAllowed(), multiple);
}

void tst_PalloxServerElement::summaries_data()
{
    QTest::addColumn<bool>("xml");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<QStringList>("fixes");
    QTest::addColumn<QString>("expected");
    // An entry reads "id:count:message" and is split at the first two colons alone. "12:3:a:b" is
    // id 12, three occurrences and the message "a:b". The third entry has quotation marks in its
    // message, which the text summary has to double.
    const QStringList three{"1:2:First", "12:3:a:b", "7:1:Say \"hi\""};
    // The fix has "x" where a number belongs, and its line starts with 0. The fixes follow the
    // errors, and the type is written out as a word in the second column.
    QTest::newRow("text") << false << three << QStringList() << QStringList{"x:1:fixed"}
                          << QStringLiteral("1,error,2,\"First\"\n12,error,3,\"a:b\"\n"
                                            "7,error,1,\"Say \"\"hi\"\"\"\n0,fix,1,\"fixed\"\n");
    // "1:2" has two parts instead of three and yields no line at all, while the complete warning
    // after it is still written.
    QTest::newRow("text skips short lines")
        << false << QStringList{"1:2"} << QStringList{"3:4:w"} << QStringList() << "3,warning,4,\"w\"\n";
    QTest::newRow("text empty") << false << QStringList() << QStringList() << QStringList()
                                << QString();
    // The same kind of input in the other format: one item per entry, errors before fixes. The
    // colon in the message has to survive here as well.
    QTest::newRow("xml")
        << true << QStringList{"12:3:a:b"} << QStringList() << QStringList{"5:1:f"}
        << QStringLiteral("<?xml version=\"1.0\"?>\n<Pallox_Preflight_Report_Information>\n"
                          " <Section_Errors_Fixes_Warnings>\n  <KZW_Item>\n"
                          "   <KZW_ActionID>12</KZW_ActionID>\n   <KZW_Type>error</KZW_Type>\n"
                          "   <KZW_OccurenceCount>3</KZW_OccurenceCount>\n"
                          "   <KZW_Message>a:b</KZW_Message>\n  </KZW_Item>\n  <KZW_Item>\n"
                          "   <KZW_ActionID>5</KZW_ActionID>\n   <KZW_Type>fix</KZW_Type>\n"
                          "   <KZW_OccurenceCount>1</KZW_OccurenceCount>\n"
                          "   <KZW_Message>f</KZW_Message>\n  </KZW_Item>\n"
                          " </Section_Errors_Fixes_Warnings>\n"
                          "</Pallox_Preflight_Report_Information>\n");
    // Messages quote the checked document: characters XML does not allow
    // are replaced, so that the summary stays readable.
    QTest::newRow("xml control characters")
        << true << QStringList{QStringLiteral("7:1:Font \u0001Arial\u000b\u001f\uffff")}
        << QStringList() << QStringList()
        << QStringLiteral("<?xml version=\"1.0\"?>\n<Pallox_Preflight_Report_Information>\n"
                          " <Section_Errors_Fixes_Warnings>\n  <KZW_Item>\n"
                          "   <KZW_ActionID>7</KZW_ActionID>\n   <KZW_Type>error</KZW_Type>\n"
                          "   <KZW_OccurenceCount>1</KZW_OccurenceCount>\n"
                          "   <KZW_Message>Font \ufffdArial\ufffd\ufffd\ufffd</KZW_Message>\n"
                          "  </KZW_Item>\n"
                          " </Section_Errors_Fixes_Warnings>\n"
                          "</Pallox_Preflight_Report_Information>\n");
    // Without entries the section is still written, as an empty element, so a reader finds the
    // same structure as in a full report.
    QTest::newRow("xml empty")
        << true << QStringList() << QStringList() << QStringList()
        << QStringLiteral("<?xml version=\"1.0\"?>\n<Pallox_Preflight_Report_Information>\n"
                          " <Section_Errors_Fixes_Warnings/>\n"
                          "</Pallox_Preflight_Report_Information>\n");
}

void tst_PalloxServerElement::summaries()
{
    QFETCH(bool, xml);
    QFETCH(QStringList, errors);
    QFETCH(QStringList, warnings);
    QFETCH(QStringList, fixes);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("summary"));
    // A file is already there with content longer than nothing, so a writer that appended, or left
    // the old text in place for an empty report, would be caught.
    QVERIFY(TestSupport::writeFile(path, "old content that must go"));
    {
        // The writer lives in a block of its own. The file is compared after the writer is
        // destroyed, when its output has to be complete.
        std::unique_ptr<IMessageProcessor> writer;
        if (xml)
            writer = std::make_unique<XMLFileMessageProcessor>(path);
        else
            writer = std::make_unique<TextFileMessageProcessor>(path);
        // Open() has to succeed before the report is passed on. ProcessReport() gets a plain
        // pointer; the writer stays owned by the unique_ptr.
        QVERIFY(writer->Open());
        ProcessReport(errors, warnings, fixes, writer.get());
    }
    QCOMPARE(QString::fromUtf8(TestSupport::readFile(path)), expected);
    // Reading the summary back with a parser shows that it is well-formed, which a comparison with
    // the expected text alone would not prove for the row with control characters.
    if (xml) {
        QDomDocument parsed;
        QVERIFY(parsed.setContent(TestSupport::readFile(path)));
    }
}

void tst_PalloxServerElement::summaryCannotOpen()
{
    QTemporaryDir dir;
    // The folder "missing" does not exist, and a writer is expected to refuse rather than create
    // it. The last check runs after both writers are gone, so nothing may be written on
    // destruction either.
    const QString path = dir.filePath(QStringLiteral("missing/summary.xml"));
    {
        XMLFileMessageProcessor writer(path);
        QVERIFY(!writer.Open());
    }
    {
        TextFileMessageProcessor writer(path);
        QVERIFY(!writer.Open());
    }
    QVERIFY(!QFileInfo::exists(path));
}

void tst_PalloxServerElement::tempDir()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("copy"));
    // A file in a subfolder, so the owner has to delete a whole tree and not just an empty folder.
    QVERIFY(TestSupport::writeFile(folder + QStringLiteral("/inner/a.pdf"), "x"));
    {
        // The folder exists at this moment, so the object takes it over: path() names it, and the
        // end of the block deletes it with its content.
        TempDir owner(folder);
        QCOMPARE(owner.path(), folder);
    }
    QVERIFY(!QFileInfo::exists(folder));
    const QString later = dir.filePath(QStringLiteral("later"));
    {
        // Here the folder is absent at construction, so nothing is taken over and path() is null.
        // The folder created afterwards belongs to somebody else and has to survive the end of the
        // block.
        TempDir owner(later);
        QVERIFY(owner.path().isNull());
        QVERIFY(TestSupport::writeFile(later + QStringLiteral("/a.pdf"), "x"));
    }
    QVERIFY(QFileInfo::exists(later + QStringLiteral("/a.pdf")));
}

void tst_PalloxServerElement::defaultJob()
{
    Installation inst;
    QVERIFY(inst.installReal(QStringLiteral("Pallox8Helper")));
    QVERIFY(inst.installKit());
    // Two kinds of warnings and no error, so the expected level is the middle one.
    QVERIFY(inst.setScenario({QStringLiteral("warning=301:2:Image resolution low"),
                              QStringLiteral("warning=302:1:Hairline")}));
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    QVERIFY(plugin.adaptor);
    QString path;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("leaflet.pdf"), &path));
    // `jobName` includes the unique prefix. The report is named after the stem, so a file whose
    // name ends in "leaflet.pdf" gives a report ending in "leaflet_report.pdf".
    const QString jobName = QFileInfo(path).fileName();
    const QString stem = QFileInfo(path).completeBaseName();
    RecordingLog log;
    QCOMPARE(plugin.run(fixture, ticket.get(), log), 0);
    QVERIFY2(!log.contains(kProblemJob), dump(log).constData());

    QStringList requests = inst.requests();
    // The paths are the job's own file and files in a new output folder.
    QStringList paths;
    // The lines are changed in place. The folder names differ in each run, so the paths are moved
    // to `paths` for checks of their own, and the rest can be compared as one fixed list.
    for (QString &line : requests) {
        // The equals sign belongs to the key here too: "Report=" must not match "ReportType=PDF",
        // which has to stay as it is.
        for (const char *key : {"Input=", "Output=", "Report="}) {
            if (line.startsWith(QLatin1String(key))) {
                paths << line;
                line = QLatin1String(key) + QStringLiteral("<path>");
            }
        }
    }
    const QString product = DVCore::EnvManager::company08(DVCore::CompanyCustom) + QLatin1Char(' ')
                            + DVCore::EnvManager::appName08(DVCore::ProductCustom);
    // The complete conversation with the helper, in order. Settings are sent even when empty or
    // left at their initial value, so nothing from a previous job can remain in a helper that
    // keeps running. The three paths follow the settings, then the processing, then the three
    // lists, and the save comes last. Changing the order or leaving out a line in the element
    // shows up here.
    const QStringList expected = {
        "ProductInfo=" + product, "UpdateInfo=08, update 8", "Language=English",
        "Trelvic=Unchanged", "RemoveHistory=False", "UserName=", "CompanyName=", "EmailAddress=",
        "ColorManaged=False", "IccGraySource=", "IccGrayTarget=", "IccRGBSource=", "IccRGBTarget=",
        "IccCMYKSource=", "IccCMYKTarget=", "IccLabSource=", "IccLabTarget=",
        "OutIntOverridesSource=False", "OutIntOverridesTarget=False", "CMMEngine=System",
        "RenderingIntent=ObjectDefined", "OtherColorMgmt=Same", "IccGraySource2=",
        "IccGrayTarget2=", "IccRGBSource2=", "IccRGBTarget2=", "IccCMYKSource2=",
        "IccCMYKTarget2=", "IccLabSource2=", "IccLabTarget2=", "OutIntOverridesSource2=False",
        "OutIntOverridesTarget2=False", "CMMEngine2=System", "RenderingIntent2=ObjectDefined",
        "Optimization=Size", "Profile=", "ActionCount=0", "ReportType=PDF", "Units=Points",
        "Input=<path>", "Output=<path>", "Report=<path>", "AdditionalXMLReport=", "Process",
        "ListErrors", "ListWarnings", "ListFixes", "FinalizeProcess"};
    QVERIFY2(requests == expected, qPrintable(requests.join(QLatin1Char('|'))));
    // Paths go to the helper in HFS form, with colons between the folders. That is why the
    // following checks look for a colon before the file name and not a slash.
    QCOMPARE(paths.at(0), QStringLiteral("Input=") + DVCore::AppleFiles::posixPath2HFSPath(path));
    QVERIFY(paths.at(1).endsWith(QLatin1Char(':') + jobName));
    QVERIFY(paths.at(2).endsWith(QLatin1Char(':') + stem + QStringLiteral("_report.pdf")));

    // Two warnings, no errors: file and report at the warning level.
    QCOMPARE(fixture.arrived(0), QStringList());
    // Exactly one file at the warning level; the empty lists for success and error show that it
    // was not sent to several folders at once.
    QCOMPARE(fixture.arrived(1).size(), 1);
    QVERIFY(fixture.arrived(1).first().endsWith(jobName));
    QCOMPARE(fixture.arrived(2), QStringList());
    QCOMPARE(fixture.arrived(3).size(), 1);
    // The report keeps its name behind a unique name prefix of its own.
    QVERIFY(fixture.arrived(3).first().endsWith(
        DVCore::FileManager::fileNameWithoutPrefix(stem) + QStringLiteral("_report.pdf")));
}

void tst_PalloxServerElement::warningsTextSummaryWithoutPrefix()
{
    Installation inst;
    QVERIFY(inst.installReal(QStringLiteral("Pallox8Helper")));
    QVERIFY(inst.installKit());
    // The scenario names the fix before the warning, but the summary expected below has the
    // warning first. The order of the summary thus comes from the element and not from the order
    // in which problems are found.
    QVERIFY(inst.setScenario({QStringLiteral("fix=401:1:Converted"),
                              QStringLiteral("warning=301:2:Low, \"really\" low")}));
    // Each override stands for one translation checked below. "For web" is sent as "Web", and
    // AllowRollback=No turns into RemoveHistory=True.
    ElementFlow fixture({QStringLiteral("ReportType=Text summary"),
                         QStringLiteral("HyperlinksIncludePrefix=No"),
                         QStringLiteral("Optimization=For web"),
                         QStringLiteral("ActionList=First;;Third"),
                         QStringLiteral("AllowRollback=No")});
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    QString path;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("leaflet.pdf"), &path));
    RecordingLog log;
    QCOMPARE(plugin.run(fixture, ticket.get(), log), 0);
    const QStringList requests = inst.requests();
    QVERIFY(requests.contains(QStringLiteral("Optimization=Web")));
    QVERIFY(requests.contains(QStringLiteral("RemoveHistory=True")));
    // The text summary is written by the element from the lists, so the helper is still asked for
    // a PDF report; its protocol is not given the element's own format.
    QVERIFY(requests.contains(QStringLiteral("ReportType=PDF")));
    // indexOf() gives -1 when the line is missing, so the check below comes before the position is
    // used. The name hides the function count() within this test.
    const int count = int(requests.indexOf(QStringLiteral("ActionCount=3")));
    QVERIFY(count > 0);
    // The empty entry between the two semicolons keeps its place. It is counted and sent as
    // "Action2=", so the third entry still has number 3.
    QCOMPARE(requests.mid(count + 1, 3),
             (QStringList{"Action1=Name:First", "Action2=", "Action3=Name:Third"}));
    // The helper works on a copy named without the unique name prefix.
    QString input, report;
    for (const QString &line : requests) {
        if (line.startsWith(QLatin1String("Input=")))
            input = line;
        if (line.startsWith(QLatin1String("Report=")))
            report = line;
    }
    QVERIFY(input.endsWith(QStringLiteral(":leaflet.pdf")));
    // The input is not the job file itself, so the copy was really made.
    QVERIFY(input != QStringLiteral("Input=") + DVCore::AppleFiles::posixPath2HFSPath(path));
    QVERIFY(report.endsWith(QStringLiteral(":leaflet_report.txt")));
    // Warnings: level 2; the data keeps its prefixed name, the report is the
    // element's text summary.
    QCOMPARE(fixture.arrived(1).size(), 1);
    QVERIFY(fixture.arrived(1).first().endsWith(QFileInfo(path).fileName()));
    QCOMPARE(fixture.arrived(3).size(), 1);
    QVERIFY(fixture.arrived(3).first().endsWith(QStringLiteral("leaflet_report.txt")));
    // The quotation marks of the message are doubled, and the ids and counts come straight from
    // the scenario lines.
    QCOMPARE(TestSupport::readFile(QDir(fixture.folders.at(3)).filePath(fixture.arrived(3).first())),
             QByteArray("301,warning,2,\"Low, \"\"really\"\" low\"\n401,fix,1,\"Converted\"\n"));
}

// A failed QVERIFY in here returns to the caller and not out of the test, so the callers look at
// currentTestFailed() before they go on. The ticket is handed back through the reference, because
// the dataset is read from it after the job.
void tst_PalloxServerElement::runWithKit(Installation &inst, ElementFlow &fixture,
                                         const QTemporaryDir &datasets,
                                         std::unique_ptr<DVCore::IJT> &ticket, RecordingLog &log)
{
    QVERIFY(inst.installReal(QStringLiteral("Pallox8Helper")));
    QVERIFY(inst.installKit());
    // No problems are set, so the job is expected to end at the success level.
    QVERIFY(inst.setScenario({}));
    m_manager->setFlow(fixture.flow.get());
    // Datasets live in the server's datasets folder (until the caller's
    // test ends: it reads them).
    DVCore::MetadataManager::instance()->setDatasetsFolder(datasets.path());
    // The plug-in is gone when this function returns. What the callers read afterwards has to
    // exist in the ticket and in the datasets folder, independent of the element.
    LoadedPlugin plugin;
    ticket.reset(fixture.makeJob(QStringLiteral("card.pdf")));
    QCOMPARE(plugin.run(fixture, ticket.get(), log), 0);
    QVERIFY2(!log.contains(kProblemJob), dump(log).constData());
}

void tst_PalloxServerElement::additionalXmlReportDataset()
{
    // The helper is given the additional report in the output folder.
    Installation inst;
    ElementFlow fixture({QStringLiteral("AdditionalXMLReport=Checks")});
    QTemporaryDir datasets;
    std::unique_ptr<DVCore::IJT> ticket;
    RecordingLog log;
    // Takes the folder back however the test ends, including an early return from a failed check.
    // The guard is declared after `datasets` and so runs before that folder is deleted; otherwise
    // the manager would keep a path to a folder that no longer exists.
    const auto noDatasetsFolder = qScopeGuard([] { DVCore::MetadataManager::instance()->setDatasetsFolder(QString()); });
    runWithKit(inst, fixture, datasets, ticket, log);
    if (QTest::currentTestFailed())
        return;
    // Checks both ends of the line: the name given in the property has to be the last part of an
    // HFS path. An empty value, as sent for the default job, would not pass.
    bool sent = false;
    for (const QString &line : inst.requests())
        sent = sent || (line.startsWith(QLatin1String("AdditionalXMLReport=")) && line.endsWith(QLatin1String(":Checks")));
    QVERIFY(sent);
    // ...and the job carries the XML report it wrote as the dataset "Checks".
    std::unique_ptr<DVCore::Metadata> dataset(ticket->getDataset(QStringLiteral("Checks")));
    QVERIFY2(dataset, dump(log).constData());
    QFile copy(dataset->getPath());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    const QByteArray content = copy.readAll();
    // The stand-in library writes its XML report as a short text.
    QVERIFY2(content.startsWith("Format=XML"), (content.left(200) + "\n" + dump(log)).constData());
    // No problems: the file goes out at the success level.
    QCOMPARE(fixture.arrived(0).size(), 1);
}

void tst_PalloxServerElement::additionalXmlReportStaysInOutputFolder()
{
    // A report name that would lead out of the job's output folder is
    // written there under a plain name; the dataset keeps the name given.
    Installation inst;
    // Taken as a path below the output folder, this would climb two levels up before naming the
    // file.
    const QString name = QStringLiteral("../../escape.xml");
    ElementFlow fixture({QStringLiteral("AdditionalXMLReport=") + name});
    QTemporaryDir datasets;
    std::unique_ptr<DVCore::IJT> ticket;
    RecordingLog log;
    const auto noDatasetsFolder = qScopeGuard([] { DVCore::MetadataManager::instance()->setDatasetsFolder(QString()); });
    runWithKit(inst, fixture, datasets, ticket, log);
    if (QTest::currentTestFailed())
        return;
    // The lookup uses the name exactly as the user gave it, dots and slashes included.
    std::unique_ptr<DVCore::Metadata> dataset(ticket->getDataset(name));
    QVERIFY2(dataset, dump(log).constData());
    QFile copy(dataset->getPath());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(copy.readAll().startsWith("Format=XML"));
    // Searches the manager's folders, the installation and the datasets, with subfolders and
    // hidden files. A file called "escape.xml" in any of them would mean that the name had been
    // used as a path.
    for (const QString &root : {m_managerRoot.path(), inst.path(QString()), datasets.path()}) {
        QDirIterator it(root, {QStringLiteral("escape.xml")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
    }
}

void tst_PalloxServerElement::olderHelperXmlSummary()
{
    // Only the older helper: no report type and no units are sent, and the
    // element writes the XML summary itself.
    Installation inst;
    // With just this name in the folder the start passes over helpers 8 and 4 first.
    QVERIFY(inst.installFake(QStringLiteral("Pallox3Helper")));
    // The bars separate the lines of the fake's answer. A list is opened by "Data", carries one
    // "Message=" line per entry and is closed by "Done".
    inst.rule(QStringLiteral("ListErrors"), QStringLiteral("lines"),
              QStringLiteral("ListErrors=Data|Message=5:1:Font missing|ListErrors=Done"));
    // Lets the fake write an output file on "Process". Without it the job would fail for want of
    // an output, as nothingWrittenFailsJob() shows.
    inst.rule(QStringLiteral("Process"), QStringLiteral("output"));
    ElementFlow fixture({QStringLiteral("ReportType=XML")});
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("card.pdf")));
    RecordingLog log;
    QCOMPARE(plugin.run(fixture, ticket.get(), log), 0);
    QVERIFY2(!log.contains(kProblemJob), dump(log).constData());
    for (const QString &line : inst.requests()) {
        QVERIFY(!line.startsWith(QLatin1String("ReportType=")));
        QVERIFY(!line.startsWith(QLatin1String("Units=")));
    }
    QCOMPARE(fixture.arrived(3).size(), 1);
    QVERIFY(fixture.arrived(3).first().endsWith(QStringLiteral("card_report.xml")));
    const QByteArray summary = TestSupport::readFile(QDir(fixture.folders.at(3)).filePath(fixture.arrived(3).first()));
    QVERIFY(summary.contains("<KZW_Type>error</KZW_Type>"));
    QVERIFY(summary.contains("<KZW_Message>Font missing</KZW_Message>"));
    // The PDF goes on beside its report, at the error level.
    QCOMPARE(fixture.arrived(0) + fixture.arrived(1), QStringList());
    QCOMPARE(fixture.arrived(2).size(), 1);
    QVERIFY(fixture.arrived(2).first().endsWith(QStringLiteral("card.pdf")));
}

void tst_PalloxServerElement::failedRunFailsJob_data()
{
    // The helper's answer to the save (or how it ended there), or what it
    // wrote: the run is a failure, the job goes whole to the problem jobs
    // with the reason, and nothing goes on.
    QTest::addColumn<QString>("process");  // the action for "Process"
    QTest::addColumn<QString>("finalize"); // the rule for "FinalizeProcess"
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument"); // a part of it
    // Action and argument share one column, separated by a tab. The helper's answer "Error:3:disk
    // full" has to reach the log as "3,disk full": the code first, then the text.
    QTest::newRow("errors on the save")
        << "output" << "lines\tFinalizeProcess=Error:3:disk full" << kHandlerError << "3,disk full";
    // A crash and a quiet exit have to be told apart: this row expects code -4 and the next one
    // -2, each with the request that was being answered.
    QTest::newRow("crashes in the save")
        << "output" << "crash" << kHandlerError << "-4,Crashed on command: FinalizeProcess";
    QTest::newRow("ends silently in the save")
        << "output" << "exit" << kHandlerError << "-2,Aborted command: FinalizeProcess";
    // Here the helper reports no error at all, so the rule for the save stays empty. The failure
    // has to be found by looking at the file, and it is logged under a different operation.
    QTest::newRow("writes an empty output")
        << "empty" << QString() << QStringLiteral("Preflight failed: %1") << "a.pdf' is empty";
    // The file has content but lacks the marker that closes a PDF, so checking the size alone
    // would not catch it.
    QTest::newRow("writes a cut output")
        << "cut" << QString() << QStringLiteral("Preflight failed: %1")
        << "a.pdf' is cut (no end marker %%EOF)";
}

void tst_PalloxServerElement::failedRunFailsJob()
{
    QFETCH(QString, process);
    QFETCH(QString, finalize);
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    Installation inst;
    QVERIFY(inst.installFake(QStringLiteral("Pallox8Helper")));
    inst.rule(QStringLiteral("Process"), process);
    // Splits the column at its first tab: the part before it is the action, the rest is the
    // argument. "crash" has no tab and gives an empty argument.
    if (!finalize.isEmpty())
        inst.rule(QStringLiteral("FinalizeProcess"), finalize.section(QLatin1Char('\t'), 0, 0),
                  finalize.section(QLatin1Char('\t'), 1));
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("a.pdf")));
    RecordingLog log;
    // The result is not looked at; the log and the folders show what became of the job.
    plugin.run(fixture, ticket.get(), log);
    QVERIFY2(log.contains(kProblemJob), dump(log).constData());
    const DVCore::LogMessage failure = log.find(operation);
    QVERIFY2(failure.argument.contains(argument), dump(log).constData());
    // None of the four folders may get anything, the reports folder included, so a failed run
    // leaves no half result behind.
    for (int folder = 0; folder < 4; ++folder)
        QVERIFY2(fixture.arrived(folder).isEmpty(), qPrintable(fixture.arrived(folder).join(' ')));
}

void tst_PalloxServerElement::abortWhileProcessing()
{
    // The job's thread waits for the helper; the server aborts the job from
    // another thread, which kills the helper and ends the wait.
    Installation inst;
    QVERIFY(inst.installFake(QStringLiteral("Pallox8Helper")));
    // The fake takes the request and does not answer, which keeps the job's thread waiting until
    // the abort.
    inst.rule(QStringLiteral("Process"), QStringLiteral("hang"));
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    QString path;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("card.pdf"), &path));
    RecordingLog log;
    // Done by hand and not through run(), which returns after the job has ended and would leave no
    // moment for the abort.
    QVERIFY(plugin.adaptor->acquirePlugin(ActionTests::kFlowId, kElementId, ticket.get()));
    WorkThread job([&] { plugin.adaptor->executeJob(fixture.flow.get(), ticket.get(), &log); });
    job.start();
    // The abort has to hit the wait for the answer, so the test first watches the log until the
    // helper has received "Process". The macro keeps the event loop going meanwhile, which the
    // job's thread needs for its requests.
    QTRY_VERIFY_WITH_TIMEOUT(inst.requests().contains(QStringLiteral("Process")), kWaitMs);
    // The job is identified by its path, which is why this test asks makeJob() for it.
    QVERIFY(plugin.adaptor->abortWork(path));
    // The thread uses the flow, the ticket and the log of this function, so it has to end before
    // the element is released and the log is read.
    QVERIFY(job.wait(kWaitMs));
    plugin.adaptor->releasePlugin(ActionTests::kFlowId, kElementId, ticket.get());
    // One message and not two: the killed helper must not be reported a second time as a crash.
    QCOMPARE(count(log, kHandlerError, QStringLiteral("-2,Aborted command: Process")), 1);
    QVERIFY(!inst.requests().contains(QStringLiteral("ListErrors")));
}

void tst_PalloxServerElement::crashFailsJobNextStartsNew()
{
    Installation inst;
    QVERIFY(inst.installFake(QStringLiteral("Pallox8Helper")));
    inst.rule(QStringLiteral("Process"), QStringLiteral("crash"));
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("a.pdf")));
    RecordingLog log;
    plugin.run(fixture, ticket.get(), log);
    QVERIFY2(log.contains(kProblemJob), dump(log).constData());
    QCOMPARE(count(log, kHandlerError, QStringLiteral("-4,Crashed on command: Process")), 1);
    // The failed job itself does not try again with a second helper.
    QCOMPARE(inst.starts().size(), 1);
    // The next job gets a new helper.
    std::unique_ptr<DVCore::IJT> next(fixture.makeJob(QStringLiteral("b.pdf")));
    // The rule is still in force, so this job meets the same crash. What counts here is that a
    // second helper was started for it.
    plugin.run(fixture, next.get(), log);
    QCOMPARE(inst.starts().size(), 2);
}

void tst_PalloxServerElement::silentHelperFailsJobNextStartsNew()
{
    // A helper that never answers holds no job thread past the reply wait:
    // the job fails into the problem jobs and the next job gets a new helper.
    Installation inst;
    QVERIFY(inst.installFake(QStringLiteral("Pallox8Helper")));
    inst.rule(QStringLiteral("Process"), QStringLiteral("hang"));
    // Shortens the wait for an answer to one second, set before the plug-in is loaded. The guard
    // removes the variable again, so later tests are not held to this short limit.
    qputenv("LOMVARD_PALLOX_REPLY_WAIT_S", "1");
    const auto restore = qScopeGuard([] { qunsetenv("LOMVARD_PALLOX_REPLY_WAIT_S"); });
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("a.pdf")));
    RecordingLog log;
    plugin.run(fixture, ticket.get(), log);
    QVERIFY2(log.contains(kProblemJob), dump(log).constData());
    // The same code as for an abort, but with a text of its own that names the unanswered request.
    QCOMPARE(count(log, kHandlerError, QStringLiteral("-2,Helper did not answer: Process")), 1);
    QCOMPARE(inst.starts().size(), 1);
    // Without the rule the next helper no longer hangs on "Process", so the second job is not held
    // up by the wait.
    inst.clearRules();
    std::unique_ptr<DVCore::IJT> next(fixture.makeJob(QStringLiteral("b.pdf")));
    plugin.run(fixture, next.get(), log);
    QCOMPARE(inst.starts().size(), 2);
}

void tst_PalloxServerElement::nothingWrittenFailsJob()
{
    // The fake helper answers every request but writes no file: the job
    // must not vanish without a word.
    Installation inst;
    QVERIFY(inst.installFake(QStringLiteral("Pallox8Helper")));
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("a.pdf")));
    RecordingLog log;
    plugin.run(fixture, ticket.get(), log);
    QVERIFY2(log.contains(kProblemJob), dump(log).constData());
    // The operation is found by its template, with %1 unfilled; the path of the missing file is in
    // the argument.
    const DVCore::LogMessage failure =
        log.find(QStringLiteral("Preflight produced no file: '%1' is missing"));
    QVERIFY(failure.argument.endsWith(QStringLiteral("a.pdf")));
    // The helper was asked to save before the file was missed, so the check comes after the whole
    // run and not in place of it.
    QVERIFY(inst.requests().contains(QStringLiteral("FinalizeProcess")));
}

void tst_PalloxServerElement::lineBreakFailsJob()
{
    Installation inst;
    QVERIFY(inst.installFake(QStringLiteral("Pallox8Helper")));
    // Sent as it is, this value would reach the helper as two lines: a user name and a "Process"
    // request that nobody made.
    ElementFlow fixture({QStringLiteral("SetPersonalInfo=Yes"),
                         QStringLiteral("UserName=Ann\nProcess")});
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("a.pdf")));
    RecordingLog log;
    plugin.run(fixture, ticket.get(), log);
    QVERIFY2(log.contains(kProblemJob), dump(log).constData());
    QCOMPARE(count(log, kHandlerError, QStringLiteral("-3,Line break in request: UserName")), 1);
    // Neither half of the value may have been sent. The check for "Process" also shows that the
    // run stopped at this setting and did not go on with the rest.
    QVERIFY(!inst.requests().contains(QStringLiteral("Process")));
    QVERIFY(!inst.requests().contains(QStringLiteral("UserName=Ann")));
}

void tst_PalloxServerElement::valueLists()
{
    Installation inst;
    QVERIFY(inst.installFake(QStringLiteral("Pallox8Helper")));
    // A list that ends properly, with a space, a dot and a percent sign in its entries, which have
    // to come through unchanged.
    inst.rule(QStringLiteral("ListGrayProfiles"), QStringLiteral("lines"),
              QStringLiteral("ListGrayProfiles=Data|ICCProfile=Gray Gamma 2.2|"
                             "ICCProfile=Dot Gain 15%|ListGrayProfiles=Done"));
    // One entry and then an error in place of the end of the list. The text holds a comma on
    // purpose.
    inst.rule(QStringLiteral("ListActions"), QStringLiteral("lines"),
              QStringLiteral("Action=Fix A|ListActions=Error:7:broken, badly"));
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    // getData() takes the flow as XML text, so it is written out once for the three calls.
    const QString flowXml = fixture.flow->toXmlString();
    RecordingLog log;
    QStringList gray, units, actions;
    QVERIFY(onWorker([&] {
        // The three calls stand for three cases: a list that succeeds, a property without a list
        // from the helper, and a list that breaks off.
        gray = plugin.adaptor->getData(QStringLiteral("GrayTargetOther"), &log, QString(), flowXml,
                                       kElementId, false);
        units = plugin.adaptor->getData(QStringLiteral("MeasurementUnits"), &log, QString(),
                                        flowXml, kElementId, false);
        actions = plugin.adaptor->getData(QStringLiteral("ActionList"), &log, QString(), flowXml,
                                          kElementId, false);
    }));
    QCOMPARE(gray, (QStringList{"Gray Gamma 2.2", "Dot Gain 15%"}));
    QVERIFY(units.isEmpty());
    // A failed list: logged with its code and text (commas made underscores),
    // the partial list returned, the helper killed.
    QCOMPARE(actions, QStringList{"Fix A"});
    QCOMPARE(count(log, kHandlerError, QStringLiteral("7,broken_ badly")), 1);
    // The first two lines are the identity sent at the start. That just these two requests follow
    // shows that both lists used one helper and that the units were answered without asking it.
    QCOMPARE(inst.requests().mid(2),
             (QStringList{"ListGrayProfiles", "ListActions"}));
}

void tst_PalloxServerElement::valueListWithoutHelper()
{
    Installation inst;
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    RecordingLog log;
    // Starts with an entry that no answer would contain, so an unchanged list could not be taken
    // for a result.
    QStringList profiles{QStringLiteral("x")};
    QVERIFY(onWorker([&] {
        profiles = plugin.adaptor->getData(QStringLiteral("PDFprofile"), &log, QString(),
                                           fixture.flow->toXmlString(), kElementId, false);
    }));
    // The chooser is told why there is nothing to choose, and where the
    // helpers were looked for; the checks find no entry in it.
    QCOMPARE(profiles,
             QStringList{DVCore::libraryNote(
                 QStringLiteral("No preflight library can be listed: no preflight helper started "
                                "(looked for Pallox8Helper, Pallox4Helper and Pallox3Helper in %1)")
                     .arg(inst.path(QStringLiteral("bin"))))});
    QVERIFY(DVCore::withoutLibraryNotes(profiles).isEmpty());
    // Logged by the start and again by the request.
    QCOMPARE(count(log, kHandlerError,
                   QStringLiteral("-4,Failed to start helper process: ")
                       + inst.path(QStringLiteral("bin/Pallox3Helper"))),
             2);
}

void tst_PalloxServerElement::valueListWithoutLibrary_data()
{
    QTest::addColumn<bool>("kit");       // the library kit's folder is there
    QTest::addColumn<QString>("note");   // the start of the note
    QTest::addColumn<QString>("place");  // a place it names (below the installation)
    // The constructor always makes the kit folder, so this row has to remove it, and the note
    // names the folder searched.
    QTest::newRow("no library anywhere") << false << "No preflight library was found: looked in "
                                         << "Customization/PalloxLibrarySDK";
    // The folder is there but empty. The note has to go one step further and name the library
    // file, given here without its extension.
    QTest::newRow("kit without its library") << true << "No preflight library could be loaded: looked for "
                                             << "Customization/PalloxLibrarySDK/libPalloxLibraryAB";
}

// The real helper without its preflight library: the list of PDF profiles
// is one note that says so and names the places the helper looked in.
void tst_PalloxServerElement::valueListWithoutLibrary()
{
    QFETCH(bool, kit);
    QFETCH(QString, note);
    QFETCH(QString, place);
    Installation inst;
    if (!kit)
        QVERIFY(QDir(inst.kitFolder()).removeRecursively());
    QVERIFY(inst.installReal(QStringLiteral("Pallox8Helper")));
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    RecordingLog log;
    QStringList profiles;
    QVERIFY(onWorker([&] {
        profiles = plugin.adaptor->getData(QStringLiteral("PDFprofile"), &log, QString(),
                                           fixture.flow->toXmlString(), kElementId, false);
    }));
    // One entry, so the note replaces the list and is not mixed with values a user might choose.
    QCOMPARE(profiles.size(), 1);
    const QString text = DVCore::libraryNoteOf(profiles);
    QVERIFY2(text.startsWith(note), qPrintable(profiles.value(0)));
    // The path is cleaned first, so that different spellings of one folder do not decide the
    // result.
    QVERIFY2(text.contains(QDir::cleanPath(inst.path(place))), qPrintable(text));
    QVERIFY(DVCore::withoutLibraryNotes(profiles).isEmpty());
    // Prints the whole note into the test output, since the checks cover its beginning and one
    // place alone.
    qInfo("%s", qPrintable(text));
}

void tst_PalloxServerElement::jobWithoutLibraryNamesEveryPlace()
{
    // The kit's folder without its library, the newer and the older helper
    // installed: the job fails, and its error names every place the helpers
    // looked in, the kit's folder first.
    Installation inst;
    QVERIFY(QDir(inst.kitFolder()).exists());
    // installKit() is not called here, so there is normally nothing to remove. The line states the
    // condition the test depends on.
    QFile::remove(inst.kitFolder() + QStringLiteral("/libPalloxLibraryAB.so"));
    // Both real helpers are needed: each looks in places of its own, and the error has to bring
    // them together.
    QVERIFY(inst.installReal(QStringLiteral("Pallox8Helper")));
    QVERIFY(inst.installReal(QStringLiteral("Pallox4Helper")));
    ElementFlow fixture;
    m_manager->setFlow(fixture.flow.get());
    LoadedPlugin plugin;
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("a.pdf")));
    RecordingLog log;
    plugin.run(fixture, ticket.get(), log);
    QVERIFY2(log.contains(kProblemJob), dump(log).constData());
    const QString text = log.find(kHandlerError).argument;
    // The first place belongs to the newer helper and the second to the older one. Finding both in
    // one message shows that the failure of the first was not lost when the second was tried.
    for (const char *place : {"Customization/PalloxLibrarySDK", "Resources/Pallox4/Frameworks"})
        QVERIFY2(text.contains(QDir::cleanPath(inst.path(QString::fromLatin1(place)))),
                 dump(log).constData());
    QVERIFY2(text.contains("none was found (looked in "), qPrintable(text));
    QVERIFY2(text.indexOf("Customization/PalloxLibrarySDK") < text.indexOf("Resources/Pallox4"),
             qPrintable(text));
}

void tst_PalloxServerElement::propertyChecks()
{
    Installation inst;
    QVERIFY(inst.installFake(QStringLiteral("Pallox8Helper")));
    struct Case
    {
        QStringList fields;
        QString tag;
        QString value;
        bool valid;
    };
    // A profile and an action list may each be empty as long as the other is set. The first two
    // cases have neither and fail on either property; the next two set one and accept the empty
    // other. In the last case the value "anything" is accepted, so the report type is not held
    // against a list here.
    const QList<Case> cases = {
        {{}, QStringLiteral("PDFprofile"), QString(), false},
        {{}, QStringLiteral("ActionList"), QString(), false},
        {{QStringLiteral("ActionList=[Job.Name]")}, QStringLiteral("PDFprofile"), QString(), true},
        {{QStringLiteral("PDFprofile=Check")}, QStringLiteral("ActionList"), QString(), true},
        {{QStringLiteral("PDFprofile=Check")}, QStringLiteral("PDFprofile"), QStringLiteral("Check"),
         true},
        {{}, QStringLiteral("ReportType"), QStringLiteral("anything"), true},
    };
    // Each case gets its own flow and a newly loaded plug-in, so no answer can be left over from
    // the case before.
    for (const Case &c : cases) {
        ElementFlow fixture(c.fields);
        m_manager->setFlow(fixture.flow.get());
        LoadedPlugin plugin;
        // Starts as the opposite of what is expected, so the case cannot pass unless the adaptor's
        // answer was really assigned.
        bool valid = !c.valid;
        QVERIFY(onWorker([&] {
            valid = plugin.adaptor->isPropertyValid(fixture.flow.get(), kElementId, c.tag, c.value,
                                                    false, nullptr);
        }));
        QVERIFY2(valid == c.valid, qPrintable(c.tag + QLatin1Char(' ') + c.fields.join(',')));
    }
}

// Supplies main() with the application object that the event loop and the helper processes need.
// The test class has Q_OBJECT and is defined in a source file, so its generated code has to be
// included at the end.
QTEST_MAIN(tst_PalloxServerElement)
#include "tst_palloxserverelement.moc"
