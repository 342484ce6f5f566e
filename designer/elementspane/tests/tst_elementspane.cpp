// The elements pane: the built-in layout and a server catalogue read into
// groups, element items and the catalogue tables; the preferences; the
// mouse, drag, context menu and configurator commands; the element
// actions the canvas uses; screenshots with small and large icons.
#include "designer/elementspane/elementitem.h"
#include "designer/elementspane/elementspane.h"
#include "designer/resourcesmgr/resourcesmanager.h"
#include "guilib/shell/configurationmanager.h"
#include "designer/tests/doubles/fakeprompts.h"
#include "designer/tests/doubles/fakeworkspacecore.h"
#include "tests/support/screenshots.h"
#include <QAbstractItemModelTester>
#include <QAction>
#include <QBuffer>
#include <QDrag>
#include <QFile>
#include <QHeaderView>
#include <QItemDelegate>
#include <QMenu>
#include <QMimeData>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Omvika::ConfigurationManager;
using Omvika::ElementItem;
using Omvika::ElementsPane;
using Omvika::ResourcesManager;

namespace {

const QString kLayout = QStringLiteral(":/Resources/Flow/xml_ElementsPaneLayout.xml");
// This key and the next are spelled out instead of using the ConfigurationManager constants, so a
// changed constant makes the preference tests fail.
const QString kLarge = QStringLiteral("UserInterface/LargeIconsInElementsPane");
const QString kHide = QStringLiteral("UserInterface/HideUnavailableConfigurators");

// Gives a 32 by 32 picture of one colour in the form a DefaultIconBody tag carries. The size is
// what the catalogue test expects back from the pixmap tables.
QString pngBase64(const QColor &colour)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Greys from darkest to lightest among the pixels drawn at least half
// opaque of an icon the catalogue greyed.
QPair<int, int> grayRange(const QImage &image)
{
    // The start values are swapped extremes, so the first counted pixel sets both. An image
    // without such a pixel returns (255, 0), a difference of -255, which fails any contrast check.
    int low = 255;
    int high = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 128)
                continue;
            low = qMin(low, qGray(pixel));
            high = qMax(high, qGray(pixel));
        }
    }
    return {low, high};
}

// Counts distinct pixel values including alpha, so a transparent background counts as a colour of
// its own. One flat shape on such a background therefore gives 2.
int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

// A server catalogue entry in the server's order: id first, position last.
QString entry(const QString &name, const QString &id, const QString &position,
              const QString &extra = QString(), const QString &idTag = QStringLiteral("ObjectId"))
{
    // The five arguments go in as a single replacement, so a percent sign inside one of them is
    // not taken for another placeholder. Nothing is escaped: names and extra tags must already be
    // valid XML. The id has to come first because the pane files each later tag under the id it
    // has read by then.
    return QStringLiteral("<Object Name=\"%1\"><%4>%2</%4>%5<Description>About %1</Description>"
                          "<PositionInElementPane>%3</PositionInElementPane></Object>")
        .arg(name, id, position, idTag, extra);
}

// Takes the Dynamic attribute as raw text, so the tests can try spellings such as "1", "TRUE" and
// "false".
QString group(const QString &name, const QString &dynamic, const QString &objects)
{
    return QStringLiteral("<Group Name=\"%1\" Dynamic=\"%2\">%3</Group>").arg(name, dynamic, objects);
}

// Supplies the FlowElements root, whose start tag makes the pane empty the dynamic tables. Each
// load of such a text therefore begins with clean tables.
QString catalogue(const QString &groups)
{
    return QStringLiteral("<?xml version=\"1.0\"?>\n<FlowElements>%1</FlowElements>").arg(groups);
}

// Lists hidden groups too, so an empty "Processing" still appears.
QStringList groupTexts(const ElementsPane &pane)
{
    QStringList texts;
    for (int i = 0; i < pane.topLevelItemCount(); ++i)
        texts.append(pane.topLevelItem(i)->text(0));
    return texts;
}

// The visible-only filter looks at each item's own hidden flag. Elements of a collapsed group
// still count as visible.
QStringList ids(const QTreeWidgetItem *group, bool visibleOnly = false)
{
    QStringList result;
    for (int row = 0; row < group->childCount(); ++row) {
        if (visibleOnly && group->child(row)->isHidden())
            continue;
        result.append(static_cast<const ElementItem *>(group->child(row))->elementId());
    }
    return result;
}

QStringList names(const QTreeWidgetItem *group)
{
    QStringList result;
    for (int row = 0; row < group->childCount(); ++row)
        result.append(group->child(row)->text(0));
    return result;
}

// The texts of the actions a run of the menu shows, separators as "-".
QStringList shownActions(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        // Drops the configurator separator as well when the pane has hidden it, so a missing "-"
        // in the result is meaningful.
        if (!action->isVisible())
            continue;
        texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

} // namespace

// Each test function, and each data row of one, runs between init and cleanup with its own fake
// workspace and fake prompts. Tests build their panes as locals, so a pane is gone before cleanup
// destroys the main window that is its parent; a pane kept longer would be deleted by the window
// as well as by its owner.
class tst_ElementsPane : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void builtInLayoutGivesFiveGroups();
    void builtInGroupsList_data();
    void builtInGroupsList();
    void serverCatalogueFillsTheTables();
    void serverGroupsMergeByExactName();
    void positionsOrderTheElements();
    void availabilityReadsYesInAnyCase_data();
    void availabilityReadsYesInAnyCase();
    void brokenTextKeepsWhatWasRead();
    void dataBeforeAnyObjectIsIgnored();
    void hidingActsOnGroupsThreeAndFour();
    void destroyingThePaneEmptiesTheDynamicTables();

    void pressOnAnElementStartsADrag();
    void clicksOnAGroupToggleIt();
    void toggleIconsStoresThePreference();
    void contextMenuShowsTheCommandsOfTheItem_data();
    void contextMenuShowsTheCommandsOfTheItem();
    void collapseAndExpandAll();
    void setPathAsksAndSendsThePath_data();
    void setPathAsksAndSendsThePath();
    void searchForOneApplication();
    void searchForAllCoversGroupsThreeToFive();
    void elementActionAddsToTheEditableFlow_data();
    void elementActionAddsToTheEditableFlow();
    void openApplicationFolderRevealsItsFolder();
    void delegateSizes();
    void screenshots();
    void pluginIconsReadInColourAndGrey();

private:
    std::unique_ptr<ElementsPane> builtInPane();
    // Shows the pane at that size inside the workspace's main window.
    bool showPane(ElementsPane *pane, int width, int height);
    // The built-in layout plus a server catalogue with configurators.
    std::unique_ptr<ElementsPane> configuredPane();

    // Must exist before a pane is constructed, because the constructor takes its parent window and
    // its server connection from the current workspace.
    std::unique_ptr<FakeWorkspaceCore> m_workspace;
    // Answers the file dialog and records how it was called, so no real dialog opens.
    std::unique_ptr<FakePrompts> m_prompts;
};

// Preferences and descriptions live in static storage and would carry over from one test to the
// next. Descriptions need clearing here because neither a new document nor the pane's destructor
// removes them.
void tst_ElementsPane::init()
{
    ConfigurationManager::removeKey(kLarge);
    ConfigurationManager::removeKey(kHide);
    ResourcesManager::m_ElementDescriptions.clear();
    m_workspace = std::make_unique<FakeWorkspaceCore>();
    m_prompts = std::make_unique<FakePrompts>();
}

// Takes the fakes down in the reverse order of their creation.
void tst_ElementsPane::cleanup()
{
    m_prompts.reset();
    m_workspace.reset();
}

// The pane is a plain child of the window with no layout, so its size is set by hand to match.
// Waiting for exposure gives the rows real positions, which the mouse tests need for
// visualItemRect. Returns false when the window does not appear in time.
bool tst_ElementsPane::showPane(ElementsPane *pane, int width, int height)
{
    QMainWindow &window = m_workspace->window();
    window.resize(width, height);
    pane->setGeometry(0, 0, width, height);
    pane->show();
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

// Loads as a non-server document, so elements enter the tree whatever their group's Dynamic
// attribute says.
std::unique_ptr<ElementsPane> tst_ElementsPane::builtInPane()
{
    auto pane = std::make_unique<ElementsPane>();
    pane->loadElementsLayout(false, kLayout, true);
    return pane;
}

// Loads the built-in layout first, which fixes groups 0 to 4; the catalogue then fills
// "Processing" and "Metadata" and appends "Extra" at 5 and "Seventh" at 6.
std::unique_ptr<ElementsPane> tst_ElementsPane::configuredPane()
{
    auto pane = builtInPane();
    // PhotoFix is available, settable and has a usable path. LostApp is unavailable and ends up
    // with the not-found marker, because PluginSettable follows its empty ApplicationPath.
    // MetaApp, ExtraApp and FarApp are merely user-managed. In the tree LostApp comes before
    // PhotoFix, since "lost app" sorts before "photo fix".
    const QString server = catalogue(
        group(QStringLiteral("Processing"), QStringLiteral("true"),
              entry(QStringLiteral("Photo fix"), QStringLiteral("PhotoFix"), QStringLiteral("photo fix"),
                    QStringLiteral("<Available>Yes</Available><ApplicationPath>/opt/photo/bin/fix"
                                   "</ApplicationPath><PluginSettable>/opt/photo/bin/fix</PluginSettable>"
                                   "<PluginProcessing>Yes</PluginProcessing>"))
                  + entry(QStringLiteral("Lost app"), QStringLiteral("LostApp"), QStringLiteral("lost app"),
                          QStringLiteral("<Available>No</Available><ApplicationPath></ApplicationPath>"
                                         "<PluginSettable>/:PathNotFound:/</PluginSettable>"
                                         "<PluginProcessing>Yes</PluginProcessing>")))
        + group(QStringLiteral("Metadata"), QStringLiteral("true"),
                entry(QStringLiteral("Meta app"), QStringLiteral("MetaApp"), QStringLiteral("0900000000"),
                      QStringLiteral("<ApplicationPath>/usr/bin/meta</ApplicationPath>")))
        + group(QStringLiteral("Extra"), QStringLiteral("true"),
                entry(QStringLiteral("Extra app"), QStringLiteral("ExtraApp"), QStringLiteral("1"),
                      QStringLiteral("<ApplicationPath>/usr/bin/extra</ApplicationPath>")))
        + group(QStringLiteral("Seventh"), QStringLiteral("true"),
                entry(QStringLiteral("Far app"), QStringLiteral("FarApp"), QStringLiteral("1"),
                      QStringLiteral("<ApplicationPath>/usr/bin/far</ApplicationPath>"))));
    // Makes "Seventh" the group at index 6.
    pane->loadElementsLayout(true, server, false);
    return pane;
}

void tst_ElementsPane::builtInLayoutGivesFiveGroups()
{
    auto pane = builtInPane();
    // Watches the model from here on and fails the test when its structure or signals contradict
    // each other.
    QAbstractItemModelTester tester(pane->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(groupTexts(*pane),
             (QStringList{"Basics", "Tools", "Communication", "Processing", "Metadata"}));
    for (int i = 0; i < 5; ++i) {
        // Only "Processing" is hidden: the layout names it but puts no element in it.
        QCOMPARE(pane->topLevelItem(i)->isHidden(), i == 3);
        QVERIFY(pane->topLevelItem(i)->isExpanded());
        QCOMPARE(pane->topLevelItem(i)->textAlignment(0) & Qt::AlignHorizontal_Mask, int(Qt::AlignHCenter));
    }
    QCOMPARE(names(pane->topLevelItem(0)),
             (QStringList{"Connection", "Folder", "Problem jobs", "Submit hierarchy", "Archive hierarchy",
                          "Job dismantler", "Generic application"}));
    // The group lists of builtInGroupsList_data add up to this: 7 + 5 + 7 + 0 + 6.
    QCOMPARE(pane->elementActions().size(), 25);
    QCOMPARE(ResourcesManager::getElementDescription(QStringLiteral("RecycleBin")),
             QStringLiteral("Recycle bin is a flow element that deletes the jobs that come in."));
    // A description that spans several lines keeps its line breaks through the re-indenting and
    // the parse.
    QVERIFY(ResourcesManager::getElementDescription(QStringLiteral("FTPReceive")).contains(QLatin1Char('\n')));
    QCOMPARE(pane->getElementItem(QStringLiteral("RecycleBin"))->toolTip(0),
             ResourcesManager::getElementDescription(QStringLiteral("RecycleBin")));
    // The built-in groups are not dynamic, so reading them leaves the server tables empty.
    QVERIFY(ResourcesManager::m_DynamicPixmaps.isEmpty());
    QVERIFY(ResourcesManager::m_UserManagedPaths.isEmpty());
    QCOMPARE(pane->iconSize(), QSize(16, 16));
    QVERIFY(pane->header()->isHidden());
    QCOMPARE(pane->headerItem()->text(0), QStringLiteral("Elements"));
    QVERIFY(!pane->rootIsDecorated());
    QCOMPARE(pane->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(pane->parentWidget(), m_workspace->mainWindow());
    // The action belongs to the main window and not to the pane, as insertElement arranges
    // whenever a workspace exists.
    QCOMPARE(pane->getElementItem(QStringLiteral("Folder"))->elementAction()->parent(),
             m_workspace->mainWindow());
    // Looking up an element is case-sensitive, unlike the tag names.
    QCOMPARE(pane->getElementItem(QStringLiteral("folder")), nullptr);
}

void tst_ElementsPane::builtInGroupsList_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("positions");
    // Builds ten-character positions: p(1) is "0100000000". The zeros are added separately because
    // arg would read "%10" as placeholder number ten and swallow one of them.
    const auto p = [](int n) { return QStringLiteral("0%1").arg(n) + QStringLiteral("00000000"); };
    QTest::newRow("Basics") << 0
        << QStringList{"connection", "Folder", "ProblemFilesFolder", "SubmitHierarchy", "ArchiveHierarchy",
                       "JobDismantler", "Application"}
        << QStringList{p(1), p(2), p(3), p(4), p(5), p(6), p(8)};
    QTest::newRow("Tools") << 1
        << QStringList{"Compress", "Uncompress", "FileType", "ScriptElement", "RecycleBin"}
        << QStringList{p(1), p(2), p(6), p(7), p(8)};
    QTest::newRow("Communication") << 2
        << QStringList{"FTPReceive", "FTPSend", "MailReceive", "MailSend", "SubmitPoint", "Checkpoint",
                       "CheckpointViaMail"}
        << QStringList{p(1), p(2), p(3), p(4), p(5), p(6), p(7)};
    // The empty row shows that the group exists but holds nothing until a server catalogue
    // arrives.
    QTest::newRow("Processing") << 3 << QStringList() << QStringList();
    QTest::newRow("Metadata") << 4
        << QStringList{"XMLPickup", "JDFPickup", "XMPPickup", "OpaquePickup", "ExportMetadata", "XSLTTransform"}
        << QStringList{p(1), p(2), p(3), p(4), p(5), p(6)};
}

// Checks each built-in group's ids and positions in tree order, and that item, action and action
// map agree on name and id.
void tst_ElementsPane::builtInGroupsList()
{
    QFETCH(int, index);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, positions);
    auto pane = builtInPane();
    QTreeWidgetItem *groupItem = pane->topLevelItem(index);
    // The leading colons reach the helper function, which the local variable of the same name
    // hides.
    QCOMPARE(::ids(groupItem), ids);
    QStringList found;
    for (int row = 0; row < groupItem->childCount(); ++row) {
        auto *item = static_cast<ElementItem *>(groupItem->child(row));
        found.append(item->position());
        QCOMPARE(item->text(0), item->elementName());
        QCOMPARE(item->elementAction()->text(), item->text(0));
        // elementActionClicked finds the id through this map, so a wrong entry would add another
        // element to the flow.
        QCOMPARE(pane->elementActions().value(item->elementAction()), item->elementId());
        QVERIFY(!item->icon(0).isNull());
        QVERIFY(!ResourcesManager::getElementDescription(item->elementId()).isEmpty());
    }
    QCOMPARE(found, positions);
}

// Sends one element with a value in nearly every tag the pane records, then compares each table.
// The tags are written in mixed case, with "object" and "ObjectId", to show that the spelling does
// not matter.
void tst_ElementsPane::serverCatalogueFillsTheTables()
{
    auto pane = builtInPane();
    const QString icon = pngBase64(Qt::red);
    // The XML bodies are wrapped in CDATA so that the parser hands them over as text. Written
    // plainly, the inner Object tag would start a new element and replace the one being read.
    const QString server = catalogue(group(
        QStringLiteral("Processing"), QStringLiteral("true"),
        QStringLiteral("<object Name=\"Photo fix\"><ObjectId>PhotoFix</ObjectId>"
                       "<LibraryRequiresAdditionalInfo>yes</LibraryRequiresAdditionalInfo>"
                       "<DefaultIconBody><![CDATA[%1]]></DefaultIconBody>"
                       "<DefaultsFileBody><![CDATA[<Object/>]]></DefaultsFileBody>"
                       "<DefaultsInjectedBody><![CDATA[<Object Class=\"injected\"/>]]></DefaultsInjectedBody>"
                       "<Description>Fixes photos</Description><Available>YES</Available>"
                       "<ApplicationPath>/opt/fix</ApplicationPath>"
                       "<PluginSettable>/:PathNotFound:/</PluginSettable>"
                       "<PluginProcessing>yes</PluginProcessing>"
                       "<PositionInElementPane>photo fix</PositionInElementPane></object>")
            .arg(icon)));
    pane->loadElementsLayout(true, server, false);
    QTreeWidgetItem *processing = pane->topLevelItem(3);
    QVERIFY(!processing->isHidden());
    QCOMPARE(ids(processing), QStringList{"PhotoFix"});
    const QString lower = QStringLiteral("photofix");
    // The key is the lower-case id, although the catalogue spells it "PhotoFix"; the path and
    // description tables checked further down keep the original spelling.
    QCOMPARE(ResourcesManager::m_DynamicPixmaps.value(lower).size(), QSize(32, 32));
    QCOMPARE(ResourcesManager::m_DynamicGrayPixmaps.value(lower).size(), QSize(32, 32));
    QCOMPARE(ResourcesManager::m_DynamicXMLs.value(lower), QStringLiteral("<Object/>"));
    QCOMPARE(ResourcesManager::m_DynamicInjects.value(lower), QStringLiteral("<Object Class=\"injected\"/>"));
    QCOMPARE(ResourcesManager::m_DynamicAvailabilities.value(lower, false), true);
    QCOMPARE(ResourcesManager::m_UserManagedConfigurators, QStringList{"PhotoFix"});
    // ApplicationPath stored "/opt/fix" first, and the later PluginSettable replaced it with its
    // own text.
    QCOMPARE(ResourcesManager::m_UserManagedPaths.value(QStringLiteral("PhotoFix")),
             QStringLiteral("/:PathNotFound:/"));
    QCOMPARE(ResourcesManager::m_ReqAIConfigurators, QStringList{"PhotoFix"});
    // Settable is true although the text is only the not-found marker: any non-empty text counts.
    QCOMPARE(ResourcesManager::m_SettableConfigurators.value(lower), true);
    QCOMPARE(ResourcesManager::m_ProcessingConfigurators.value(lower), true);
    QCOMPARE(ResourcesManager::m_ElementDescriptions.value(QStringLiteral("PhotoFix")),
             QStringLiteral("Fixes photos"));
    // The item shows the server's icon.
    const QImage shown = pane->getElementItem(QStringLiteral("PhotoFix"))->icon(0).pixmap(32, 32).toImage();
    // The middle pixel is enough, because the source picture is a single colour.
    QCOMPARE(shown.pixelColor(16, 16), QColor(Qt::red));

    // A second document's root empties the dynamic tables, not the
    // descriptions.
    pane->loadElementsLayout(true, catalogue(QString()), false);
    // The new catalogue has no groups, so whatever is gone was removed by its root tag alone.
    QVERIFY(ResourcesManager::m_DynamicPixmaps.isEmpty());
    QVERIFY(ResourcesManager::m_UserManagedConfigurators.isEmpty());
    QVERIFY(ResourcesManager::m_SettableConfigurators.isEmpty());
    QCOMPARE(ResourcesManager::m_ElementDescriptions.value(QStringLiteral("PhotoFix")),
             QStringLiteral("Fixes photos"));
}

// Covers three cases in one catalogue: a group that exists, one that differs only in case, and a
// non-dynamic one that exists.
void tst_ElementsPane::serverGroupsMergeByExactName()
{
    auto pane = builtInPane();
    const QString server = catalogue(
        group(QStringLiteral("Metadata"), QStringLiteral("true"),
              entry(QStringLiteral("Late meta"), QStringLiteral("LateMeta"), QStringLiteral("0900000000"),
                    QStringLiteral("<Available>No</Available>")))
        + group(QStringLiteral("metadata"), QStringLiteral("true"),
                entry(QStringLiteral("Lower meta"), QStringLiteral("LowerMeta"), QStringLiteral("1")))
        + group(QStringLiteral("Tools"), QStringLiteral("false"),
                entry(QStringLiteral("Hidden tool"), QStringLiteral("RecycleBin"), QStringLiteral("1"),
                      QStringLiteral("<Available>No</Available>"))));
    pane->loadElementsLayout(true, server, false);
    QCOMPARE(groupTexts(*pane),
             (QStringList{"Basics", "Tools", "Communication", "Processing", "Metadata", "metadata"}));
    // Position "0900000000" sorts behind the built-in ones, which end at "0600000000" in this
    // group.
    QCOMPARE(ids(pane->topLevelItem(4)).last(), QStringLiteral("LateMeta"));
    QCOMPARE(ids(pane->topLevelItem(5)), QStringList{"LowerMeta"});
    // No configurators: Processing stays hidden.
    QVERIFY(pane->topLevelItem(3)->isHidden());
    // A non-dynamic group adds nothing and records no data, but its
    // description replaces the built-in one.
    QCOMPARE(ids(pane->topLevelItem(1)).count(QStringLiteral("RecycleBin")), 1);
    // The id is looked up in lower case, the form the pane would have used had it recorded the
    // tag.
    QVERIFY(!ResourcesManager::m_DynamicAvailabilities.contains(QStringLiteral("recyclebin")));
    QCOMPARE(ResourcesManager::getElementDescription(QStringLiteral("RecycleBin")),
             QStringLiteral("About Hidden tool"));
    // The fallback is true, so only a stored "No" can give false here; a missing entry would fail
    // the comparison.
    QCOMPARE(ResourcesManager::m_DynamicAvailabilities.value(QStringLiteral("latemeta"), true), false);
}

// Adds four elements to "Tools" and checks the order that comparing positions as text produces.
void tst_ElementsPane::positionsOrderTheElements()
{
    auto pane = builtInPane();
    const QString server = catalogue(group(
        QStringLiteral("Tools"), QStringLiteral("1"),
        entry(QStringLiteral("Twin A"), QStringLiteral("TwinA"), QStringLiteral("0200000000"))
            + entry(QStringLiteral("Twin B"), QStringLiteral("TwinB"), QStringLiteral("0200000000"))
            + entry(QStringLiteral("Lettered"), QStringLiteral("Lettered"), QStringLiteral("a"))
            + entry(QStringLiteral("Early"), QStringLiteral("Early"), QStringLiteral("00"),
                    QString(), QStringLiteral("OBJECTID"))));
    pane->loadElementsLayout(true, server, false);
    // "00" sorts before Compress at "0100000000", and "a" sorts after every digit. TwinA goes in
    // front of Uncompress, which has the same position, and TwinB in front of TwinA for the same
    // reason, so equal positions appear in reverse order of arrival.
    QCOMPARE(ids(pane->topLevelItem(1)),
             (QStringList{"Early", "Compress", "TwinB", "TwinA", "Uncompress", "FileType", "ScriptElement",
                          "RecycleBin", "Lettered"}));
}

// Only yes in some spelling counts as available. Padded text is not trimmed and reads as no, while
// a missing tag leaves no table entry and the element then counts as available.
void tst_ElementsPane::availabilityReadsYesInAnyCase_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<bool>("available");
    QTest::newRow("YES") << "<Available>YES</Available>" << true;
    QTest::newRow("yes") << "<Available>yes</Available>" << true;
    QTest::newRow("No") << "<Available>No</Available>" << false;
    QTest::newRow("false") << "<Available>false</Available>" << false;
    QTest::newRow("empty") << "<Available></Available>" << false;
    QTest::newRow("padded") << "<Available> Yes</Available>" << false;
    QTest::newRow("missing") << "" << true;
}

// The group's Dynamic attribute is "TRUE" here, which has to count as dynamic, or the tag would
// not be recorded and the "No" rows would come out available.
void tst_ElementsPane::availabilityReadsYesInAnyCase()
{
    QFETCH(QString, tag);
    QFETCH(bool, available);
    auto pane = builtInPane();
    pane->loadElementsLayout(
        true, catalogue(group(QStringLiteral("Processing"), QStringLiteral("TRUE"),
                              entry(QStringLiteral("A"), QStringLiteral("AppA"), QStringLiteral("1"), tag))),
        false);
    QCOMPARE(ResourcesManager::getElementAvailability(QStringLiteral("appa")), available);
}

// The document breaks inside its third element. XML demands an exact match between start and end
// tag, so "ObjectID" closed by "Objectid" stops the parser even though the pane itself ignores
// case.
void tst_ElementsPane::brokenTextKeepsWhatWasRead()
{
    auto pane = std::make_unique<ElementsPane>();
    pane->loadElementsLayout(
        true,
        QStringLiteral("<FlowElements>") + group(QStringLiteral("Empty"), QStringLiteral("true"), QString())
            + QStringLiteral("<Group Name=\"Kept\" Dynamic=\"true\">")
            + entry(QStringLiteral("Kept"), QStringLiteral("Kept"), QStringLiteral("1"),
                    QStringLiteral("<Available>No</Available>"))
            + QStringLiteral("<Object Name=\"Broken\"><ObjectID>Broken</Objectid>"),
        false);
    QCOMPARE(groupTexts(*pane), (QStringList{"Empty", "Kept"}));
    QVERIFY(!pane->topLevelItem(0)->isHidden()); // the end step did not run
    // The broken element never reached its closing Object tag, so it stayed pending and did not
    // enter the group.
    QCOMPARE(ids(pane->topLevelItem(1)), QStringList{"Kept"});
    // Table entries made before the error remain, just as the tree items do.
    QCOMPARE(ResourcesManager::getElementAvailability(QStringLiteral("kept")), false);

    // A file that is missing or not XML adds nothing.
    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("junk.xml")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not <xml");
    // Closed before loading so that the bytes are on disk when the pane reads the file.
    junk.close();
    pane->loadElementsLayout(false, junk.fileName(), true);
    pane->loadElementsLayout(false, dir.filePath(QStringLiteral("missing.xml")), true);
    QCOMPARE(groupTexts(*pane), (QStringList{"Empty", "Kept"}));
}

// Tags outside an Object have no current element to go to. The one Object that follows lies
// outside a Group, so it is never inserted and gets no action.
void tst_ElementsPane::dataBeforeAnyObjectIsIgnored()
{
    auto pane = std::make_unique<ElementsPane>();
    pane->loadElementsLayout(
        true,
        catalogue(QStringLiteral("<ObjectID>Stray</ObjectID><Available>No</Available>"
                                 "<Description>stray</Description>")
                  + QStringLiteral("<Object Name=\"Groupless\"><ObjectID>Groupless</ObjectID></Object>")),
        false);
    QCOMPARE(pane->topLevelItemCount(), 0);
    QVERIFY(ResourcesManager::m_DynamicAvailabilities.isEmpty());
    QVERIFY(!ResourcesManager::m_ElementDescriptions.contains(QStringLiteral("Stray")));
    QCOMPARE(pane->elementActions().size(), 0);
}

// Marks one element in group 4 and one in group 5 as unavailable; LostApp in group 3 already is.
// With hiding on, the first and the last disappear while ExtraApp stays, because group 5 is
// outside the hidden range.
void tst_ElementsPane::hidingActsOnGroupsThreeAndFour()
{
    auto pane = configuredPane();
    ResourcesManager::addDynamicAvailability(QStringLiteral("extraapp"), false);
    ResourcesManager::addDynamicAvailability(QStringLiteral("xmlpickup"), false);
    // Setting the preference alone changes nothing on screen; the call below applies it.
    // Lower-case "yes" is used to show that case does not matter here either.
    ConfigurationManager::setValue(kHide, QStringLiteral("yes"));
    pane->toggleUnavailableConfigurators();
    QCOMPARE(ids(pane->topLevelItem(3), true), QStringList{"PhotoFix"});
    QVERIFY(!ids(pane->topLevelItem(4), true).contains(QStringLiteral("XMLPickup")));
    QCOMPARE(ids(pane->topLevelItem(5), true), QStringList{"ExtraApp"});
    ConfigurationManager::setValue(kHide, QStringLiteral("No"));
    pane->toggleUnavailableConfigurators();
    // Switching the preference off brings the hidden items back in their old places, since hiding
    // never removes them from the group.
    QCOMPARE(ids(pane->topLevelItem(3), true), (QStringList{"LostApp", "PhotoFix"}));
    QVERIFY(ids(pane->topLevelItem(4), true).contains(QStringLiteral("XMLPickup")));
}

// The first check proves that there was something to clear. Descriptions have to survive the pane.
void tst_ElementsPane::destroyingThePaneEmptiesTheDynamicTables()
{
    auto pane = configuredPane();
    QVERIFY(!ResourcesManager::m_UserManagedPaths.isEmpty());
    pane.reset();
    QVERIFY(ResourcesManager::m_UserManagedPaths.isEmpty());
    QVERIFY(ResourcesManager::m_DynamicAvailabilities.isEmpty());
    QVERIFY(ResourcesManager::m_ProcessingConfigurators.isEmpty());
    QVERIFY(!ResourcesManager::m_ElementDescriptions.isEmpty());
}

// A replacement runner records what the drag carries, since running a real one would wait for a
// drop that never comes.
void tst_ElementsPane::pressOnAnElementStartsADrag()
{
    auto pane = builtInPane();
    QVERIFY(showPane(pane.get(), 240, 800));
    // Copies what the checks need, because the pane schedules the QDrag for deletion as soon as
    // the runner returns.
    struct Drag
    {
        QStringList formats;
        QByteArray data;
        bool pixmap = false;
    };
    QList<Drag> drags;
    pane->setDragRunner([&](QDrag *drag) {
        drags.append({drag->mimeData()->formats(),
                      drag->mimeData()->data(QStringLiteral("wendro.designer/flowelementid")),
                      !drag->pixmap().isNull()});
    });
    ElementItem *folder = pane->getElementItem(QStringLiteral("Folder"));
    const QPoint at = pane->visualItemRect(folder).center();
    QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, at);
    // One press is enough; no mouse movement has been sent.
    QCOMPARE(drags.size(), 1);
    QCOMPARE(drags.at(0).formats, QStringList{"wendro.designer/flowelementid"});
    QCOMPARE(drags.at(0).data, QByteArray("Folder"));
    QVERIFY(drags.at(0).pixmap);
    // Releasing over the element changes nothing.
    QTest::mouseRelease(pane->viewport(), Qt::LeftButton, {}, at);
    // The group around the element must stay open: a release acts only on an item that has
    // children.
    QVERIFY(pane->topLevelItem(0)->isExpanded());
    // The right button starts no drag; neither does a group header.
    QTest::mousePress(pane->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(pane->viewport(), Qt::RightButton, {}, at);
    QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, pane->visualItemRect(pane->topLevelItem(1)).center());
    QCOMPARE(drags.size(), 1);
}

// Each full click flips the group once, on the release, so two clicks bring it back to open.
void tst_ElementsPane::clicksOnAGroupToggleIt()
{
    auto pane = builtInPane();
    QVERIFY(showPane(pane.get(), 240, 800));
    pane->setDragRunner([](QDrag *) {});
    QTreeWidgetItem *tools = pane->topLevelItem(1);
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, pane->visualItemRect(tools).center());
    QVERIFY(!tools->isExpanded());
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, pane->visualItemRect(tools).center());
    QVERIFY(tools->isExpanded());
    // Dragging the pane's own format over it is accepted.
    QMimeData data;
    data.setData(QStringLiteral("wendro.designer/flowelementid"), "Folder");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
    // Events sent to the viewport are passed on to the pane's own drag handler.
    QCoreApplication::sendEvent(pane->viewport(), &enter);
    QVERIFY(enter.isAccepted());
}

// Goes through the real context menu event twice, because the entry's text is worked out anew each
// time the menu opens: it offers large icons first and small ones after the switch.
void tst_ElementsPane::toggleIconsStoresThePreference()
{
    auto pane = builtInPane();
    QVERIFY(showPane(pane.get(), 240, 600));
    QStringList texts;
    pane->setMenuRunner([&](QMenu *menu, const QPoint &) {
        texts.append(pane->contextAction(ElementsPane::ToggleIcons)->text());
        // Index 3 is the icon entry: two category commands and a separator come before it.
        menu->actions().value(3)->trigger();
    });
    const QPoint at = pane->visualItemRect(pane->getElementItem(QStringLiteral("Folder"))).center();
    QContextMenuEvent first(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(pane->viewport(), &first);
    QCOMPARE(ConfigurationManager::getValue(kLarge).toString(), QStringLiteral("Yes"));
    QCOMPARE(pane->iconSize(), QSize(32, 32));
    // A fresh event is used for the second opening, since the first has already been handled.
    QContextMenuEvent second(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(pane->viewport(), &second);
    QCOMPARE(ConfigurationManager::getValue(kLarge).toString(), QStringLiteral("No"));
    QCOMPARE(pane->iconSize(), QSize(16, 16));
    QCOMPARE(texts, (QStringList{"Show as large icons", "Show as small icons"}));

    // A new pane starts with the stored size.
    ConfigurationManager::setValue(kLarge, QStringLiteral("YES"));
    // The constructor reads the stored preference itself, so toggleUnavailableConfigurators is not
    // needed for a new pane.
    QCOMPARE(ElementsPane().iconSize(), QSize(32, 32));
}

// The target is "#" plus a group index, an element id, or empty for the space below the rows. The
// openEnabled value matters only where the open-folder entry is shown; the other rows simply carry
// true.
void tst_ElementsPane::contextMenuShowsTheCommandsOfTheItem_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("hiding");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("openEnabled");
    QTest::addColumn<bool>("contextItem");
    const QStringList first{"Collapse all categories", "Expand all categories", "-", "Show as large icons",
                            "Hide unavailable configurators"};
    QTest::newRow("group header") << "#1" << false << first << true << false;
    QTest::newRow("basics element") << "Folder" << false << first << true << false;
    QTest::newRow("communication element") << "FTPSend" << false << first << true << false;
    // This element lies in a configurator group but has none of the three flags, so it gets the
    // same short menu as an ordinary element and no context item.
    QTest::newRow("metadata element without flags") << "XMLPickup" << true
        << QStringList{"Collapse all categories", "Expand all categories", "-", "Show as large icons",
                       "Show unavailable configurators"}
        << true << false;
    // Every command shows, but opening the folder is disabled: the element is unavailable and its
    // path is only a marker.
    QTest::newRow("settable, path not found") << "LostApp" << false
        << first + QStringList{"-", "Open application folder", "Set path to application...",
                               "Search for application", "Search for all applications"}
        << false << true;
    QTest::newRow("settable and available") << "PhotoFix" << false
        << first + QStringList{"-", "Open application folder", "Set path to application...",
                               "Search for application", "Search for all applications"}
        << true << true;
    // Without the settable and processing flags, searching for this one application is the only
    // extra command.
    QTest::newRow("user-managed only") << "MetaApp" << false
        << first + QStringList{"-", "Search for application"} << true << true;
    // An empty list means that the menu must not run at all.
    QTest::newRow("empty space") << "" << false << QStringList() << true << false;
}

void tst_ElementsPane::contextMenuShowsTheCommandsOfTheItem()
{
    QFETCH(QString, target);
    QFETCH(bool, hiding);
    QFETCH(QStringList, shown);
    QFETCH(bool, openEnabled);
    QFETCH(bool, contextItem);
    auto pane = configuredPane();
    // Only the entry's wording follows from this. The items are not hidden, because nothing
    // applies the preference to the tree before the click.
    ConfigurationManager::setValue(kHide, hiding ? QStringLiteral("Yes") : QStringLiteral("No"));
    QVERIFY(showPane(pane.get(), 240, 1200));
    QStringList seen;
    bool ran = false;
    pane->setMenuRunner([&](QMenu *menu, const QPoint &) {
        ran = true;
        seen = shownActions(menu);
    });
    // Two pixels above the bottom edge; the window is made tall enough for the rows to end before
    // that point.
    QPoint at(5, pane->viewport()->height() - 2);
    if (target.startsWith(QLatin1Char('#')))
        at = pane->visualItemRect(pane->topLevelItem(target.mid(1).toInt())).center();
    else if (!target.isEmpty())
        at = pane->visualItemRect(pane->getElementItem(target)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(pane->viewport(), &event);
    // Comparing the two also proves that a click on empty space does not open the menu.
    QCOMPARE(ran, !shown.isEmpty());
    QCOMPARE(seen, shown);
    if (shown.contains(QStringLiteral("Open application folder")))
        QCOMPARE(pane->contextAction(ElementsPane::OpenApplicationFolder)->isEnabled(), openEnabled);
    QCOMPARE(pane->contextItem() != nullptr, contextItem);
    if (contextItem)
        QCOMPARE(pane->contextItem()->elementId(), target);
}

// Triggers the actions directly: they work on the whole tree and need no item under the mouse.
void tst_ElementsPane::collapseAndExpandAll()
{
    auto pane = builtInPane();
    pane->contextAction(ElementsPane::CollapseAll)->trigger();
    for (int i = 0; i < pane->topLevelItemCount(); ++i)
        QVERIFY(!pane->topLevelItem(i)->isExpanded());
    pane->contextAction(ElementsPane::ExpandAll)->trigger();
    for (int i = 0; i < pane->topLevelItemCount(); ++i)
        QVERIFY(pane->topLevelItem(i)->isExpanded());
}

// The three outcomes of choosing a file. A refused path makes PhotoFix unavailable although it was
// available before. A cancelled dialog leaves everything as it was, so its accepted value is never
// used.
void tst_ElementsPane::setPathAsksAndSendsThePath_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("available");
    QTest::addColumn<int>("iconUpdates");
    QTest::newRow("accepted") << "LostApp" << "/opt/lost/app" << true << true << 1;
    QTest::newRow("refused") << "PhotoFix" << "/opt/other" << false << false << 1;
    QTest::newRow("cancelled") << "PhotoFix" << "" << true << true << 0;
}

// Runs the command from inside the menu, since opening the menu is what sets the context item the
// command works on.
void tst_ElementsPane::setPathAsksAndSendsThePath()
{
    QFETCH(QString, element);
    QFETCH(QString, chosen);
    QFETCH(bool, accepted);
    QFETCH(bool, available);
    QFETCH(int, iconUpdates);
    QTemporaryDir applications;
    qputenv("LOMVARD_APPLICATIONS_DIR", applications.path().toUtf8());
    auto pane = configuredPane();
    QVERIFY(showPane(pane.get(), 240, 1200));
    m_workspace->applicationPathAccepted = accepted;
    // An empty answer stands for a cancelled dialog.
    m_prompts->fileAnswers = {chosen};
    // Not empty for either element: PhotoFix has a real path and LostApp the marker. The fallback
    // to the general applications folder is therefore not taken.
    const QString before = ResourcesManager::getUserManagedPath(element);
    pane->setMenuRunner([&](QMenu *, const QPoint &) {
        pane->contextAction(ElementsPane::SetApplicationPath)->trigger();
    });
    const QPoint at = pane->visualItemRect(pane->getElementItem(element)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(pane->viewport(), &event);
    // Removed before the comparisons below, because a failing one leaves the function at once and
    // would keep the variable set for later tests.
    qunsetenv("LOMVARD_APPLICATIONS_DIR");

    QCOMPARE(m_prompts->calls.size(), 1);
    const FakePrompts::Call call = m_prompts->calls.at(0);
    QCOMPARE(call.kind, FakePrompts::Kind::OpenFile);
    QCOMPARE(call.parent, pane.get());
    QCOMPARE(call.title, QStringLiteral("Choose application"));
    QCOMPARE(call.filter, QStringLiteral("Applications (*)"));
    // A path that names no folder starts the dialog in the element's path.
    QCOMPARE(call.dir, before);
    // Null in every row, the cancelled one included.
    QCOMPARE(pane->contextItem(), nullptr);
    if (chosen.isEmpty()) {
        QVERIFY(m_workspace->applicationPathCalls.isEmpty());
        QCOMPARE(ResourcesManager::getUserManagedPath(element), before);
    } else {
        QCOMPARE(m_workspace->applicationPathCalls, (QList<QPair<QString, QString>>{{element, chosen}}));
        // The new path is stored even when the workspace refused it; only the availability tells
        // the two cases apart.
        QCOMPARE(ResourcesManager::getUserManagedPath(element), chosen);
    }
    QCOMPARE(ResourcesManager::getElementAvailability(element), available);
    // The flows are refreshed once for a chosen file, accepted or not, and not at all after a
    // cancel.
    QCOMPARE(m_workspace->flows.iconUpdates, iconUpdates);
}

// Follows a search from the click to the answer, then calls the answer slot directly for the cases
// the fake server does not produce.
void tst_ElementsPane::searchForOneApplication()
{
    auto pane = configuredPane();
    QVERIFY(showPane(pane.get(), 240, 1200));
    // Holds the answer back so that the searching mark can be seen; without this it would be
    // replaced before the checks run.
    m_workspace->server.deferAnswers = true;
    m_workspace->server.applicationPaths.insert(QStringLiteral("LostApp"), QStringLiteral("/opt/found"));
    pane->setMenuRunner([&](QMenu *, const QPoint &) {
        pane->contextAction(ElementsPane::SearchForApplication)->trigger();
    });
    ElementItem *lost = pane->getElementItem(QStringLiteral("LostApp"));
    // Taken before the search as the picture to compare the marked icon with.
    const QImage plain = lost->icon(0).pixmap(32, 32).toImage();
    const QPoint at = pane->visualItemRect(lost).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(pane->viewport(), &event);
    QCOMPARE(m_workspace->searchCalls, QList<QStringList>{{"LostApp"}});
    // The searching mark shows until the answer arrives; the item stays
    // the context item.
    QVERIFY(lost->icon(0).pixmap(32, 32).toImage() != plain);
    QCOMPARE(pane->contextItem(), lost);
    // Delivers the answer that was held back, through the signal the pane connected to when it was
    // constructed.
    QCOMPARE(m_workspace->server.answerPending(), 1);
    QCOMPARE(ResourcesManager::getElementAvailability(QStringLiteral("LostApp")), true);
    QCOMPARE(ResourcesManager::getUserManagedPath(QStringLiteral("LostApp")), QStringLiteral("/opt/found"));
    // LostApp went from unavailable to available, which is one change and so one refresh.
    QCOMPARE(m_workspace->flows.iconUpdates, 1);

    // An empty answer stores the empty path and makes it unavailable; an
    // answer that changes nothing refreshes no flow; an unknown id only
    // refreshes the flows when its availability changes.
    pane->applicationSearchFinished(QStringLiteral("PhotoFix"), QString());
    QCOMPARE(ResourcesManager::getUserManagedPath(QStringLiteral("PhotoFix")), QString());
    QCOMPARE(ResourcesManager::getElementAvailability(QStringLiteral("PhotoFix")), false);
    QCOMPARE(m_workspace->flows.iconUpdates, 2);
    pane->applicationSearchFinished(QStringLiteral("PhotoFix"), QString());
    QCOMPARE(m_workspace->flows.iconUpdates, 2);
    pane->applicationSearchFinished(QStringLiteral("Nobody"), QStringLiteral("/x"));
    QCOMPARE(m_workspace->flows.iconUpdates, 2);
    pane->applicationSearchFinished(QStringLiteral("Nobody"), QString());
    // An id without any record counts as available. A found path therefore changed nothing just
    // before, while this empty answer differs from that state and refreshes the flows.
    QCOMPARE(m_workspace->flows.iconUpdates, 3);
    QVERIFY(!ResourcesManager::m_UserManagedPaths.contains(QStringLiteral("Nobody")));
}

// The command needs no context item. It collects the user-managed elements of groups 3, 4 and 5
// and sends them in a single request.
void tst_ElementsPane::searchForAllCoversGroupsThreeToFive()
{
    auto pane = configuredPane();
    // User-managed elements of groups 0 to 2 are left out.
    ResourcesManager::addUserManagedConfigurator(QStringLiteral("Folder"));
    // Guards the setup: FarApp is user-managed too, and its absence below proves the upper limit
    // only if its group really is at index 6.
    QCOMPARE(pane->topLevelItem(6)->text(0), QStringLiteral("Seventh"));
    pane->contextAction(ElementsPane::SearchForAllApplications)->trigger();
    // Tree order, not catalogue order: within group 3 LostApp sorts first by its position.
    QCOMPARE(m_workspace->searchCalls,
             (QList<QStringList>{{"LostApp", "PhotoFix", "MetaApp", "ExtraApp"}}));
    QCOMPARE(m_workspace->server.searchedIds, (QStringList{"LostApp", "PhotoFix", "MetaApp", "ExtraApp"}));
    // Every answer arrived at once: all four are unavailable now (the fake
    // answers "" for ids it has no path for).
    for (const char *id : {"LostApp", "PhotoFix", "MetaApp", "ExtraApp"})
        QCOMPARE(ResourcesManager::getElementAvailability(QString::fromLatin1(id)), false);
}

// The last row leaves the canvas editable, so only the missing flow can be what stops the element.
void tst_ElementsPane::elementActionAddsToTheEditableFlow_data()
{
    QTest::addColumn<bool>("hasFlow");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<int>("added");
    QTest::newRow("editable") << true << true << 1;
    QTest::newRow("not editable") << true << false << 0;
    QTest::newRow("no flow") << false << true << 0;
}

// Triggers the element's own action, as a menu on the canvas would, and looks at what the fake
// canvas was given.
void tst_ElementsPane::elementActionAddsToTheEditableFlow()
{
    QFETCH(bool, hasFlow);
    QFETCH(bool, editable);
    QFETCH(int, added);
    auto pane = builtInPane();
    m_workspace->flows.hasCurrentFlow = hasFlow;
    m_workspace->flows.canvas.editable = editable;
    // Fractions on both sides of one half, so the expected (11, 20) shows rounding to the nearest
    // whole number and not cutting off.
    m_workspace->flows.canvas.point = QPointF(10.6, 20.4);
    pane->getElementItem(QStringLiteral("MailSend"))->elementAction()->trigger();
    QCOMPARE(m_workspace->flows.canvas.added.size(), added);
    if (added) {
        const FakeFlowCanvas::AddedElement element = m_workspace->flows.canvas.added.at(0);
        QCOMPARE(element.type, QStringLiteral("MailSend"));
        QCOMPARE(element.point, QPointF(11, 20));
        QVERIFY(!element.withFolder);
        QVERIFY(element.fields.isEmpty());
    }
}

// Puts a small script named like the desktop's folder opener at the front of PATH and reads back
// the argument it was started with.
void tst_ElementsPane::openApplicationFolderRevealsItsFolder()
{
    QTemporaryDir bin;
    const QString record = bin.filePath(QStringLiteral("opened"));
    QFile script(bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes to a temporary name and then renames it, so the record never exists half
    // written. The test waits for the file to exist and may then read it at once. Each argument
    // goes on a line of its own, which would expose an extra one.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.toUtf8() + ".part\"\nmv \""
                 + record.toUtf8() + ".part\" \"" + record.toUtf8() + "\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    // Saved so that the search path can be put back after the click.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8() + ':' + path);
    QTemporaryDir application;
    // Only the folder is created. The program inside it need not exist, since the command opens
    // the folder around it.
    QVERIFY(QDir().mkpath(application.filePath(QStringLiteral("bin"))));

    auto pane = configuredPane();
    // Overwrites the catalogue's path with one in the temporary folder. PhotoFix is available and
    // the path is no marker, so the command is enabled.
    ResourcesManager::m_UserManagedPaths.insert(QStringLiteral("PhotoFix"),
                                                application.filePath(QStringLiteral("bin/fix")));
    QVERIFY(showPane(pane.get(), 240, 1200));
    pane->setMenuRunner([&](QMenu *, const QPoint &) {
        pane->contextAction(ElementsPane::OpenApplicationFolder)->trigger();
    });
    const QPoint at = pane->visualItemRect(pane->getElementItem(QStringLiteral("PhotoFix"))).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(pane->viewport(), &event);
    // Restored ahead of the checks that follow, so that a failure among them does not leave later
    // tests with the script in their path.
    qputenv("PATH", path);
    // The opener runs as a separate process, so its result has to be polled for.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 30000);
    QFile opened(record);
    QVERIFY(opened.open(QIODevice::ReadOnly));
    // One line with the containing folder, not the program's own path.
    QCOMPARE(opened.readAll(), application.filePath(QStringLiteral("bin")).toUtf8() + '\n');
    QCOMPARE(pane->contextItem(), nullptr);
}

// Compares with a plain QItemDelegate instead of fixed pixel counts, so the result does not depend
// on the font or style in use. Group rows are 2 larger in each direction, element rows 1.
void tst_ElementsPane::delegateSizes()
{
    auto pane = builtInPane();
    QAbstractItemDelegate *delegate = pane->itemDelegate();
    QStyleOptionViewItem option;
    option.initFrom(pane.get());
    // Filling the option from the widget does not set the icon size, so it is given here.
    option.decorationSize = pane->iconSize();
    const QModelIndex groupIndex = pane->model()->index(0, 0);
    const QModelIndex elementIndex = pane->model()->index(1, 0, groupIndex);
    QItemDelegate plain;
    QCOMPARE(delegate->sizeHint(option, groupIndex), plain.sizeHint(option, groupIndex) + QSize(2, 2));
    QCOMPARE(delegate->sizeHint(option, elementIndex), plain.sizeHint(option, elementIndex) + QSize(1, 1));
}

// Collapses "Tools" so that the pictures show both triangle states. Large icons make the rows
// taller, so the window grows from 1100 to 1700 for the second picture.
void tst_ElementsPane::screenshots()
{
    auto pane = configuredPane();
    QVERIFY(showPane(pane.get(), 260, 1100));
    pane->topLevelItem(1)->setExpanded(false);
    QVERIFY(!TestSupport::saveScreenshot(pane.get(), QStringLiteral("elements-pane-small-icons")).isEmpty());
    ConfigurationManager::setValue(kLarge, QStringLiteral("Yes"));
    // Applies the new icon size to the open pane; storing the preference does not do so by itself.
    pane->toggleUnavailableConfigurators();
    QCOMPARE(pane->iconSize(), QSize(32, 32));
    QVERIFY(showPane(pane.get(), 260, 1700));
    QVERIFY(!TestSupport::saveScreenshot(pane.get(), QStringLiteral("elements-pane-large-icons")).isEmpty());
}

void tst_ElementsPane::pluginIconsReadInColourAndGrey()
{
    // The plug-ins' own icons as the server sends them, half of them
    // unavailable: each is at least 16x16 and drawn (not one flat colour),
    // and its greyed twin keeps enough contrast for its shape to read.
    const QStringList files = {
        "dvAcrobat/resources/images/Color.png", "dvAutomator/images/pic_AutomatorColor.png",
        "dvDistiller/resources/DistillerColor.png", "dvFlightCheck/images/pic_FlightCheckColor.png",
        "dvIllustrator/resources/IllustratorColor.png", "dvInDesign/resources/InDesignColor.png",
        "dvInDesignServer/resources/InDesignServerColor.png", "dvPDFEnhancer/images/pic_PDFEnhancerColor.png",
        "dvPalloxServer/images/pic_PalloxServerColor.png", "dvPhotoshop/resources/PhotoshopColor.png",
        "dvRADOzi/images/pic_RADoziColor.png", "tlPDFAutoOptimizer/resources/images/Color.png"};
    QString objects;
    for (int n = 0; n < files.size(); ++n) {
        QFile file(QStringLiteral(PLUGINS_SOURCE_DIR "/") + files.at(n));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        // The first part of the path serves as both name and id, "dvAcrobat" for the first file.
        const QString name = files.at(n).section('/', 0, 0);
        // Positions compare as text, so "10" to "12" sort between "1" and "2". The checks look
        // icons up by id and do not depend on that order.
        objects += entry(name, name, QString::number(n + 1),
                         QStringLiteral("<DefaultIconBody><![CDATA[%1]]></DefaultIconBody><Available>%2</Available>")
                             .arg(QString::fromLatin1(file.readAll().toBase64()), n % 2 ? "No" : "Yes"));
    }
    auto pane = builtInPane();
    pane->loadElementsLayout(true, catalogue(group(QStringLiteral("Processing"), QStringLiteral("true"), objects)),
                             false);
    for (const QString &file : files) {
        // The pixmap tables use the lower-case id, so the key is lowered in the same way.
        const QString lower = file.section('/', 0, 0).toLower();
        const QImage colour = ResourcesManager::m_DynamicPixmaps.value(lower).toImage();
        const QImage gray = ResourcesManager::m_DynamicGrayPixmaps.value(lower).toImage();
        QVERIFY2(colour.width() >= 16 && colour.height() >= 16, qPrintable(file));
        QCOMPARE(gray.size(), colour.size());
        // More than two, because a flat shape on a transparent background already makes two.
        QVERIFY2(colourCount(colour) > 2, qPrintable(file));
        const QPair<int, int> range = grayRange(gray);
        // The darkest and lightest visible greys must lie at least 96 of 255 steps apart; an icon
        // with no visible pixel gives -255 and fails too.
        QVERIFY2(range.second - range.first >= 96, qPrintable(file));
    }
    ConfigurationManager::setValue(kLarge, QStringLiteral("Yes"));
    pane->toggleUnavailableConfigurators();
    // Leaves only the group with the plug-in elements open, so that they fit into the 700 pixel
    // high picture.
    for (int i = 0; i < pane->topLevelItemCount(); ++i)
        pane->topLevelItem(i)->setExpanded(i == 3);
    QVERIFY(showPane(pane.get(), 260, 700));
    QVERIFY(!TestSupport::saveScreenshot(pane.get(), QStringLiteral("elements-pane-plugin-icons")).isEmpty());
}

// Supplies main with an application object, which widgets need. The moc include after it is
// required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_ElementsPane)
#include "tst_elementspane.moc"
