// Every configurator kind drawn with no outgoing connection, run by the
// server program: one flow each, In → the configurator as the designer
// saves a new one (its defaults), with a job waiting in In before the
// start. A kind that needs an outgoing connection is refused at activation
// with a message that names the element, and its job stays where it was;
// Automator, which may run without one, is activated with a warning that
// names the element, and its job goes whole to the problem jobs. No job
// is deleted.
#include "serverprogram.h"
#include "tests/support/files.h"
#include "tests/support/flowxml.h"
#include "tests/support/serverdata.h"
#include <QDir>
#include <QDomDocument>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTest>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_configuratoractivationprogram", nullptr};

using namespace FlowXml;
using ServerData::itemBelow;

const QByteArray kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                        "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                        "trailer << /Root 1 0 R >>\n%%EOF\n";

// A configurator kind: its type, its defaults resource and the rule the
// activation names when it refuses the kind without an outgoing connection
// (the traffic-light kinds need a data connection).
struct Kind
{
    const char *type;
    const char *defaults; // below PLUGINS_SOURCE, or "@" + below PLUGINS_BUILD
    const char *refusal;  // empty: the flow is activated with a warning
    QString more;         // a property the element needs besides its defaults
};

const QList<Kind> &kinds()
{
    static const QList<Kind> all = {
        {"PDFEnhancer", "dvPDFEnhancer/xml/xml_PDFEnhancerDefaults.xml",
         "Flow element requires at least one outgoing data connection", {}},
        {"RADozi", "dvRADOzi/xml/xml_RADoziDefaults.xml", "Flow element requires at least one outgoing connection",
         {}},
        {"Distiller", "dvDistiller/resources/Defaults.xml", "Flow element requires at least one outgoing data connection",
         {}},
        {"FlightCheck", "dvFlightCheck/xml/xml_FlightCheckDefaults.xml",
         "Flow element requires at least one outgoing data connection", {}},
        {"Illustrator", "dvIllustrator/resources/Defaults.xml",
         "Flow element requires at least one outgoing connection", {}},
        {"Photoshop", "dvPhotoshop/resources/Defaults.xml", "Flow element requires at least one outgoing connection",
         {}},
        {"InDesign", "@dvInDesign/resources/Defaults.xml", "Flow element requires at least one outgoing connection",
         {}},
        {"InDesignServer", "@dvInDesignServer/resources/Defaults.xml",
         "Flow element requires at least one outgoing connection", {}},
        {"pdfAutoOptimizer", "tlPDFAutoOptimizer/resources/xml/Defaults.xml",
         "Flow element requires at least one outgoing connection", {}},
        {"Corvane~Pallox Server", "dvPalloxServer/xml/xml_PalloxServerDefaults.xml",
         "Flow element requires at least one outgoing data connection", {}},
        // Acrobat saves its result by default ("Save as" is not "None").
        {"Acrobat", "dvAcrobat/resources/xml/Defaults_mac.xml", "Configurator should have outgoing connection", {}},
        {"Automator", "dvAutomator/xml/xml_AutomatorDefaults.xml", "",
         QStringLiteral(AUTOMATOR_DATA "/none.workflow")},
    };
    return all;
}

// The element `type` as its defaults resource declares it, with its Id and
// its name set, and "AutomatorWorkflow" to `workflow` when given.
QString elementFromDefaults(const Kind &kind, int id, const QString &name)
{
    const QString file = kind.defaults[0] == '@'
        ? QStringLiteral(PLUGINS_BUILD "/") + QString::fromLatin1(kind.defaults + 1)
        : QStringLiteral(PLUGINS_SOURCE "/") + QString::fromLatin1(kind.defaults);
    QDomDocument document;
    if (!document.setContent(TestSupport::readFile(file)))
        return QString();
    QDomElement object = document.documentElement();
    if (object.tagName() != QLatin1String("Object"))
        object = object.firstChildElement(QStringLiteral("Object"));
    QDomElement fields = object.firstChildElement(QStringLiteral("Fields"));
    if (fields.isNull()) {
        // The preflight element's resource names its fields "ElementFields".
        fields = document.documentElement().firstChildElement(QStringLiteral("ElementFields"));
    }
    if (fields.isNull())
        return QString();
    QString text;
    for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
        if (f.tagName() == QLatin1String("Name")) {
            while (f.hasChildNodes())
                f.removeChild(f.firstChild());
            f.appendChild(document.createTextNode(name));
        } else if (f.tagName() == QLatin1String("AutomatorWorkflow") && !kind.more.isEmpty()) {
            while (f.hasChildNodes())
                f.removeChild(f.firstChild());
            f.appendChild(document.createTextNode(kind.more));
        }
        QString one;
        QTextStream stream(&one);
        f.save(stream, -1);
        text += one;
    }
    if (!text.contains(QLatin1String("<Type")))
        text.prepend(field("Type", QString::fromLatin1(kind.type)));
    return QStringLiteral("<Object Id=\"%1\" Class=\"object\"><Fields>").arg(id) + text + "</Fields></Object>";
}

QString flowName(const Kind &kind)
{
    return QStringLiteral("Alone %1").arg(QString::fromLatin1(kind.type).replace('~', ' '));
}

QString elementName(const Kind &kind)
{
    return QStringLiteral("Unconnected %1").arg(QString::fromLatin1(kind.type).replace('~', ' '));
}

QString inFolder(const QString &root, int index)
{
    return root + QStringLiteral("/in%1").arg(index);
}

} // namespace

class tst_ConfiguratorActivationProgram : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void unconnectedConfigurator_data();
    void unconnectedConfigurator();

private:
    QString problemJob(const QString &name) const { return itemBelow(m_appData + "/ProblemFiles", name); }

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_appData;
};

void tst_ConfiguratorActivationProgram::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    QVERIFY(QDir().mkpath(m_root.filePath("control/in")) && QDir().mkpath(m_root.filePath("control/out")));
    QStringList flows{"1"};
    QList<QPair<QString, QByteArray>> files;
    files.append({m_appData + "/flows/Flow_1.xml",
                  flowFile(1, "Control",
                           folder(1, "Control in", m_root.filePath("control/in"))
                               + folder(2, "Control out", m_root.filePath("control/out")) + move(3, 1, 2),
                           3)});
    for (int i = 0; i < kinds().size(); ++i) {
        const Kind &kind = kinds().at(i);
        const QString in = inFolder(m_root.path(), i);
        QVERIFY(QDir().mkpath(in));
        // The job waits before the server starts.
        QVERIFY(TestSupport::writeFile(in + "/job.pdf", kPdf));
        const QString element = elementFromDefaults(kind, 2, elementName(kind));
        QVERIFY2(!element.isEmpty(), kind.type);
        const int id = 10 + i;
        flows.append(QString::number(id));
        files.append({m_appData + QStringLiteral("/flows/Flow_%1.xml").arg(id),
                      flowFile(id, flowName(kind), folder(1, "In", in) + element + move(3, 1, 2), 3)});
    }
    const QByteArray settings = preferences(QStringLiteral(LOMVARD_PREFERENCES),
                                            {{"Processing/ScanInputFolderEverySeconds", "1"},
                                             {"Processing/ScanIntermFolderEverySeconds", "1"}});
    QVERIFY(!settings.isEmpty());
    qputenv("LOMVARD_OSASCRIPT", FAKE_OSASCRIPT);
    qputenv("FAKE_OSASCRIPT_RULES", AUTOMATOR_DATA "/automator_rules.py");
    m_server.setOptions({QStringLiteral("-csv")});
    const QString error = m_server.start(kProgram, data, kArguments, [&] {
        for (const auto &file : std::as_const(files)) {
            if (!TestSupport::writeFile(file.first, file.second))
                return QStringLiteral("The flow %1 could not be written").arg(file.first);
        }
        if (!TestSupport::writeFile(m_appData + "/settings/settingsNew.xml", settings)
            || !TestSupport::writeFile(data + "/settings/system/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nSettingsFolder=" + (m_appData + "/settings").toUtf8() + "\n")
            || !TestSupport::writeFile(data + "/settings/user/Tamsel Software/Lomvard Server.conf",
                                       "[General]\nFlowsToReactivate=\"" + flows.join(';').toUtf8() + "\"\n"))
            return QStringLiteral("The settings could not be written");
        return QString();
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ConfiguratorActivationProgram::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_ConfiguratorActivationProgram::unconnectedConfigurator_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < kinds().size(); ++i)
        QTest::newRow(kinds().at(i).type) << i;
}

void tst_ConfiguratorActivationProgram::unconnectedConfigurator()
{
    QFETCH(int, index);
    const Kind &kind = kinds().at(index);
    const QString flow = flowName(kind);
    const QString element = elementName(kind);
    const QString in = inFolder(m_root.path(), index);
    const auto said = [&](const QString &text) {
        return TestSupport::readFile(m_appData + "/logs/ServerLog.txt").contains(text.toUtf8());
    };
    const auto tail = [&] { return TestSupport::readFile(m_appData + "/logs/ServerLog.txt").right(3000); };
    if (qstrlen(kind.refusal) > 0) {
        // Refused, naming the element and the rule it breaks.
        const QByteArray refused = "Flow '%1' can't be activated: ";
        const QString rule = "'" + element + "': " + QString::fromLatin1(kind.refusal);
        const auto refusedForIt = [&] {
            for (const QByteArray &line : TestSupport::readFile(m_appData + "/logs/ServerLog.txt").split('\n')) {
                if (line.contains(refused) && line.contains(rule.toUtf8()) && line.contains("," + flow.toUtf8() + ","))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(refusedForIt(), tail().constData(), kTimeout);
        QVERIFY(!said("Flow '%1' was activated," + flow + ","));
        // A job through the control flow, dropped after the refusal: the
        // server has scanned its inputs since, and the refused flow has
        // taken nothing.
        const QString probe = QStringLiteral("probe%1.txt").arg(index);
        QVERIFY(TestSupport::writeFile(m_root.filePath("control/in/") + probe, "probe"));
        QTRY_VERIFY_WITH_TIMEOUT(!itemBelow(m_root.filePath("control/out"), probe).isEmpty(), kTimeout);
        QCOMPARE(TestSupport::readFile(in + "/job.pdf"), kPdf);
    } else {
        // Activated with a warning that names the element; the job is
        // parked whole with the cause.
        const auto warned = [&] {
            for (const QByteArray &line : TestSupport::readFile(m_appData + "/logs/ServerLog.txt").split('\n')) {
                if (line.contains(",warning,") && line.contains("," + element.toUtf8() + ",")
                    && line.contains("Element '%1' has no outgoing connection: its jobs will go to the problem "
                                     "jobs folder"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(warned(), tail().constData(), kTimeout);
        QTRY_VERIFY2_WITH_TIMEOUT(!problemJob("job.pdf").isEmpty(), tail().constData(), kTimeout);
        QCOMPARE(TestSupport::readFile(problemJob("job.pdf")), kPdf);
        QTRY_VERIFY_WITH_TIMEOUT(ServerData::problemCause(m_appData, ServerData::prefixOf(problemJob("job.pdf")))
                                     .contains("Configurator has no outgoing connections"),
                                 kTimeout);
        QVERIFY(!QFileInfo::exists(in + "/job.pdf"));
    }
}

QTEST_GUILESS_MAIN(tst_ConfiguratorActivationProgram)
#include "tst_configuratoractivationprogram.moc"
