/*
 * Checks the XML in which a plugin element describes itself. getUIXml builds the catalogue entry,
 * and getPluginXml hands out the defaults and the injected properties as two documents. The name
 * given to DescribedElement selects the resource folder under :/plugins, so a test picks its case,
 * complete, broken or lacking a file, by the name alone. A missing icon leaves the entry empty,
 * while a missing injected or description file just drops its own element.
 */
#include "core/plugin/idravonplugin.h"
#include "tests/support/logcapture.h"
#include <QDomDocument>
#include <QFile>
#include <QTest>

using namespace DVCore;

namespace {

// An element whose resources are those of the test program.
class DescribedElement : public IDravonPlugin
{
public:
    explicit DescribedElement(const QString &name) : m_name(name) {}
    QString getName() override { return m_name; }
    QString getShortName() override { return m_name; }
    QString getFullName() override { return QStringLiteral("Full ") + m_name; }
    bool isSettableAppPath() override { return settable; }
    QString getApplicationPath() override { return applicationPath; }
    bool libraryRequiresAdditionalInfo() override { return additionalInfo; }
    JobResult executeJobImpl(const Flow *, const IJT *, ILogInterface *) override
    {
        return JobFinished;
    }
    // m_ready comes from the base class; the entry shows it as Available, Yes or No.
    void setReady(bool ready) { m_ready = ready; }

    // Plain fields behind the overrides above, to be set before the XML is asked for.
    bool settable = false;
    bool additionalInfo = false;
    QString applicationPath;

private:
    QString m_name;
};

QByteArray resource(const QString &path)
{
    // A resource that cannot be opened gives empty bytes and no error, so a comparison with it
    // needs another check that there was content.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList childNames(const QDomElement &root)
{
    QStringList names;
    // Keeps the document order, so comparing the names also checks the order of the elements.
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        names << e.tagName();
    return names;
}

// The document serialised as getPluginXml gives it.
QString reserialised(const QByteArray &bytes)
{
    QDomDocument document;
    // The parser's verdict is not looked at; a document that fails to parse just gives a different
    // string for the comparison.
    document.setContent(bytes, true);
    return document.toString(1);
}

} // namespace

class tst_PluginDescription : public QObject
{
    Q_OBJECT
private slots:
    void catalogueEntry();
    void entryFlags_data();
    void entryFlags();
    void macVariantIsPreferred();
    void withoutIcon();
    void brokenDocuments();
    void withoutInjected();
    void withoutAnyResource();
};

void tst_PluginDescription::catalogueEntry()
{
    DescribedElement element("Described");
    element.setReady(true);
    element.settable = true;
    element.additionalInfo = true;
    element.applicationPath = "/opt/distiller";
    TestSupport::LogCapture capture;
    const QString xml = element.getUIXml();
    // With all resources present, building the entry logs nothing.
    QCOMPARE(capture.count(), 0);

    QDomDocument document;
    QVERIFY(document.setContent(xml));
    // Parsing the entry and writing it with an indent of 1 must give the same text, which fixes
    // its layout as well as its content.
    QCOMPARE(xml, document.toString(1));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.tagName(), QStringLiteral("Object"));
    QCOMPARE(root.attribute("Name"), QStringLiteral("Full Described"));
    QCOMPARE(childNames(root),
             QStringList({"ObjectId", "LibraryRequiresAdditionalInfo", "DefaultIconBody",
                          "DefaultsFileBody", "DefaultsInjectedBody", "Description", "Available",
                          "PluginSettable", "PluginProcessing"}));
    QCOMPARE(root.firstChildElement("ObjectId").text(), QStringLiteral("Described"));
    QCOMPARE(root.firstChildElement("LibraryRequiresAdditionalInfo").text(), QStringLiteral("Yes"));
    const QDomNode icon = root.firstChildElement("DefaultIconBody").firstChild();
    QVERIFY(icon.isCDATASection());
    // The icon travels as Base64 text, as raw PNG bytes cannot stand in XML.
    QCOMPARE(QByteArray::fromBase64(icon.nodeValue().toLatin1()),
             resource(":/plugins/Described/images/Color.png"));
    QVERIFY(root.firstChildElement("DefaultsFileBody").firstChild().isCDATASection());
    // The entry carries the file's text unchanged inside CDATA, whereas getPluginXml parses the
    // same file and writes it anew.
    QCOMPARE(root.firstChildElement("DefaultsFileBody").text(),
             QString::fromLatin1(resource(":/plugins/Described/xml/Defaults.xml")));
    QCOMPARE(root.firstChildElement("DefaultsInjectedBody").text(),
             QString::fromLatin1(resource(":/plugins/Described/xml/Injected.xml")));
    // The ampersand has to be escaped in the XML; text() gives it back as a single character.
    QCOMPARE(root.firstChildElement("Description").text(),
             QStringLiteral("Adobe Acrobat Distiller & friends"));
    QCOMPARE(root.firstChildElement("Available").text(), QStringLiteral("Yes"));
    QCOMPARE(root.firstChildElement("PluginSettable").text(), QStringLiteral("/opt/distiller"));
    QCOMPARE(root.firstChildElement("PluginProcessing").text(), QStringLiteral("Yes"));
}

void tst_PluginDescription::entryFlags_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<bool>("settable");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("available");
    QTest::addColumn<QString>("settableText"); // null: no element
    QTest::newRow("not settable") << true << false << "/opt/x" << "Yes" << QString();
    // An element that may be given a path but has none shows this marker, so the reader can tell
    // it from one that is not settable.
    QTest::newRow("application not found") << false << true << "" << "No" << "/:PathNotFound:/";
    QTest::newRow("application found") << true << true << "/opt/x" << "Yes" << "/opt/x";
}

void tst_PluginDescription::entryFlags()
{
    QFETCH(bool, ready);
    QFETCH(bool, settable);
    QFETCH(QString, path);
    QFETCH(QString, available);
    QFETCH(QString, settableText);
    DescribedElement element("Described");
    element.setReady(ready);
    element.settable = settable;
    element.applicationPath = path;
    QDomDocument document;
    QVERIFY(document.setContent(element.getUIXml()));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.firstChildElement("Available").text(), available);
    QCOMPARE(root.firstChildElement("LibraryRequiresAdditionalInfo").text(), QStringLiteral("No"));
    const QDomElement settableElement = root.firstChildElement("PluginSettable");
    // A null text in the row means that the element must be missing, which an empty element would
    // not satisfy. This is why the first row uses QString() and not "".
    QCOMPARE(settableElement.isNull(), settableText.isNull());
    if (!settableText.isNull())
        QCOMPARE(settableElement.text(), settableText);
}

void tst_PluginDescription::macVariantIsPreferred()
{
    DescribedElement element("MacVariant");
    QString defaults, injected;
    QVERIFY(element.getPluginXml(defaults, injected));
    // The defaults come from the _mac file, while the injected properties are still read from the
    // file with the plain name.
    QCOMPARE(defaults, reserialised(resource(":/plugins/MacVariant/xml/Defaults_mac.xml")));
    QCOMPARE(injected, reserialised(resource(":/plugins/MacVariant/xml/Injected.xml")));
    // If the resource were missing, both sides of the comparison above could be empty and equal;
    // this proves that the mac text was really read.
    QVERIFY(defaults.contains("<Platform>mac</Platform>"));

    QDomDocument document;
    QVERIFY(document.setContent(element.getUIXml()));
    QVERIFY(document.documentElement().firstChildElement("DefaultsFileBody").text().contains(
        "<Platform>mac</Platform>"));
}

void tst_PluginDescription::withoutIcon()
{
    DescribedElement element("NoIcon");
    TestSupport::LogCapture capture;
    // The icon is required: without it there is no partial entry but an empty string and one
    // assert message.
    QCOMPARE(element.getUIXml(), QString());
    QVERIFY(capture.contains(SevAssert, "Resource icon file does not exists: NoIcon",
                             "IDravonPlugin::getUIXml"));
    QCOMPARE(capture.count(), 1);
    QString defaults, injected;
    // getPluginXml does not need the icon and still succeeds for the same element.
    QVERIFY(element.getPluginXml(defaults, injected));
    QVERIFY(defaults.contains("<Type>NoIcon</Type>"));
}

void tst_PluginDescription::brokenDocuments()
{
    DescribedElement element("Broken");
    TestSupport::LogCapture capture;
    // Filled beforehand, so the checks below show that a parse error leaves both outputs as they
    // were.
    QString defaults = "before", injected = "before";
    QVERIFY(!element.getPluginXml(defaults, injected));
    QCOMPARE(capture.operations(SevAssert).size(), 1);
    // Just the beginning is compared, because the rest of the message depends on the parser.
    QVERIFY(capture.operations(SevAssert).first().startsWith("Parse error: "));
    QCOMPARE(defaults, QStringLiteral("before"));
    QCOMPARE(injected, QStringLiteral("before"));

    QDomDocument document;
    // The entry itself still parses although the files behind it do not.
    QVERIFY(document.setContent(element.getUIXml()));
    const QDomElement root = document.documentElement();
    // A description that does not parse is an empty element, not a missing one.
    QVERIFY(!root.firstChildElement("Description").isNull());
    QCOMPARE(root.firstChildElement("Description").text(), QString());
    // The defaults are embedded as text and not parsed on the way, so even a broken file arrives
    // unchanged.
    QCOMPARE(root.firstChildElement("DefaultsFileBody").text(),
             QString::fromLatin1(resource(":/plugins/Broken/xml/Defaults.xml")));
}

void tst_PluginDescription::withoutInjected()
{
    DescribedElement element("NoInjected");
    TestSupport::LogCapture capture;
    QString defaults, injected;
    QVERIFY(!element.getPluginXml(defaults, injected));
    QVERIFY(capture.contains(SevAssert, "Resource file does not exists", "IDravonPlugin::getPluginXml"));
    // The outputs are filled one after the other, so a caller can hold valid defaults although the
    // call returned false.
    QVERIFY(defaults.contains("<Type>NoInjected</Type>")); // filled before the failure
    QVERIFY(injected.isEmpty());

    // Drops the message of getPluginXml, so the checks below see just what getUIXml logs.
    capture.clear();
    QDomDocument document;
    QVERIFY(document.setContent(element.getUIXml()));
    const QDomElement root = document.documentElement();
    // DefaultsInjectedBody and Description are left out with their files. PluginSettable is absent
    // for another reason: settable is false by default.
    QCOMPARE(childNames(root),
             QStringList({"ObjectId", "LibraryRequiresAdditionalInfo", "DefaultIconBody",
                          "DefaultsFileBody", "Available", "PluginProcessing"}));
    QVERIFY(capture.contains(SevAssert,
                             "Resource xml file with plugin injected properties could not be opened: "
                             "NoInjected"));
    QVERIFY(capture.contains(SevAssert,
                             "Resource xml file with plugin description could not be opened: "
                             "NoInjected"));
}

void tst_PluginDescription::withoutAnyResource()
{
    DescribedElement element("Nothing");
    TestSupport::LogCapture capture;
    QString defaults, injected;
    QVERIFY(!element.getPluginXml(defaults, injected));
    // One message and not two: the first missing document ends the call before the second is
    // tried.
    QCOMPARE(capture.operations(SevAssert), QStringList("Resource file does not exists"));
}

QTEST_MAIN(tst_PluginDescription)
#include "tst_plugindescription.moc"
