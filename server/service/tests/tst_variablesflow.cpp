// The server program routes dropped files by what its flows' properties
// with variables say: a condition with variables and a script expression
// (which looks a variable up from its script) on the filter connections
// of a running flow, evaluated by the program's own evaluators.
#include "core/flow/condition.h"
#include "core/flow/variablemanager.h"
#include "tests/support/files.h"
#include "tests/support/serverports.h"
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

namespace {

// The build passes the program's path in as a macro. The same program is run twice: once as the
// server under test and once more with "-t" to stop it.
const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
// Start-up, evaluation and shutdown of a sanitizer build take their time.
const int kTimeout = 120000;

// Builds one element of a flow object. The value is escaped, but the name and subtype go in as
// they are, so they must already be fit for XML. For example, field("ExcludeMask", "No Files",
// "nofiles") gives <ExcludeMask Subtype="nofiles">No Files</ExcludeMask>.
QString field(const QString &name, const QString &value, const QString &subType = QString())
{
    const QString attributes =
        subType.isEmpty() ? QString() : QStringLiteral(" Subtype=\"%1\"").arg(subType);
    // The three texts are put in by one arg() call, in a single pass, so a "%2" inside a value is
    // not taken for a placeholder.
    return QStringLiteral("<%1%2>%3</%1>").arg(name, attributes, value.toHtmlEscaped());
}

QString folder(int id, const QString &name, const QString &path)
{
    // arg() binds to this literal before the fields are added, so a percent sign in a name or path
    // stays untouched. The id is what a connection's Sourceobject and Destobject refer to.
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\" LocalizedTagName=\"Folder\"><Fields>")
               .arg(id)
        + field("Type", "Folder") + field("Name", name) + field("Path", path)
        + field("TimeOfDayWindow", "No") + field("AllowFromHour", "00:00")
        + field("AllowToHour", "00:00") + field("Xpos", "0") + field("Ypos", "0")
        + "</Fields></Object>";
}

// A filter connection from the drop folder "1" whose include mask is
// `include` of the subtype given.
QString filter(int id, const QString &name, int destination, const QString &include,
               const QString &subType)
{
    // The include mask is itself XML but has to reach the server as one text, so it is escaped
    // whole. The source is fixed to object 1, the drop folder.
    return QStringLiteral("<Object Id=\"%1\" Class=\"connection\" LocalizedTagName=\"\" Priority=\"\"><Fields>")
               .arg(id)
        + field("Type", "Filter") + field("Name", name) + field("Straightline", "Yes")
        + field("CorneringFactor", "0") + field("Sourceobject", "1")
        + field("Destobject", QString::number(destination)) + field("Hold", "No")
        + "<IncludeMask LocalizedTagName=\"Include these jobs\" Subtype=\"" + subType + "\">"
        + include.toHtmlEscaped() + "</IncludeMask>"
        + field("ExcludeMask", "No Files", "nofiles") + "</Fields></Object>";
}

ConditionItem textItem(const QString &variable, VariableOperation operation, const QString &value)
{
    ConditionItem item;
    item.variable.name = variable;
    item.type = VariableType::Text;
    item.operation = operation;
    item.comparisonValue = value;
    return item;
}

// Operators stand between neighbouring items: one item takes an empty list, two items take one
// operator. The program's own serializer writes the XML, so the test does not repeat its format.
QString conditionXml(const QList<ConditionItem> &items, const QList<VariableOperator> &operators)
{
    Condition condition;
    condition.items = items;
    condition.operators = operators;
    condition.precedence = VariableOperator::And;
    return DVCore::VariableManager::getXMLfromCondition(condition);
}

// The expression is escaped here as the content of Value and once more by filter() as part of the
// mask. "&&" becomes "&amp;&amp;" here and "&amp;amp;&amp;amp;" in the flow file, and two rounds
// of parsing give it back.
QString scriptExpression(const QString &expression)
{
    return "<ValueDescription Type=\"scriptexp\"><Value>" + expression.toHtmlEscaped()
        + "</Value></ValueDescription>";
}

} // namespace

// All rows share one server process: initTestCase() writes its data and starts it, each row drops
// a file and watches the output folders, and cleanupTestCase() stops it.
class tst_VariablesFlow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void routesByEvaluatedProperties_data();
    void routesByEvaluatedProperties();

private:
    // The names of the files in the folder and below.
    QStringList filesIn(const QString &path) const;
    QString textLog() const;

    // Declared first and so destroyed last: the QProcess below, whose destructor ends a process
    // still running, is gone before the folders are removed.
    QTemporaryDir m_root;
    QString m_in;
    QMap<QString, QString> m_outputs; // name -> folder
    std::unique_ptr<QProcess> m_server;
    // Kept for cleanupTestCase(): the stopping process needs the same data root as the server it
    // is meant for.
    QProcessEnvironment m_environment;
};

void tst_VariablesFlow::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_in = m_root.filePath("In");
    QVERIFY(QDir().mkpath(m_in));
    // These names serve as map keys, as folder names and as the "output" column of the test data,
    // so the three places must agree.
    for (const QString name : {"Condition", "Script", "Other"}) {
        m_outputs.insert(name, m_root.filePath("Out/" + name));
        QVERIFY(QDir().mkpath(m_outputs.value(name)));
    }

    // Alpha jobs go by a condition on their name, beta jobs by a script
    // expression that looks their name up as a variable, and the rest by a
    // condition of two items.
    const QString alpha = conditionXml(
        {textItem("Job.NameProper", VariableOperation::Equal, "alpha-order")}, {});
    const QString beta = scriptExpression(
        "var proper = job.getVariableAsString('[Job.NameProper]');\n"
        "proper.indexOf('beta') == 0 && job.getVariableAsString('[Job.Extension]') == 'txt'");
    // The three masks exclude each other for the test's files: "alpha-order" fails the first item
    // here, "beta-notes" fails the second, and "gamma" passes both.
    const QString other = conditionXml(
        {textItem("Job.NameProper", VariableOperation::NotEqual, "alpha-order"),
         textItem("Job.NameProper", VariableOperation::DoesNotStartWith, "beta")},
        {VariableOperator::And});
    // Folders have the ids 1 to 4 and connections 5 to 7. The destinations 2, 3 and 4 given to
    // filter() must match the folders' ids, and LastObjId below is the highest id used.
    const QString objects = folder(1, "Drop", m_in)
        + folder(2, "Condition", m_outputs.value("Condition"))
        + folder(3, "Script", m_outputs.value("Script"))
        + folder(4, "Other", m_outputs.value("Other"))
        + filter(5, "Alpha", 2, alpha, "conditionwithvar")
        + filter(6, "Beta", 3, beta, "scriptexp")
        + filter(7, "Rest", 4, other, "conditionwithvar");
    const QString header = "<Header><Fields>" + field("Name", "Route by variables")
        + field("FlowFolder", "Route by variables")
        + field("TimeStamp", "01.01.2026 00:00:00.000") + field("LastObjId", "7")
        + "</Fields></Header>";
    const QString appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    QVERIFY(TestSupport::writeFile(appData + "/flows/Flow_1.xml",
                                   ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<Data Id=\"1\" State=\"Ready\">"
                                    + header + objects + "</Data>\n")
                                       .toUtf8()));
    // Recorded as running: the server activates the flow at its start.
    QVERIFY(TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                   "[General]\nFlowsToReactivate=1\n"));

    // Its services listen on free ports, never on the fixed ones.
    QVERIFY(TestSupport::giveServerFreePorts(data).isValid());

    // The flow, the settings and the ports are all written below this data root by now; the server
    // reads them while starting, so they have to come first.
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert("LOMVARD_DATA_ROOT", data);
    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(m_environment);
    m_server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Nobody reads the server's standard output here, so it is thrown away rather than gathered in
    // the QProcess. Its error output still shows among the test's own.
    m_server->setStandardOutputFile(QProcess::nullDevice());
    // "-csv" holds the text log on for this run, whatever the stored preference says; textLog()
    // depends on it.
    m_server->start(kProgram, {"-e", "-csv"});
    // This proves only that the process was launched. Whether the flow is active yet is unknown,
    // which is why the rows poll for their file.
    QVERIFY(m_server->waitForStarted(kTimeout));
}

void tst_VariablesFlow::cleanupTestCase()
{
    // This function runs even when initTestCase() failed, so there may be no server object at all.
    if (!m_server || m_server->state() == QProcess::NotRunning)
        return;
    QProcess stop;
    stop.setProcessEnvironment(m_environment);
    stop.start(kProgram, {"-t"});
    stop.waitForFinished(kTimeout);
    // Stopping is asked for by the second process but done by the server itself, so the wait is
    // for the server. It is killed only when it does not end in time, to leave no process behind.
    if (!m_server->waitForFinished(kTimeout)) {
        m_server->kill();
        m_server->waitForFinished(kTimeout);
    }
    QCOMPARE(m_server->exitCode(), 0);
}

QStringList tst_VariablesFlow::filesIn(const QString &path) const
{
    QStringList names;
    QDirIterator it(path, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QFileInfo(it.next()).fileName());
    return names;
}

QString tst_VariablesFlow::textLog() const
{
    // The log is looked for anywhere below the data root, and the first one found is taken.
    // Without one the result is empty, so callers need no check of their own.
    QDirIterator it(m_root.filePath("data"), {"ServerLog.txt"}, QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? QString::fromUtf8(TestSupport::readFile(it.next())) : QString();
}

void tst_VariablesFlow::routesByEvaluatedProperties_data()
{
    // The server and the folders live on from row to row, so every row needs a file name of its
    // own: with a repeated name, arrived() would find the file of the earlier row.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("output");
    QTest::newRow("condition with a variable") << "alpha-order.pdf" << "Condition";
    QTest::newRow("script expression with variable look-ups") << "beta-notes.txt" << "Script";
    QTest::newRow("condition with a variable, another type") << "alpha-order.txt" << "Condition";
    QTest::newRow("condition of two items") << "gamma.pdf" << "Other";
}

void tst_VariablesFlow::routesByEvaluatedProperties()
{
    QFETCH(QString, name);
    QFETCH(QString, output);
    QVERIFY(TestSupport::writeFile(m_in + "/" + name, "job"));

    // The file arrives in its folder, under its name behind the job's
    // unique prefix, and in no other.
    const auto arrived = [&](const QString &folderName) {
        for (const QString &file : filesIn(m_outputs.value(folderName))) {
            // The underscore keeps longer names apart: "x1_gamma.pdf" counts as "gamma.pdf", while
            // "mygamma.pdf" does not.
            if (file == name || file.endsWith("_" + name))
                return true;
        }
        return false;
    };
    QElapsedTimer timer;
    timer.start();
    while (!arrived(output) && timer.elapsed() < kTimeout)
        QThread::msleep(100);
    if (!arrived(output)) {
        // The whole text log, which a failure message would cut short.
        for (const QString &line : textLog().split('\n'))
            qWarning().noquote() << line;
    }
    QVERIFY2(arrived(output), qPrintable("not routed; in the drop folder: " + filesIn(m_in).join(", ")
                                         + "; server running: "
                                         + QString(m_server->state() == QProcess::Running ? "yes" : "no")));
    // The other folders may hold files of earlier rows, so they are searched for this name instead
    // of being expected empty.
    for (auto it = m_outputs.cbegin(); it != m_outputs.cend(); ++it) {
        if (it.key() != output)
            QVERIFY2(!arrived(it.key()), qPrintable(name + " also in " + it.key()));
    }
    // A file can end up in the right folder although some evaluation failed on the way, so the log
    // is checked as well.
    QVERIFY(!textLog().contains("Variable evaluator is not ready"));
}

QTEST_GUILESS_MAIN(tst_VariablesFlow)
#include "tst_variablesflow.moc"
