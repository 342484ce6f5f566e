/*
 * Checks what an element or plugin answers when it overrides almost nothing, how a declaration is
 * read, who frees an implementation, and how the registered manager comes and goes. The small
 * classes in the anonymous namespace leave nearly everything to their bases, so the values read
 * back are the bases' own. Some of them report creation or destruction through int pointers owned
 * by the test, which lets a test count deaths after the object is gone. Those ints must outlive
 * the objects, so they are declared ahead of them.
 */
#include "scriptapi/plugin/environmentmanager.h"
#include "scriptapi/plugin/flowelementinterface.h"
#include "scriptapi/plugin/itellanplugin.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QPluginLoader>
#include <QTemporaryDir>
#include <QTest>

namespace {

// An element that overrides nothing but where its declaration lives.
class PlainElement : public FlowElementBase
{
public:
    // An empty path selects the base class's own declaration name, so this class cannot stand for
    // an element whose declaration name is empty.
    explicit PlainElement(const QString &declaration = QString()) : m_declaration(declaration) {}
    QString getDeclarationName() override
    {
        return m_declaration.isEmpty() ? FlowElementBase::getDeclarationName() : m_declaration;
    }

private:
    QString m_declaration;
};

class PersistentElement : public FlowElementPersistent
{
};

// Counts the implementations it made and the ones that went.
class CountingElement : public FlowElementBase
{
public:
    explicit CountingElement(int *deaths) : m_deaths(deaths) {}
    ~CountingElement() override { ++*m_deaths; }

private:
    int *m_deaths;
};

// QObject has to be the first base for moc, and Q_INTERFACES is what lets qobject_cast find the
// plugin interface from a plain QObject pointer.
class OnePlugin : public QObject, public TellanPluginBase
{
    Q_OBJECT
    Q_INTERFACES(ITellanPlugin)
public:
    OnePlugin(int *made, int *deaths) : m_made(made), m_deaths(deaths) {}

protected:
    // The base calls this hook when the list of implementations is asked for; m_made shows how
    // often that happens.
    FlowElementInterface *createFlowElementImplementation() override
    {
        ++*m_made;
        return new CountingElement(m_deaths);
    }

private:
    int *m_made;
    int *m_deaths;
};

class TestManager : public EnvironmentManager
{
public:
    // Construction alone registers the manager, so a plain new is enough to change what instance()
    // returns.
    explicit TestManager(int *deaths) : m_deaths(deaths) { registerInstance(this); }
    ~TestManager() override { ++*m_deaths; }

private:
    int *m_deaths;
};

} // namespace

class tst_FlowElementPlugin : public QObject
{
    Q_OBJECT
private slots:
    void interfaceId();
    void baseDefaults();
    void persistentDefaults();
    void missingDeclarationIsEmptyAndAsserted();
    void declarationFromFile();
    void unreadableDeclarationIsNullAndAsserted();
    void pluginBaseOffersExactlyOneImplementation();
    void loadsThroughQtPluginLoader();
    void environmentManagerFinalizeClearsInstance();
};

void tst_FlowElementPlugin::interfaceId()
{
    QCOMPARE(QByteArray(qobject_interface_iid<ITellanPlugin *>()),
             QByteArray("com.tamsel.ITellanPlugin/1.0"));
    int made = 0;
    int deaths = 0;
    OnePlugin plugin(&made, &deaths);
    // Going through QObject makes the cast a run-time lookup by interface id; from OnePlugin
    // itself it would not need that lookup.
    QObject *object = &plugin;
    QVERIFY(qobject_cast<ITellanPlugin *>(object));
}

void tst_FlowElementPlugin::baseDefaults()
{
    PlainElement element;
    FlowElementInterface *api = &element;
    // No name counts as present in the base, not even those whose default methods are called
    // below. The empty name is tried as an edge case.
    for (const char *name : {"getLibraryForProperty", "isPropertyValid",
                             "getLibraryForConnectionProperty", "isConnectionPropertyValid",
                             "jobArrived", ""})
        QVERIFY(!api->isEntryPointPresent(QString::fromLatin1(name)));
    // The object arguments are null from here on, so the defaults have to answer without touching
    // them.
    QVERIFY(api->getLibraryForProperty(nullptr, "Tag").isEmpty());
    QVERIFY(api->getLibraryForConnectionProperty(nullptr, nullptr, "Tag").isEmpty());
    // The default accepts any value it is given here, the empty one included; the loaded plugin
    // further down rejects an empty value for the same tag.
    QVERIFY(api->isPropertyValid(nullptr, "Tag", "anything"));
    QVERIFY(api->isPropertyValid(nullptr, "Tag", ""));
    QVERIFY(api->isConnectionPropertyValid(nullptr, nullptr, "Tag", "anything"));
    QCOMPARE(api->findApplicationPath(nullptr, true), QString());
    QVERIFY(api->initializeProcessing(nullptr));
    QVERIFY(!api->isMultipleAllowed());
    // These calls return nothing to compare; the check is that they come back with null arguments.
    api->jobArrived(nullptr, nullptr);
    api->timerFired(nullptr);
    api->abort(nullptr);
    api->finalizeProcessing(nullptr);
    api->cleanupAfterAbort(nullptr);
    QCOMPARE(element.getFlowElementIconFile(), QString(":/images/elementColorIcon.png"));
    QCOMPARE(element.getDeclarationName(), QString(":/xml/elementDeclaration.xml"));
    QVERIFY(!dynamic_cast<FlowElementPersistent *>(api));
}

void tst_FlowElementPlugin::persistentDefaults()
{
    PersistentElement element;
    FlowElementInterface *api = &element;
    QVERIFY(dynamic_cast<FlowElementPersistent *>(api));
    QVERIFY(api->initializeProcessing(nullptr));
    api->finalizeProcessing(nullptr);
    api->cleanupAfterAbort(nullptr);
    QVERIFY(!api->isEntryPointPresent("isPropertyValid"));
}

void tst_FlowElementPlugin::missingDeclarationIsEmptyAndAsserted()
{
    // The capture has to exist before the declaration is read, or the message would be logged
    // unseen.
    TestSupport::LogCapture capture;
    PlainElement element;
    const QString declaration = element.getFlowElementDeclaration();
    QVERIFY(declaration.isEmpty());
    // Empty but not null marks a missing file, while a file that exists but cannot be opened gives
    // a null string. isEmpty() alone cannot tell the two apart.
    QVERIFY(!declaration.isNull());
    QVERIFY(capture.contains(DVCore::SevAssert, "Resource file does not exists",
                             "IDravonPlugin::getPluginXml"));
}

void tst_FlowElementPlugin::declarationFromFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("declaration.xml");
    // The two accented letters take two bytes each in UTF-8, so reading the file as Latin-1 would
    // yield four characters for them and fail the comparison. A hex escape runs on while hex
    // digits follow; here the letters l and m end it.
    const QByteArray text = "<ScriptDeclaration><Name>\xc3\x89l\xc3\xa9ment</Name></ScriptDeclaration>";
    QVERIFY(TestSupport::writeFile(path, text));
    PlainElement element(path);
    QCOMPARE(element.getFlowElementDeclaration(), QString::fromUtf8(text));
}

void tst_FlowElementPlugin::unreadableDeclarationIsNullAndAsserted()
{
    // A folder exists but does not open as a file.
    QTemporaryDir dir;
    TestSupport::LogCapture capture;
    PlainElement element(dir.path());
    QVERIFY(element.getFlowElementDeclaration().isNull());
    QVERIFY(capture.contains(DVCore::SevAssert,
                             "Xml file with flow element description couldn't be opened",
                             "FlowElementBase::getFlowElementDeclaration"));
}

void tst_FlowElementPlugin::pluginBaseOffersExactlyOneImplementation()
{
    int made = 0;
    int deaths = 0;
    {
        OnePlugin plugin(&made, &deaths);
        const QList<FlowElementInterface *> first = plugin.getFlowElementImplementations();
        QCOMPARE(first.size(), 1);
        QVERIFY(first.first());
        const QList<FlowElementInterface *> again = plugin.getFlowElementImplementations();
        // The lists hold pointers, so equality means the second call returned the same object and
        // not a new one like it.
        QCOMPARE(again, first);
        QCOMPARE(made, 1);
        QCOMPARE(deaths, 0);
    }
    // Leaving the block destroyed the plugin, which frees its implementation: two calls for the
    // list, one object made, one death.
    QCOMPARE(deaths, 1);
}

void tst_FlowElementPlugin::loadsThroughQtPluginLoader()
{
    QPluginLoader loader(QStringLiteral(TEST_PLUGIN_TELLAN));
    // instance() loads the library and creates its root object; on failure it is null and
    // errorString() holds the reason.
    QObject *instance = loader.instance();
    QVERIFY2(instance, qPrintable(loader.errorString()));
    QCOMPARE(loader.metaData().value("IID").toString(), QString("com.tamsel.ITellanPlugin/1.0"));
    auto *plugin = qobject_cast<ITellanPlugin *>(instance);
    QVERIFY(plugin);
    const QList<FlowElementInterface *> elements = plugin->getFlowElementImplementations();
    QCOMPARE(elements.size(), 1);
    FlowElementInterface *element = elements.first();
    QVERIFY(element->getFlowElementDeclaration().contains(QString::fromUtf8("StandIn~\xc3\x89l\xc3\xa9ment")));
    QVERIFY(element->isEntryPointPresent("isPropertyValid"));
    QVERIFY(!element->isEntryPointPresent("getLibraryForProperty"));
    QVERIFY(!element->isPropertyValid(nullptr, "Tag", ""));
    // Unloading destroys the root object and unmaps its code, so the plugin and element pointers
    // above must not be used afterwards.
    QVERIFY(loader.unload());
}

void tst_FlowElementPlugin::environmentManagerFinalizeClearsInstance()
{
    int deaths = 0;
    // This test needs a process without a registered manager, and the last check leaves it that
    // way.
    QVERIFY(!EnvironmentManager::instance());
    EnvironmentManager::finalize(); // nothing to do
    auto *first = new TestManager(&deaths);
    QCOMPARE(EnvironmentManager::instance(), first);
    // Registering does not delete the manager it replaces, so the test still owns first. Deleting
    // first gives one death and finalize() on second gives the other.
    auto *second = new TestManager(&deaths); // replaces the earlier one
    QCOMPARE(EnvironmentManager::instance(), second);
    delete first; // not registered: the pointer stays
    QCOMPARE(EnvironmentManager::instance(), second);
    EnvironmentManager::finalize();
    QCOMPARE(deaths, 2);
    QVERIFY(!EnvironmentManager::instance());
    EnvironmentManager::finalize(); // a second finalize does not delete again
    QCOMPARE(deaths, 2);

    // An instance deleted directly does not leave the pointer dangling.
    auto *third = new TestManager(&deaths);
    delete third;
    QVERIFY(!EnvironmentManager::instance());
}

// The .moc include that follows is needed because classes with Q_OBJECT are defined in this source
// file.
QTEST_MAIN(tst_FlowElementPlugin)
#include "tst_flowelementplugin.moc"
