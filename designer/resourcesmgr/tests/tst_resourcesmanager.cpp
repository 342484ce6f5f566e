// The element catalogue: built-in documents and icons found whatever the
// case of the type name, server entries winning over them, gray icons of
// unavailable server kinds, configurator facts, the image operations and
// the flow markers.
#include "designer/resourcesmgr/resourcesmanager.h"
#include "tests/support/screenshots.h"
#include <QApplication>
#include <QDomDocument>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using Omvika::ResourcesManager;

namespace {

// Repeats what the catalogue does with a built-in document, parsing it and writing it with one
// space per level, so that comparisons do not depend on the layout of the file. An unreadable path
// gives a marker text instead of an empty string, since an empty expectation would match the
// getter's own result for a missing document.
QString indentedOne(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<unreadable %1>").arg(path);
    QDomDocument document;
    document.setContent(&file);
    return document.toString(1);
}

// QImage comparison takes the format into account, so both sides of a comparison are brought to
// the same one first.
QImage imageOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Whether two images agree pixel by pixel within `tolerance` per channel
// (painting goes through premultiplied alpha, which may round by one).
bool near(const QImage &a, const QImage &b, int tolerance = 2)
{
    // Has to come first: the loops run over the size of `a` and read the same positions in `b`.
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (qAbs(qAlpha(p) - qAlpha(q)) > tolerance)
                return false;
            // Colour counts only where alpha exceeds 16. In premultiplied storage a faint pixel
            // keeps few colour levels; at alpha 10 one stored step is about 25 levels of the real
            // channel, which would break any small tolerance.
            if (qAlpha(p) > 16 && (qAbs(qRed(p) - qRed(q)) > tolerance || qAbs(qGreen(p) - qGreen(q)) > tolerance
                                   || qAbs(qBlue(p) - qBlue(q)) > tolerance))
                return false;
        }
    }
    return true;
}

// A uniform square, so any one pixel can stand for the whole result. It is built as an ARGB32
// image in order to carry a partly transparent colour through to the pixmap.
QPixmap solid(const QColor &colour, int size = 4)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    return QPixmap::fromImage(image);
}

// Descriptions are not among the tables emptied, so a description inserted by one test is still
// there in the next.
void clearServerTables()
{
    ResourcesManager::clearDynamicTables();
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in _data to supply
// the rows for the slot of the same name without that ending. The tests write into the same static
// maps that the application uses, so their independence rests on init().
class tst_ResourcesManager : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row. Without it the "folder" document stored by
    // serverDocumentWins() would stay in the static map and hide the built-in one from whatever
    // ran later.
    void init() { clearServerTables(); }

    void defaultsIgnoreCase_data();
    void defaultsIgnoreCase();
    void everyBuiltInDocumentIsThere_data();
    void everyBuiltInDocumentIsThere();
    void serverOnlyKindsHaveNothingBuiltIn();
    void serverDocumentWins();
    void icons_data();
    void icons();
    void unavailableServerKindIsGray();
    void availabilityAndConfiguratorFacts();
    void grayConversion_data();
    void grayConversion();
    void desaturation();
    void progressOverlay();
    void flowMarkers();
    void screenshot();
};

// Three spellings of one kind that must all lead to the same table row.
void tst_ResourcesManager::defaultsIgnoreCase_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("lower") << "folder";
    QTest::newRow("upper") << "FOLDER";
    QTest::newRow("as declared") << "Folder";
}

void tst_ResourcesManager::defaultsIgnoreCase()
{
    QFETCH(QString, type);
    const QString expected = indentedOne(QStringLiteral(":/Resources/Flow/Basics/xml_FolderDefaults.xml"));
    // Shows that the expectation is a real document; the marker text for an unreadable file would
    // fail here.
    QVERIFY(expected.startsWith(QStringLiteral("<Object")));
    // Pins the indentation itself: one space before the first level and two before the second. The
    // comparison below cannot show this alone, because both sides are written by the same Qt call.
    QVERIFY(expected.contains(QStringLiteral("\n <Fields>\n  <")));
    QCOMPARE(ResourcesManager::getElementDefaultsXML(type), expected);
    // "Folder" has a row but no injected document, which must give an empty string.
    QCOMPARE(ResourcesManager::getElementInjectsXML(type), QString());
    const QImage icon = imageOf(ResourcesManager::getElementPixmap(type, false));
    QCOMPARE(icon, imageOf(QPixmap(QStringLiteral(":/Resources/Flow/Basics/img_Folder_Large.png"))));
    QCOMPARE(icon.size(), QSize(32, 32));
}

// A selection from all four groups, not the whole table. An empty `injected` column means that the
// kind must have no injected document.
void tst_ResourcesManager::everyBuiltInDocumentIsThere_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("defaults");
    QTest::addColumn<QString>("injected");
    QTest::addColumn<QString>("objectType");
    // Qt Test turns the streamed C strings into QString values, as the columns declare; a type
    // that differs from its column would stop the test.
    const auto row = [](const char *type, const char *defaults, const char *injected, const char *objectType) {
        QTest::newRow(type) << type << defaults << injected << objectType;
    };
    // The kind and its files are named differently here, so the row checks the table's mapping and
    // not just a naming pattern.
    row("ProblemFilesFolder", "Basics/xml_ProblemJobsFolderDefaults.xml",
        "Basics/xml_ProblemJobsFolderInjected.xml", "ProblemFilesFolder");
    row("Move", "Basics/xml_ConnectionMoveDefaults.xml", "", "Move");
    row("TrafficLight", "Basics/xml_ConnectionTrafficLightDefaults.xml", "", "TrafficLight");
    row("JobDismantler", "Basics/xml_JobDismantlerDefaults.xml", "Basics/xml_JobDismantlerInjected.xml",
        "JobDismantler");
    row("Compress", "Tools/xml_CompressDefaults.xml", "Tools/xml_CompressInjected.xml", "Compress");
    row("ScriptElement", "Tools/xml_ScriptElementDefaults.xml", "", "ScriptElement");
    row("XMPPickup", "Metadata/xml_XMPPickupDefaults.xml", "Metadata/xml_XMPPickupInjected.xml",
        "XMPPickup");
    // Its files say "CheckpointMail" while the kind is "CheckpointViaMail"; next to "Checkpoint"
    // it shows that the two rows are not mixed up.
    row("CheckpointViaMail", "Communication/xml_CheckpointMailDefaults.xml", "", "CheckpointViaMail");
    row("Checkpoint", "Communication/xml_CheckpointDefaults.xml", "", "Checkpoint");
    row("SubmitPoint", "Communication/xml_SubmitPointDefaults.xml", "", "SubmitPoint");
    row("MailSend", "Communication/xml_MailSendDefaults.xml", "Communication/xml_MailSendInjected.xml",
        "MailSend");
}

void tst_ResourcesManager::everyBuiltInDocumentIsThere()
{
    QFETCH(QString, type);
    QFETCH(QString, defaults);
    QFETCH(QString, injected);
    QFETCH(QString, objectType);
    const QString root = QStringLiteral(":/Resources/Flow/");
    const QString text = ResourcesManager::getElementDefaultsXML(type);
    QCOMPARE(text, indentedOne(root + defaults));
    QDomDocument document;
    QVERIFY(document.setContent(text));
    QCOMPARE(document.documentElement().tagName(), QStringLiteral("Object"));
    // The document has to name its own kind in Fields/Type. This catches a table row that points
    // to another kind's file, which would still be well-formed XML.
    QCOMPARE(document.documentElement().firstChildElement(QStringLiteral("Fields"))
                 .firstChildElement(QStringLiteral("Type")).text(),
             objectType);
    // The upper-case name takes the injected lookup through case folding as well, since the
    // defaults above were asked for with the declared spelling.
    QCOMPARE(ResourcesManager::getElementInjectsXML(type.toUpper()),
             injected.isEmpty() ? QString() : indentedOne(root + injected));
}

// These kinds have table rows whose files are absent, so the lookup finds a name and then fails to
// open it. With the server tables empty, nothing else can answer.
void tst_ResourcesManager::serverOnlyKindsHaveNothingBuiltIn()
{
    const QPixmap undefined(QStringLiteral(":/Resources/Flow/Undefined/img_Undefined_Large.png"));
    // Proves that the undefined icon can be loaded, so the null pixmaps below cannot be explained
    // by resources that were never registered.
    QVERIFY(!undefined.isNull());
    for (const char *type : {"JobAssembler", "FileBalancer", "PriorityQueue", "Rename"}) {
        QCOMPARE(ResourcesManager::getElementDefaultsXML(QLatin1String(type)), QString());
        QCOMPARE(ResourcesManager::getElementInjectsXML(QLatin1String(type)), QString());
        // Null and not the undefined icon, because the row does name an image and the fallback is
        // taken only when no name is given.
        QVERIFY(ResourcesManager::getElementPixmap(QLatin1String(type), false).isNull());
    }
}

void tst_ResourcesManager::serverDocumentWins()
{
    // Written straight into the maps, past any folding, so the keys must be lower-case already or
    // the getters would not find them.
    ResourcesManager::m_DynamicXMLs.insert(QStringLiteral("folder"), QStringLiteral("<Object A=\"server\"/>"));
    ResourcesManager::m_DynamicInjects.insert(QStringLiteral("acrobat"), QStringLiteral("<Object Class=\"injected\"/>"));
    // The text comes back exactly as stored, although "Folder" also has a built-in document.
    QCOMPARE(ResourcesManager::getElementDefaultsXML(QStringLiteral("FOLDER")),
             QStringLiteral("<Object A=\"server\"/>"));
    QCOMPARE(ResourcesManager::getElementInjectsXML(QStringLiteral("Acrobat")),
             QStringLiteral("<Object Class=\"injected\"/>"));
    // The two document maps are independent: an injected entry for "acrobat" does not supply
    // defaults for it.
    QCOMPARE(ResourcesManager::getElementDefaultsXML(QStringLiteral("Acrobat")), QString());
    QCOMPARE(ResourcesManager::getElementDefaultsXML(QStringLiteral("Nonesuch")), QString());
}

// Each row gives the path whose image the getter must return, the gray flag included. All expected
// paths are built-in, as the server tables are empty.
void tst_ResourcesManager::icons_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("gray");
    QTest::addColumn<QString>("path");
    const QString flow = QStringLiteral(":/Resources/Flow/");
    QTest::newRow("connection") << "connection" << false << flow + "Basics/img_Connection_Large.png";
    // "Move" and "Filter" have table rows and documents but no icon, so they end at the same image
    // as a name that is not in the table.
    QTest::newRow("move is undefined") << "Move" << false << flow + "Undefined/img_Undefined_Large.png";
    QTest::newRow("filter is undefined") << "filter" << false << flow + "Undefined/img_Undefined_Large.png";
    QTest::newRow("unknown") << "Nonesuch" << false << flow + "Undefined/img_Undefined_Large.png";
    // No server entry means no gray variant, so the request for gray has no effect.
    QTest::newRow("built-in gray is colour") << "Checkpoint" << true
                                             << flow + "Communication/img_Checkpoint_Large.png";
    QTest::newRow("mail checkpoint") << "checkpointviamail" << false
                                     << flow + "Communication/img_CheckpointMail_Large.png";
    QTest::newRow("built-in tool, gray asked") << "Uncompress" << true << flow + "Tools/img_Uncompress_Large.png";
}

void tst_ResourcesManager::icons()
{
    QFETCH(QString, type);
    QFETCH(bool, gray);
    QFETCH(QString, path);
    const QPixmap expected(path);
    // Needed because two null pixmaps would compare as equal and let a wrong path pass.
    QVERIFY2(!expected.isNull(), qPrintable(path));
    QCOMPARE(imageOf(ResourcesManager::getElementPixmap(type, gray)), imageOf(expected));
}

// Takes one kind through available, unavailable and available again while both its icons stay
// stored, so only the availability flag can change the answer.
void tst_ResourcesManager::unavailableServerKindIsGray()
{
    // Red is useful here because its gray form, 87 in each channel, differs clearly from it.
    const QPixmap colour = solid(QColor(255, 0, 0));
    const QString key = QStringLiteral("acrobat");
    ResourcesManager::m_DynamicPixmaps.insert(key, colour);
    ResourcesManager::m_DynamicGrayPixmaps.insert(key, ResourcesManager::pixmapToGrayscale(colour));
    const QImage colourImage = imageOf(colour);
    const QImage grayImage = imageOf(ResourcesManager::m_DynamicGrayPixmaps.value(key));
    // If the two icons were equal, the comparisons that follow could not tell which one was
    // returned.
    QVERIFY(colourImage != grayImage);

    QCOMPARE(imageOf(ResourcesManager::getElementPixmap(QStringLiteral("Acrobat"), false)), colourImage);
    QCOMPARE(imageOf(ResourcesManager::getElementPixmap(QStringLiteral("Acrobat"), true)), grayImage);
    // Spelled differently from the stored key on purpose; the flag still has to reach the kind
    // "acrobat".
    ResourcesManager::addDynamicAvailability(QStringLiteral("ACROBAT"), false);
    // Gray comes back although colour was asked for.
    QCOMPARE(imageOf(ResourcesManager::getElementPixmap(QStringLiteral("Acrobat"), false)), grayImage);
    // Storing true again replaces the earlier false and does not add a second entry.
    ResourcesManager::addDynamicAvailability(QStringLiteral("Acrobat"), true);
    QCOMPARE(imageOf(ResourcesManager::getElementPixmap(QStringLiteral("acrobat"), false)), colourImage);
}

void tst_ResourcesManager::availabilityAndConfiguratorFacts()
{
    QVERIFY(ResourcesManager::getElementAvailability(QStringLiteral("NeverStored")));
    ResourcesManager::addDynamicAvailability(QStringLiteral("Photoshop"), false);
    QVERIFY(!ResourcesManager::getElementAvailability(QStringLiteral("photoshop")));
    // Looks at the raw map to see that the key was folded when stored, not only when read.
    QCOMPARE(ResourcesManager::m_DynamicAvailabilities.keys(), QStringList{QStringLiteral("photoshop")});

    ResourcesManager::m_SettableConfigurators.insert(QStringLiteral("photoshop"), true);
    ResourcesManager::m_ProcessingConfigurators.insert(QStringLiteral("photoshop"), true);
    QVERIFY(ResourcesManager::isSettableConfigurator(QStringLiteral("photoshop")));
    // These two getters compare the id exactly, so a capital letter is enough to miss a stored
    // true and get the default false.
    QVERIFY(!ResourcesManager::isSettableConfigurator(QStringLiteral("Photoshop")));
    QVERIFY(ResourcesManager::isProcessingConfigurator(QStringLiteral("photoshop")));
    QVERIFY(!ResourcesManager::isProcessingConfigurator(QStringLiteral("PHOTOSHOP")));

    ResourcesManager::addUserManagedConfigurator(QStringLiteral("Photoshop"));
    // The repeated call must leave a single entry in the list.
    ResourcesManager::addUserManagedConfigurator(QStringLiteral("Photoshop"));
    QCOMPARE(ResourcesManager::m_UserManagedConfigurators, QStringList{QStringLiteral("Photoshop")});
    QVERIFY(ResourcesManager::isUserManagedConfigurator(QStringLiteral("Photoshop")));
    // User-managed ids keep their case, so the lower-case form is a different id. The path and
    // description lookups further down behave in the same way.
    QVERIFY(!ResourcesManager::isUserManagedConfigurator(QStringLiteral("photoshop")));
    ResourcesManager::m_UserManagedPaths.insert(QStringLiteral("Photoshop"), QStringLiteral("/opt/ps"));
    QCOMPARE(ResourcesManager::getUserManagedPath(QStringLiteral("Photoshop")), QStringLiteral("/opt/ps"));
    QCOMPARE(ResourcesManager::getUserManagedPath(QStringLiteral("photoshop")), QString());
    ResourcesManager::addReqAIConfigurator(QStringLiteral("Acrobat"));
    ResourcesManager::addReqAIConfigurator(QStringLiteral("Acrobat"));
    QCOMPARE(ResourcesManager::m_ReqAIConfigurators, QStringList{QStringLiteral("Acrobat")});

    ResourcesManager::m_ElementDescriptions.insert(QStringLiteral("Acrobat"), QStringLiteral("Drives Acrobat"));
    QCOMPARE(ResourcesManager::getElementDescription(QStringLiteral("Acrobat")), QStringLiteral("Drives Acrobat"));
    QCOMPARE(ResourcesManager::getElementDescription(QStringLiteral("acrobat")), QString());
}

// The pure colours show the weights: 11 * 255 >> 5 = 87, 16 * 255 >> 5 = 127 and 5 * 255 >> 5 =
// 39. They add up to 253 because each is truncated by itself, while white is shifted once from the
// full sum, 8160 >> 5 = 255.
void tst_ResourcesManager::grayConversion_data()
{
    QTest::addColumn<QColor>("in");
    QTest::addColumn<QColor>("out");
    QTest::newRow("red") << QColor(255, 0, 0) << QColor(87, 87, 87);
    QTest::newRow("green") << QColor(0, 255, 0) << QColor(127, 127, 127);
    QTest::newRow("blue") << QColor(0, 0, 255) << QColor(39, 39, 39);
    QTest::newRow("white") << QColor(255, 255, 255) << QColor(255, 255, 255);
    // Alpha 100 must survive, and white must stay white on its way through premultiplied painting.
    QTest::newRow("half transparent") << QColor(255, 255, 255, 100) << QColor(255, 255, 255, 100);
}

void tst_ResourcesManager::grayConversion()
{
    QFETCH(QColor, in);
    QFETCH(QColor, out);
    const QImage gray = imageOf(ResourcesManager::pixmapToGrayscale(solid(in)));
    QCOMPARE(gray.size(), QSize(4, 4));
    // fromRgba() keeps the alpha of the pixel, which fromRgb() would set to opaque; the comparison
    // with `out` covers alpha too.
    QCOMPARE(QColor::fromRgba(gray.pixel(2, 1)), out);
    QCOMPARE(qAlpha(gray.pixel(0, 0)), in.alpha());
}

void tst_ResourcesManager::desaturation()
{
    // Layers checked through the result: an opaque red pixel, d1 = 4 and a
    // fully transparent tint leave gray (alpha 127) under red (alpha 63).
    const QImage result = imageOf(ResourcesManager::desaturatePixmap(
        solid(QColor(255, 0, 0)), 4, QColor(0, 0, 0, 0), 2));
    const QColor pixel = QColor::fromRgba(result.pixel(1, 1));
    // Source-over of red (a = 63) on gray 87 (a = 127): a = 127 + 63 (1 - 127/255) = 158.
    QVERIFY2(qAbs(pixel.alpha() - 158) <= 1, qPrintable(QString::number(pixel.alpha())));
    // Gray alone would make the channels equal, so a higher red shows that the colour layer was
    // painted as well. Green and blue come from the gray layer only and must therefore match.
    QVERIFY(pixel.red() > pixel.green());
    QCOMPARE(pixel.green(), pixel.blue());

    // The tint covers transparent pixels too, its alpha divided by d2.
    const QImage tinted = imageOf(ResourcesManager::desaturatePixmap(
        solid(QColor(0, 0, 0, 0)), 4, QColor(0, 0, 200, 200), 2));
    const QColor tint = QColor::fromRgba(tinted.pixel(3, 3));
    // The source is fully transparent, so both image layers add nothing and the alpha is the
    // tint's own, 200 / 2 = 100.
    QCOMPARE(tint.alpha(), 100);
    // Blue may shift slightly: at alpha 100 the value 200 is stored premultiplied as about 78,
    // which converts back to about 199.
    QVERIFY2(qAbs(tint.blue() - 200) <= 2 && tint.red() == 0 && tint.green() == 0,
             qPrintable(tint.name(QColor::HexArgb)));
    QCOMPARE(tinted.size(), QSize(4, 4));
}

void tst_ResourcesManager::progressOverlay()
{
    const QPixmap mark(QStringLiteral(":/Images/Elements/img_ElementSearching_Small.png"));
    // The positions checked below rest on this size: 32 - 16 = 16 is where the mark begins in both
    // directions.
    QCOMPARE(mark.size(), QSize(16, 16));
    // Starts fully transparent, so a pixel with any alpha afterwards must come from the mark.
    QPixmap icon = solid(QColor(0, 0, 0, 0), 32);
    ResourcesManager::addProgressOverlay(&icon);
    const QImage image = imageOf(icon);
    // Nothing above or left of (16, 16); the mark's own pixels from there.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            if (x < 16 || y < 16)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
        }
    }
    // Compared with a tolerance because the mark has been painted onto another pixmap and is not a
    // plain copy.
    QVERIFY(near(image.copy(16, 16, 16, 16), imageOf(mark)));
    // Makes sure that the mark is visible at all; two empty areas would pass the comparison above.
    QVERIFY(qAlpha(image.pixel(24, 24)) > 0);
    ResourcesManager::addProgressOverlay(nullptr); // no crash, nothing to do
}

// Fixes names to positions at the start, at 4, at 11 and at the end, since a marker is known by
// its index alone. A change in the order of the names would show up here.
void tst_ResourcesManager::flowMarkers()
{
    const QStringList names = ResourcesManager::getFlowMarkerNames();
    QCOMPARE(names.size(), 16);
    QCOMPARE(names.first(), QStringLiteral("Priority 1"));
    QCOMPARE(names.at(4), QStringLiteral("25% complete"));
    QCOMPARE(names.at(11), QStringLiteral("Right arrow"));
    QCOMPARE(names.last(), QStringLiteral("Black flag"));
    QCOMPARE(ResourcesManager::flowMarkerImagePath(0), QStringLiteral(":/Images/Ui/Markers/img_Marker_00.png"));
    QCOMPARE(ResourcesManager::flowMarkerImagePath(15), QStringLiteral(":/Images/Ui/Markers/img_Marker_15.png"));
    // Loads the image behind each number; a missing file would give a null pixmap of size 0 x 0
    // and fail.
    for (int n = 0; n < 16; ++n)
        QCOMPARE(QPixmap(ResourcesManager::flowMarkerImagePath(n)).size(), QSize(16, 16));
}

void tst_ResourcesManager::screenshot()
{
    // A sheet of every built-in icon, its gray form, the markers and a
    // desaturated background, to look at.
    QWidget sheet;
    // The layout belongs to the sheet, which lives on the stack, so the widgets and layouts that
    // end up in it are deleted with it.
    auto *rows = new QVBoxLayout(&sheet);
    // Holds the built-in kinds that have an icon file. The connection variants without an icon and
    // the four kinds served only by the server are left out, and "Nonesuch" stands for the
    // undefined icon.
    const QStringList types = {"Folder", "ProblemFilesFolder", "connection", "SubmitHierarchy",
                               "ArchiveHierarchy", "JobDismantler", "Application", "Compress",
                               "Uncompress", "RecycleBin", "ScriptElement", "FileType",
                               "ExportMetadata", "XSLTTransform", "XMLPickup", "XMPPickup",
                               "JDFPickup", "OpaquePickup", "CheckpointViaMail", "Checkpoint",
                               "FTPReceive", "FTPSend", "MailReceive", "MailSend", "SubmitPoint",
                               "Nonesuch"};
    // Made without a parent; the addLayout() calls further down hand the rows, and the labels in
    // them, over to the sheet.
    auto *colour = new QHBoxLayout;
    auto *gray = new QHBoxLayout;
    for (const QString &type : types) {
        const QPixmap icon = ResourcesManager::getElementPixmap(type, false);
        auto *label = new QLabel;
        label->setPixmap(icon);
        label->setToolTip(type);
        colour->addWidget(label);
        auto *grayLabel = new QLabel;
        // The conversion returns a new pixmap, so the overlay painted on it for "Compress" does
        // not reach the colour label.
        QPixmap searching = ResourcesManager::pixmapToGrayscale(icon);
        if (type == QLatin1String("Compress"))
            ResourcesManager::addProgressOverlay(&searching);
        grayLabel->setPixmap(searching);
        gray->addWidget(grayLabel);
    }
    auto *markers = new QHBoxLayout;
    const QStringList names = ResourcesManager::getFlowMarkerNames();
    for (int n = 0; n < names.size(); ++n) {
        auto *label = new QLabel;
        label->setPixmap(QPixmap(ResourcesManager::flowMarkerImagePath(n)));
        label->setToolTip(names.at(n));
        markers->addWidget(label);
    }
    // Takes up the spare width, which keeps the markers together at the left.
    markers->addStretch();
    auto *background = new QLabel;
    // The icon is enlarged to 96 x 96 first so that the blend of layers can be seen. The tint
    // comes from the current palette, so this part of the picture depends on the platform's style.
    background->setPixmap(ResourcesManager::desaturatePixmap(
        ResourcesManager::getElementPixmap(QStringLiteral("Folder"), false).scaled(96, 96), 4,
        QApplication::palette().color(QPalette::Dark), 2));
    rows->addLayout(colour);
    rows->addLayout(gray);
    rows->addLayout(markers);
    rows->addWidget(background);
    sheet.show();
    // Checks only that a picture was saved; how it looks is left to the person who opens it.
    QVERIFY(!TestSupport::saveScreenshot(&sheet, QStringLiteral("element_icons")).isEmpty());
}

// Supplies a main() that creates the application object first, which QPixmap and the widgets above
// cannot do without.
QTEST_MAIN(tst_ResourcesManager)
#include "tst_resourcesmanager.moc"
