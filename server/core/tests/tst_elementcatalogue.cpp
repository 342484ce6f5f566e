#include "server/core/sarocserver.h"
#include "core/plugin/idravonplugin.h"
#include "tests/support/logcapture.h"
#include "tests/support/temproot.h"
#include <QDomDocument>
#include <QTest>
#include <memory>
#include <vector>

using namespace DVCore;

namespace {

// An element whose catalogue entry, section and position the test sets.
class CatalogueElement : public IDravonPlugin
{
public:
    CatalogueElement(const QString &name, const QString &section, const QString &entry)
        : m_name(name), m_section(section), m_entry(entry)
    {
    }
    QString getName() override { return m_name; }
    QString getShortName() override { return m_name; }
    QString getElementsPaneSection() override { return m_section; }
    QString getElementsPanePosition() override { return QStringLiteral("pos-") + m_name; }
    QString getUIXml() override { return m_entry; }
    JobResult executeJobImpl(const Flow *, const IJT *, ILogInterface *) override { return JobFinished; }

private:
    QString m_name;
    QString m_section;
    QString m_entry;
};

QString entryFor(const QString &name)
{
    return QStringLiteral("<Object Name=\"%1 element\">\n <ObjectId>%1</ObjectId>\n"
                          " <PluginProcessing>Yes</PluginProcessing>\n</Object>\n")
        .arg(name);
}

// "Group name: ObjectId (position), ..." per group, in document order.
QStringList outline(const QString &xml)
{
    QDomDocument document;
    if (!document.setContent(xml))
        return {QStringLiteral("<unparsable>")};
    QStringList groups;
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("FlowElements"))
        return {QStringLiteral("<root ") + root.tagName() + QLatin1Char('>')};
    for (QDomElement group = root.firstChildElement(); !group.isNull(); group = group.nextSiblingElement()) {
        QStringList entries;
        for (QDomElement entry = group.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement()) {
            entries.append(entry.firstChildElement("ObjectId").text() + " ("
                           + entry.lastChildElement().tagName() + "="
                           + entry.lastChildElement().text() + ")");
        }
        groups.append(group.tagName() + " " + group.attribute("Name") + " dynamic="
                      + group.attribute("Dynamic") + ": " + entries.join(", "));
    }
    return groups;
}

} // namespace

class tst_ElementCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void noPluginsNoGroups();
    void groupsAndEntriesInOrder();
    void emptyAndBrokenEntries();
    void sectionsComparedExactly();

private:
    void add(const QString &name, const QString &section, const QString &entry)
    {
        m_elements.push_back(std::make_unique<CatalogueElement>(name, section, entry));
        m_server->m_plugins.insert(name, m_elements.back().get());
    }

    std::unique_ptr<TestSupport::TempRoot> m_root;
    std::unique_ptr<SarocServer> m_server;
    std::vector<std::unique_ptr<CatalogueElement>> m_elements;
};

void tst_ElementCatalogue::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_server = std::make_unique<SarocServer>();
}

void tst_ElementCatalogue::cleanup()
{
    // The test owns its elements; the server must not delete them.
    m_server->m_plugins.clear();
    m_server.reset();
    m_elements.clear();
    m_root.reset();
}

void tst_ElementCatalogue::noPluginsNoGroups()
{
    QCOMPARE(m_server->getUIXml(), QStringLiteral("<FlowElements/>\n"));
}

void tst_ElementCatalogue::groupsAndEntriesInOrder()
{
    // Met in type-name order: Zeta (Processing), Alpha (Tools), Beta (Processing).
    add("Zeta", "Processing", entryFor("Zeta"));
    add("Beta", "Processing", entryFor("Beta"));
    add("Alpha", "Tools", entryFor("Alpha"));
    add("Gamma", "Archiving", entryFor("Gamma"));
    QCOMPARE(outline(m_server->getUIXml()),
             QStringList({"Group Archiving dynamic=true: Gamma (PositionInElementPane=pos-Gamma)",
                          "Group Processing dynamic=true: Beta (PositionInElementPane=pos-Beta), "
                          "Zeta (PositionInElementPane=pos-Zeta)",
                          "Group Tools dynamic=true: Alpha (PositionInElementPane=pos-Alpha)"}));
    // Indented by one space per level; the entry's own content is kept.
    QVERIFY(m_server->getUIXml().contains("\n  <Object Name=\"Beta element\">\n   <ObjectId>Beta</ObjectId>"));
}

void tst_ElementCatalogue::emptyAndBrokenEntries()
{
    add("Broken", "Broken section", "<Object><ObjectId>Broken</Object>");
    add("Empty", "Empty section", QString());
    add("Fine", "Empty section", entryFor("Fine"));
    add("Lonely", "Lonely section", QString());
    TestSupport::LogCapture capture;
    QCOMPARE(outline(m_server->getUIXml()),
             QStringList({"Group Broken section dynamic=true: ",
                          "Group Empty section dynamic=true: Fine (PositionInElementPane=pos-Fine)",
                          "Group Lonely section dynamic=true: "}));
    // An empty entry is logged, one that does not parse is left out silently.
    QCOMPARE(capture.operations(SevDebug).count("UI Xml is empty"), 2);
    QCOMPARE(capture.find("UI Xml is empty").argument, QStringLiteral("SarocServer::getUIXml"));
}

void tst_ElementCatalogue::sectionsComparedExactly()
{
    add("One", "processing", entryFor("One"));
    add("Two", "Processing", entryFor("Two"));
    QCOMPARE(outline(m_server->getUIXml()),
             QStringList({"Group Processing dynamic=true: Two (PositionInElementPane=pos-Two)",
                          "Group processing dynamic=true: One (PositionInElementPane=pos-One)"}));
}

QTEST_MAIN(tst_ElementCatalogue)
#include "tst_elementcatalogue.moc"
