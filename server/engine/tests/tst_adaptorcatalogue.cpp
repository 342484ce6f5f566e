// The catalogue entry of an element adaptor in a process without a GUI
// application, as the server runs when no platform is set up for it.
#include "adaptortestsupport.h"
#include "server/elements/scriptedflowelement.h"
#include "server/elements/tests/scriptpackagesupport.h"
#include <QDomDocument>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace AdaptorTests;

namespace {

// An element whose icon exists as a file; its QIcon would need pixmaps.
class FileIconElement : public TestElement
{
public:
    FileIconElement(const QString &declarationXml, const QString &iconFile)
        : TestElement(declarationXml), m_iconFile(iconFile)
    {
    }
    // Returns the path as given, whether or not a file exists there, which lets the missing file
    // row run through the same class.
    QString getFlowElementIconFile() override { return m_iconFile; }

private:
    QString m_iconFile;
};

} // namespace

// Both tests take the catalogue XML from getUIXml(), decode the base64 text of DefaultIconBody and
// read it back as a PNG, so they check the image a reader of the XML would get.
class tst_AdaptorCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void iconWithoutGuiApplication_data();
    void iconWithoutGuiApplication();
    void scriptPackageIconWithoutGuiApplication();
};

void tst_AdaptorCatalogue::iconWithoutGuiApplication_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("expected");
    // Both sides are halved, so the 4:3 shape is kept; the next row shows that a small icon isn't
    // enlarged.
    QTest::newRow("larger, scaled down") << QSize(64, 48) << QSize(32, 24);
    QTest::newRow("smaller, kept") << QSize(16, 16) << QSize(16, 16);
    // A default QSize is -1 by -1 and so not valid: as size it means that no file is written, as
    // expected that no icon data may come back.
    QTest::newRow("missing file") << QSize() << QSize();
}

void tst_AdaptorCatalogue::iconWithoutGuiApplication()
{
    QFETCH(QSize, size);
    QFETCH(QSize, expected);
    // The precondition of the whole test: with a QGuiApplication the rows could pass without
    // showing anything about a process that lacks one.
    QVERIFY(!qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    QTemporaryDir dir;
    const QString iconFile = dir.filePath(QStringLiteral("icon.png"));
    if (size.isValid()) {
        // QImage works without a GUI application, where QPixmap doesn't.
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(iconFile, "PNG"));
    }
    // Asking the element for its QIcon here would end the process.
    FlowElementAdaptor adaptor(
        new FileIconElement(declaration(QStringLiteral("Concurrent")), iconFile), false);
    QDomDocument document;
    QVERIFY(document.setContent(adaptor.getUIXml()));
    const QDomElement body = document.documentElement().firstChildElement(QStringLiteral("DefaultIconBody"));
    // The element has to be there even when the icon file is missing; only its text is empty then.
    QVERIFY(!body.isNull());
    const QByteArray png = QByteArray::fromBase64(body.text().toLatin1());
    if (!expected.isValid()) {
        QVERIFY(png.isEmpty());
        return;
    }
    // Data that can't be decoded gives a null image of size 0 by 0, which fails the comparison
    // below.
    const QImage icon = QImage::fromData(png, "PNG");
    QCOMPARE(icon.size(), expected);
}

void tst_AdaptorCatalogue::scriptPackageIconWithoutGuiApplication()
{
    // A script package's own icon, not the default icon of the element base.
    QTemporaryDir dir;
    ScriptPackages::Package package;
    package.icon = true;
    package.programs.insert(QStringLiteral("JavaScript"), QStringLiteral("function jobArrived(s, job) {}"));
    const QString path = ScriptPackages::build(dir.path(), QStringLiteral("iconic.sscript"), package);
    QVERIFY(!path.isEmpty());
    ScriptedFlowElement::PackageOpenStatus status = ScriptedFlowElement::PackageOpened;
    QString fullName;
    ScriptedFlowElement *element = ScriptedFlowElement::openPackage(path, dir.path(), status, fullName);
    QVERIFY(element);
    FlowElementAdaptor adaptor(element, true);
    QDomDocument document;
    QVERIFY(document.setContent(adaptor.getUIXml()));
    const QByteArray png = QByteArray::fromBase64(
        document.documentElement().firstChildElement(QStringLiteral("DefaultIconBody")).text().toLatin1());
    const QImage icon = QImage::fromData(png, "PNG");
    QCOMPARE(icon.size(), QSize(24, 24));
    // The size alone could fit another icon, so the colour at the centre is compared too.
    QCOMPARE(QColor(icon.pixel(12, 12)), QColor(10, 120, 200));
}

// Creates a plain QCoreApplication, which the check at the start of iconWithoutGuiApplication()
// relies on.
QTEST_GUILESS_MAIN(tst_AdaptorCatalogue)
#include "tst_adaptorcatalogue.moc"
