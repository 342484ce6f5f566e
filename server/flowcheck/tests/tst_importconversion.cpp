#include "flowexporttestsupport.h"
#include "server/flowcheck/flowexportmanager.h"
#include "tests/support/logcapture.h"

using namespace DVCore;
using namespace FlowExportTest;

namespace {

// An object of `type` with the given fields ("Name=value" or
// "Name=value@Subtype"), every field shown inline unless given as
// "Name#hide=value".
FlowObject makeObject(const QString &type, const QStringList &fields)
{
    QString xml = QStringLiteral("<Object Class=\"object\"><Fields><Type Editor=\"hide\">%1</Type>").arg(type);
    for (const QString &entry : fields) {
        QString name = entry.section('=', 0, 0);
        QString value = entry.section('=', 1);
        QString editor = QStringLiteral("inline");
        if (name.contains('#')) {
            editor = name.section('#', 1);
            name = name.section('#', 0, 0);
        }
        QString subtype;
        if (value.contains('@')) {
            subtype = QStringLiteral(" Subtype=\"%1\"").arg(value.section('@', 1));
            value = value.section('@', 0, 0);
        }
        xml += QStringLiteral("<%1 Editor=\"%2\"%3>%4</%1>").arg(name, editor, subtype, value.toHtmlEscaped());
    }
    xml += QStringLiteral("</Fields></Object>");
    return objectFromXml(xml);
}

// "name=value" per field of `object` with a value or a subtype, with
// "@subtype" when the field has one.
QStringList filled(const FlowObject &object)
{
    QStringList values;
    for (const FlowObjectField &field : object.getFields()) {
        if (field.getName() == QLatin1String("Type") || (field.getValue().isEmpty() && !field.hasProperty("Subtype")))
            continue;
        QString entry = field.getName() + '=' + field.getValue();
        if (field.hasProperty("Subtype"))
            entry += '@' + field.getProperty("Subtype");
        values.append(entry);
    }
    return values;
}

const QStringList kRenameJobFields = {
    "Name=", "action1=", "actOn1=", "replaceBy1=", "action2=", "newExtension2=", "action3=", "actOn3=",
    "replaceBy3=", "action4=", "prefix4=", "action5=", "actOn5=", "suffix5=", "ReplaceExt=", "Xpos=", "Ypos=",
    "Hidden="};

} // namespace

class tst_ImportConversion : public QObject
{
    Q_OBJECT
private slots:
    void rename_data();
    void rename();
    void genericCopy();
    void priority_data();
    void priority();
    void pdfInspektor_data();
    void pdfInspektor();
    void jobAssembler_data();
    void jobAssembler();
    void fileBalancer();
    void palloxServer();
    void pdfCorrectAndColorConvert();
};

void tst_ImportConversion::rename_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("extension") << "ReplaceExt" << "pdf" << true
                               << QStringList{"action2=Replace extension", "newExtension2=pdf"};
    QTest::newRow("empty extension") << "ReplaceExt" << "" << false << QStringList();
    QTest::newRow("body with subtype") << "ReplaceBody" << "x@sltextwithvar" << true
                                       << QStringList{"action1=Replace", "actOn1=Filename proper",
                                                      "replaceBy1=x@sltextwithvar"};
    QTest::newRow("full") << "ReplaceFull" << "n" << true
                          << QStringList{"action3=Replace", "actOn3=Complete filename", "replaceBy3=n"};
    QTest::newRow("prefix") << "AddPrefix" << "p_" << true << QStringList{"action4=Add prefix", "prefix4=p_"};
    QTest::newRow("suffix") << "AddSuffix" << "_s" << true
                            << QStringList{"action5=Add suffix", "actOn5=Filename proper", "suffix5=_s"};
    QTest::newRow("other") << "Other" << "v" << false << QStringList();
}

void tst_ImportConversion::rename()
{
    QFETCH(QString, property);
    QFETCH(QString, value);
    QFETCH(bool, handled);
    QFETCH(QStringList, expected);
    const FlowObject oldElement = makeObject("Rename", {property + '=' + value});
    FlowObject newElement = makeObject("Rename job", kRenameJobFields);
    const QString plain = value.section('@', 0, 0);
    QCOMPARE(FlowExportManager::convertRenameFields(property, plain, newElement, oldElement), handled);
    QCOMPARE(filled(newElement), expected);
}

void tst_ImportConversion::genericCopy()
{
    const FlowObject oldElement = makeObject(
        "Rename", {"Name#hide=Old name", "ReplaceExt=", "Xpos#hide=10", "Ypos#hide=20", "Hidden#hide=secret",
                   "Unknown=u", "ReplaceExt=", "AddPrefix=p_"});
    FlowObject newElement = makeObject("Rename job", kRenameJobFields);
    FlowExportManager::forwardPluginPropValueConvert(oldElement, newElement);
    QCOMPARE(filled(newElement), QStringList({"Name=Old name", "action4=Add prefix", "prefix4=p_", "Xpos=10",
                                              "Ypos=20"}));
    QVERIFY(!newElement.hasField("Unknown"));
}

void tst_ImportConversion::priority_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expression");
    QTest::newRow("two lines") << "<ValueDescription Type=\"scriptexp\"><Value>a = 1;\nb = 2;</Value></ValueDescription>"
                               << "-(b = 2)";
    QTest::newRow("no value description") << "5" << "-()";
    QTest::newRow("quoted semicolon") << "<Value>a = 1; b = \"x\";\"y\"</Value>" << "-( b = \"x\";\"y\")";
    QTest::newRow("one statement") << "<Value>job.getPriority()</Value>" << "-(job.getPriority())";
}

void tst_ImportConversion::priority()
{
    QFETCH(QString, value);
    QFETCH(QString, expression);
    std::unique_ptr<Flow> flow = flowFromXml("<Data Id=\"1\"><Header><Fields><Name>F</Name></Fields></Header>"
                                             "<Object Id=\"2\" Class=\"object\"><Fields><Type>Hold job</Type>"
                                             "<jobPriority Editor=\"inline\"/></Fields></Object></Data>");
    FlowObject newElement = flow->getFlowObject("2");
    const FlowObject oldElement = makeObject("PriorityQueue", {});
    QVERIFY(FlowExportManager::convertPriorityQueueFields("Priority", value, newElement, oldElement));
    const FlowObjectField field = newElement.getField("jobPriority");
    QCOMPARE(field.getProperty("Subtype"), QStringLiteral("scriptexp"));
    QCOMPARE(field.getValue(), "<ValueDescription Type=\"scriptexp\"><Value>" + expression
                                   + "</Value></ValueDescription>");
    QVERIFY(flow->toXmlString().contains("<![CDATA[<ValueDescription"));
    QVERIFY(!FlowExportManager::convertPriorityQueueFields("Other", value, newElement, oldElement));
}

void tst_ImportConversion::pdfInspektor_data()
{
    QTest::addColumn<QStringList>("oldFields");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("same") << QStringList{"ReportType=Compact"} << QStringList{"ReportType=Compact"};
    QTest::newRow("long text") << QStringList{"ReportType=Text - long"}
                               << QStringList{"ReportType=Text", "IncludeProblemDetails=Yes"};
    QTest::newRow("integrated spots")
        << QStringList{"ReportType=PDF layer",
                       "PDFLayerProfile=Integrated, you must select 'Will always hit.kfp' in Preflight profile",
                       "IntegratedProfile=SPOTNAMES"}
        << QStringList{"ReportType=PDF layer", "SeparateSpotColors=Yes"};
    QTest::newRow("layer, other profile")
        << QStringList{"ReportType=PDF layer", "PDFLayerProfile=Own", "IntegratedProfile=FONTNAMES"}
        << QStringList{"ReportType=PDF layer"};
    QTest::newRow("unknown report") << QStringList{"ReportType=Poster"} << QStringList();
    QTest::newRow("language") << QStringList{"ReportLanguage=Svedish"} << QStringList{"ReportLanguage=Swedish"};
    QTest::newRow("other language") << QStringList{"ReportLanguage=German"}
                                    << QStringList{"ReportLanguage=German"};
}

void tst_ImportConversion::pdfInspektor()
{
    QFETCH(QStringList, oldFields);
    QFETCH(QStringList, expected);
    const FlowObject oldElement = makeObject("PDFInspektor", oldFields);
    FlowObject newElement = makeObject("callas~pdfInspektor",
                                       {"ReportType=", "IncludeProblemDetails=", "SeparateFonts=",
                                        "SeparateICCProfiles=", "SeparateSpotColors=", "ReportLanguage="});
    FlowExportManager::forwardPluginPropValueConvert(oldElement, newElement);
    QCOMPARE(filled(newElement), expected);
}

void tst_ImportConversion::jobAssembler_data()
{
    QTest::addColumn<QStringList>("oldFields");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("asserted");
    QTest::newRow("by file name")
        << QStringList{"MergeByFileName=Yes", "CompleteJobFileNumber=0", "CompleteJobInterval=0", "JobCopmplete=No",
                       "JobFolderName=[Job.Name]@sltextwithvar", "StripUnikName=Yes"}
        << QStringList{"jobFolderName=[Job.Name]@sltextwithvar", "stripUniqueName=Yes",
                       "scheme=Numbers in filename", "numberIndexForTotal=Automatic@automatic",
                       "numberIndexForSerial=Automatic@automatic"}
        << false;
    QTest::newRow("arbitrary files")
        << QStringList{"MergeByFileName=No", "CompleteJobFileNumber=5", "CompleteJobInterval=10", "JobCopmplete=No"}
        << QStringList{"scheme=Arbitrary files", "everyNFiles=5", "everyNMinutes=10"} << false;
    QTest::newRow("by name with a count")
        << QStringList{"MergeByFileName=true", "CompleteJobFileNumber=3", "CompleteJobInterval=0", "JobCopmplete=No"}
        << QStringList{"scheme=Numbers in filename", "numberIndexForTotal=Automatic@automatic",
                       "numberIndexForSerial=Automatic@automatic"}
        << true;
    QTest::newRow("job complete rule")
        << QStringList{"MergeByFileName=No", "CompleteJobFileNumber=0", "CompleteJobInterval=0", "JobCopmplete=Yes"}
        << QStringList{"scheme=Arbitrary files", "everyNFiles=0", "everyNMinutes=0"} << true;
}

void tst_ImportConversion::jobAssembler()
{
    QFETCH(QStringList, oldFields);
    QFETCH(QStringList, expected);
    QFETCH(bool, asserted);
    TestSupport::LogCapture capture;
    const FlowObject oldElement = makeObject("JobAssembler", QStringList{"Name#hide=Assembler"} + oldFields);
    FlowObject newElement = makeObject("Assemble job", {"jobFolderName=", "subfolderLevels=", "stripUniqueName=",
                                                        "scheme=", "numberIndexForTotal=", "numberIndexForSerial=",
                                                        "everyNFiles=", "everyNMinutes="});
    FlowExportManager::forwardPluginPropValueConvert(oldElement, newElement);
    QCOMPARE(filled(newElement), expected);
    QCOMPARE(capture.contains(SevAssert, "Object fields cannot be fully converted: Assembler"), asserted);
}

void tst_ImportConversion::fileBalancer()
{
    const FlowObject oldElement = makeObject("FileBalancer", {"Name=Balancer"});
    FlowObject newElement = makeObject("Hold job", {"Name=", "outputOrder=Sequential"});
    FlowExportManager::forwardPluginPropValueConvert(oldElement, newElement);
    QCOMPARE(filled(newElement), QStringList({"Name=Balancer", "outputOrder=Random"}));
}

void tst_ImportConversion::palloxServer()
{
    const FlowObject oldElement = makeObject(
        "PalloxServer", {"Name=P", "Category=old", "PDFprofile=@custom", "ActionList=a@listed", "Missing=m"});
    FlowObject newElement = makeObject("Corvane~Pallox Server",
                                       {"Name=", "Category=processor", "PDFprofile=", "ActionList="});
    FlowExportManager::forwardPluginPropValueConvert(oldElement, newElement);
    // "Category" is left to the generic copy, which copies what is shown.
    QCOMPARE(filled(newElement), QStringList({"Name=P", "Category=old", "PDFprofile=@none", "ActionList=a@listed"}));
    QVERIFY(!FlowExportManager::convertPalloxServerFields("Type", "x", newElement, oldElement));
    QVERIFY(!FlowExportManager::convertPalloxServerFields("Missing", "m", newElement, oldElement));
}

void tst_ImportConversion::pdfCorrectAndColorConvert()
{
    const FlowObject correct = makeObject("PDFCorrect", {"Name=C", "CorrectionProfile=fix.kfp@choosefile"});
    FlowObject newCorrect = makeObject("callas~pdfCorrect", {"Name=", "CorrectionConfig="});
    FlowExportManager::forwardPluginPropValueConvert(correct, newCorrect);
    QCOMPARE(newCorrect.getField("Type").getValue(), QStringLiteral("callas~pdfCorrect"));
    QCOMPARE(filled(newCorrect), QStringList({"Name=C", "CorrectionConfig=fix.kfp@choosefile"}));

    const FlowObject color = makeObject("PDFColorConvert", {"Name=K", "DestinationSettings=d@a",
                                                            "SourceSettings=s", "SpotcolorSettings=p"});
    FlowObject newColor = makeObject("callas~pdfColorConvert",
                                     {"Name=", "DestConfig=", "SourceConfig=", "SpotConfig="});
    FlowExportManager::forwardPluginPropValueConvert(color, newColor);
    QCOMPARE(newColor.getField("Type").getValue(), QStringLiteral("callas~pdfColorConvert"));
    QCOMPARE(filled(newColor), QStringList({"Name=K", "DestConfig=d@a", "SourceConfig=s", "SpotConfig=p"}));
}

QTEST_MAIN(tst_ImportConversion)
#include "tst_importconversion.moc"
