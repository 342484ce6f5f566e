/*
 * Exercises the manifest in memory, through a save and reload, and from hand-written files, and
 * checks what its getters give back. Slots that need files build them in a QTemporaryDir, which is
 * removed when the function ends. Qt Test feeds the rows of a _data slot one at a time to the slot
 * of the same name without the suffix, so each row starts from fresh locals. The slots share no
 * state and can run alone or in any order.
 */
#include "core/environment/logmessage.h"
#include "core/flow/manifest.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using DVCore::Manifest;
using DVCore::PropertySet;

class tst_ExportManifest : public QObject
{
    Q_OBJECT

private slots:
    void propertySetConstructors();
    void fields();
    void exportWritesInOrder();
    void propertySets();
    void unreadableFiles_data();
    void unreadableFiles();
    void internalPaths_data();
    void internalPaths();
};

void tst_ExportManifest::propertySetConstructors()
{
    const PropertySet empty;
    QVERIFY(empty.location.isEmpty() && empty.type.isEmpty() && empty.plugin.isEmpty() && empty.path.isEmpty());
    // A path alone also serves as the location and gives the type "file" with no plugin. In the
    // four-argument form the location comes second; the arguments are all strings, so swapping two
    // would still compile.
    const PropertySet file("/data/a.kfp");
    QCOMPARE(file.location, QString("/data/a.kfp"));
    QCOMPARE(file.path, QString("/data/a.kfp"));
    QCOMPARE(file.type, QString("file"));
    QCOMPARE(file.plugin, QString());
    const PropertySet full("/p", "Property Sets/1/p", "plugin", "Acrobat");
    QCOMPARE(full.path, QString("/p"));
    QCOMPARE(full.location, QString("Property Sets/1/p"));
    QCOMPARE(full.type, QString("plugin"));
    QCOMPARE(full.plugin, QString("Acrobat"));
}

void tst_ExportManifest::fields()
{
    Manifest manifest;
    manifest.setField("ProductInfo", "a");
    // The second call must replace the text of the existing element. Adding another would make the
    // count 2.
    manifest.setField("ProductInfo", "b");
    QCOMPARE(manifest.getDocument().elementsByTagName("ProductInfo").count(), 1);
    QCOMPARE(manifest.getField("ProductInfo"), QString("b"));
    QCOMPARE(manifest.getField("Missing"), QString());
    manifest.setOperatingSystemName();
    QCOMPARE(manifest.getField("OperatingSystem"), QString("Mac OS X"));
}

void tst_ExportManifest::exportWritesInOrder()
{
    QTemporaryDir dir;
    Manifest manifest;
    manifest.setField("ProductInfo", "Lomvard Version 8");
    manifest.setField("ExportFormatVersion", "1.0");
    manifest.setField("FlowFile", "flow.xml");
    manifest.setOperatingSystemName();
    manifest.addPropertySet(PropertySet("/data/a.kfp"), "Property Sets/1/a.kfp");
    // Setting a field again after later elements exist must leave it in third place, which the
    // order check below confirms.
    manifest.setField("FlowFile", "flow.xml");
    const QString path = dir.filePath("manifest.xml");
    QVERIFY(manifest.save(path));

    const Manifest read(path);
    QCOMPARE(read.getField("FlowFile"), QString("flow.xml"));
    QStringList order;
    const QDomElement root = read.getDocument().documentElement();
    QCOMPARE(root.tagName(), QString("Manifest"));
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        order.append(e.tagName());
    QCOMPARE(order, QStringList({"ProductInfo", "ExportFormatVersion", "FlowFile", "OperatingSystem", "PropertySets"}));
    const QDomElement set = root.firstChildElement("PropertySets").firstChildElement("PropertySet");
    QCOMPARE(set.attribute("Path"), QString("/data/a.kfp"));
    QCOMPARE(set.attribute("InternalPath"), QString("Property Sets/1/a.kfp"));
    QCOMPARE(set.attribute("PropertyType"), QString("file"));
    // attribute() returns an empty string for an empty and for an absent attribute alike, so
    // hasAttribute() is needed to show that Plugin is written even when the set has none.
    QVERIFY(set.hasAttribute("Plugin"));
}

void tst_ExportManifest::propertySets()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("manifest.xml");
    // The third entry lacks InternalPath and the fourth lacks Path, so both are dropped. The fifth
    // repeats the Path of the first.
    QVERIFY(TestSupport::writeFile(
        path, "<Manifest><PropertySets>"
              "<PropertySet Path=\"/a\" InternalPath=\"Property Sets/1/a\" PropertyType=\"plugin\" Plugin=\"X\"/>"
              "<PropertySet Path=\"/b\" InternalPath=\"Property Sets/2/b\"/>"
              "<PropertySet Path=\"/c\" PropertyType=\"file\"/>"
              "<PropertySet InternalPath=\"Property Sets/4/d\"/>"
              "<PropertySet Path=\"/a\" InternalPath=\"Property Sets/5/a\" PropertyType=\"\"/>"
              "</PropertySets></Manifest>"));
    const QMap<QString, PropertySet> sets = Manifest(path).getPropertySets();
    // QMap sorts its keys, so this list does not depend on the order in the file.
    QCOMPARE(sets.keys(), QStringList({"/a", "/b"}));
    // The later "/a" replaces the earlier one as a whole: the type is "file", from its empty
    // PropertyType, not "plugin" from the first entry.
    QCOMPARE(sets.value("/a").location, QString("Property Sets/5/a"));
    QCOMPARE(sets.value("/a").type, QString("file"));
    QCOMPARE(sets.value("/b").type, QString("file"));
    QCOMPARE(sets.value("/b").path, QString("/b"));
    QVERIFY(Manifest().getPropertySets().isEmpty());
}

void tst_ExportManifest::unreadableFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    // Empty content means that no file is written at all.
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not xml") << QByteArray("<Manifest><FlowFile>flow.xml");
}

void tst_ExportManifest::unreadableFiles()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("manifest.xml");
    if (!content.isEmpty())
        QVERIFY(TestSupport::writeFile(path, content));
    Manifest manifest(path);
    QCOMPARE(manifest.getField("FlowFile"), QString());
    QVERIFY(manifest.getPropertySets().isEmpty());
    // After a failed load, setting a field has no visible effect, unlike on a default-constructed
    // manifest.
    manifest.setField("FlowFile", "x");
    QCOMPARE(manifest.getField("FlowFile"), QString());
}

void tst_ExportManifest::internalPaths_data()
{
    QTest::addColumn<QString>("internalPath");
    QTest::addColumn<bool>("inside");
    QTest::newRow("export form") << "Property Sets/1/a.kfp" << true;
    QTest::newRow("parent") << "../a.kfp" << false;
    // The first ".." returns to the package folder and the second leaves it, so looking at the
    // start of the path is not enough.
    QTest::newRow("nested parent") << "Property Sets/../../a.kfp" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
    // The text of this path looks harmless; following the link shows that it ends outside.
    QTest::newRow("link out") << "Property Sets/2/link" << false;
}

void tst_ExportManifest::internalPaths()
{
    QFETCH(QString, internalPath);
    QFETCH(bool, inside);
    QTemporaryDir dir;
    const QString package = dir.filePath("package");
    QDir().mkpath(package + "/Property Sets/1");
    QDir().mkpath(package + "/Property Sets/2");
    QVERIFY(TestSupport::writeFile(dir.filePath("secret"), QByteArray()));
    QVERIFY(QFile::link(dir.filePath("secret"), package + "/Property Sets/2/link"));

    TestSupport::LogCapture log;
    const QString resolved = Manifest::internalFilePath(package, internalPath);
    if (inside) {
        // a.kfp is never created, so an inside path is accepted without the file existing. The
        // result is the plain join of both parts.
        QCOMPARE(resolved, package + "/" + internalPath);
        QCOMPARE(log.count(), 0);
    } else {
        QCOMPARE(resolved, QString());
        QVERIFY(log.contains(DVCore::SevAssert, "Property set path leaves the package: " + internalPath,
                             "Manifest::internalFilePath"));
    }
}

QTEST_GUILESS_MAIN(tst_ExportManifest)
#include "tst_exportmanifest.moc"
