#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/environment/logmessage.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

using namespace DVCore;

namespace {

const char kContextLoad[] = "EnvManager::loadCustomization";
const QString kProduct = QStringLiteral("Lomvard");
const QString kMixed = QStringLiteral("Lomvard Mixed");

QString fixture(const QString &name)
{
    return QStringLiteral(TEST_DATA_DIR "/customization/") + name;
}

// A program laid out as an installation: <root>/<program> with the
// "Customization" folder above the program's folder. The argument vector
// names the program by its absolute path unless told otherwise.
class InstallTree
{
public:
    explicit InstallTree(const QString &program = QStringLiteral("bin/lomvard"))
    {
        m_root = QFileInfo(m_dir.path()).canonicalFilePath();
        m_program = m_root + QLatin1Char('/') + program;
        TestSupport::writeFile(m_program, QByteArray());
        setArgv0(m_program);
    }
    InstallTree(const InstallTree &) = delete;
    InstallTree &operator=(const InstallTree &) = delete;

    QString root() const { return m_root; }
    QString program() const { return m_program; }
    QString customizationFolder() const
    {
        return QFileInfo(m_program).absolutePath() + QStringLiteral("/../Customization");
    }
    void setArgv0(const QString &text)
    {
        m_argv0 = QFile::encodeName(text);
        m_argv[0] = m_argv0.constData();
        m_argv[1] = nullptr;
    }
    const char *const *argv() const { return m_argv; }

    // Copies a fixture into the "Customization" folder under `name`.
    void addCustomization(const QString &fixtureName,
                          const QString &name = QStringLiteral("ServiceCustomization.xml")) const
    {
        QDir().mkpath(customizationFolder());
        QFile::copy(fixture(fixtureName), customizationFolder() + QLatin1Char('/') + name);
    }
    void addFile(const QString &relative) const
    {
        TestSupport::writeFile(m_root + QLatin1Char('/') + relative, QByteArray());
    }

    // Initialises the environment for the server with the given fixture
    // ("" for none).
    EnvManager *initialize(const QString &fixtureName) const
    {
        if (!fixtureName.isEmpty())
            addCustomization(fixtureName);
        return EnvManager::initialize(QStringLiteral("ServiceCustomization.xml"), kProduct, kMixed,
                                      argv());
    }

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_program;
    QByteArray m_argv0;
    const char *m_argv[2] = {nullptr, nullptr};
};

int messagesFrom(const TestSupport::LogCapture &capture, const QString &context)
{
    int count = 0;
    for (const LogMessage &message : capture.messages()) {
        if (message.argument == context)
            ++count;
    }
    return count;
}

CFontInfo styleFrom(const QString &key, const QString &xml)
{
    QDomDocument document;
    if (!document.setContent(xml))
        qFatal("bad test XML");
    CFontInfo style(key);
    EnvManager::loadFontInfo(style, document.documentElement());
    return style;
}

} // namespace

class tst_EnvManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void companyNames_data();
    void companyNames();
    void productNames_data();
    void productNames();
    void serviceName_data();
    void serviceName();
    void customValues();
    void placementAndRepetition();
    void badFilesReadNothing_data();
    void badFilesReadNothing();
    void absoluteCustomizationFileName();
    void lomvardFlavour_data();
    void lomvardFlavour();
    void staticGettersWithoutInstance();
    void reinitializeReplaces();
    void staleInstanceAnswersNothing();
    void reinitializeWhileAnotherThreadReads();

    void styleDefaults_data();
    void styleDefaults();
    void styleAttributes_data();
    void styleAttributes();
    void customStyles();
    void openTypeWeight_data();
    void openTypeWeight();
    void colorNamesMatchQt();
    void colorTextsMatchQt_data();
    void colorTextsMatchQt();
    void colorName_data();
    void colorName();

    void absolutePath_data();
    void absolutePath();
    void absolutePathWithoutProgram();
    void customSplash();
    void programFromArgv_data();
    void programFromArgv();
    void programFromPath();
    void programFromProcess();

    void japaneseEnvironment();

private:
    QString m_savedPath;
    QString m_savedCurrent;
};

void tst_EnvManager::initTestCase()
{
    // The test program is not the program the argument vectors name.
    EnvManager::setUseProcessExecutable(false);
    m_savedPath = qEnvironmentVariable("PATH");
    m_savedCurrent = QDir::currentPath();
}

void tst_EnvManager::cleanup()
{
    EnvManager::finalize();
    EnvManager::setUseProcessExecutable(false);
    qputenv("PATH", m_savedPath.toLocal8Bit());
    QDir::setCurrent(m_savedCurrent);
}

// --- names ---------------------------------------------------------------

void tst_EnvManager::companyNames_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("name08");
    QTest::addColumn<QString>("fallbackName");

    const QString corvane = QStringLiteral("Corvane");
    const QString tamsel = QStringLiteral("Tamsel Software");
    QTest::newRow("none, default") << "" << 0 << corvane << corvane << corvane;
    QTest::newRow("none, former") << "" << 1 << tamsel << tamsel << tamsel;
    QTest::newRow("none, former short") << "" << 2 << "Tamsel" << "Tamsel" << "Tamsel";
    QTest::newRow("none, maker") << "" << 3 << corvane << corvane << corvane;
    QTest::newRow("none, custom") << "" << 4 << "" << corvane << tamsel;
    QTest::newRow("none, custom internal") << "" << 5 << "" << corvane << tamsel;
    QTest::newRow("none, unknown") << "" << 9 << corvane << corvane << corvane;
    QTest::newRow("none, negative") << "" << -1 << corvane << corvane << corvane;
    QTest::newRow("full, default") << "full.xml" << 0 << corvane << corvane << corvane;
    QTest::newRow("full, custom") << "full.xml" << 4 << "Acme Print" << "Acme Print"
                                  << "Acme Print";
    QTest::newRow("full, custom internal") << "full.xml" << 5 << "AcmeInternal"
                                           << "AcmeInternal" << "AcmeInternal";
    QTest::newRow("public only, internal completed")
        << "public-names.xml" << 5 << "Acme Print" << "Acme Print" << "Acme Print";
    QTest::newRow("internal only, public completed")
        << "internal-names.xml" << 4 << "AcmeInternal" << "AcmeInternal" << "AcmeInternal";
    QTest::newRow("wrong root reads nothing") << "wrong-root.xml" << 4 << "" << corvane << tamsel;
}

void tst_EnvManager::companyNames()
{
    QFETCH(QString, fixture);
    QFETCH(int, type);
    QFETCH(QString, name);
    QFETCH(QString, name08);
    QFETCH(QString, fallbackName);

    InstallTree tree;
    EnvManager *env = tree.initialize(fixture);
    const auto kind = static_cast<CompanyType>(type);
    QCOMPARE(env->getCompanyName(kind), name);
    QCOMPARE(EnvManager::company08(kind), name08);
    QCOMPARE(EnvManager::company(kind), fallbackName);
}

void tst_EnvManager::productNames_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<int>("kind");
    // product, appName08, appName, designer, appDesigner08Name,
    // appDesignerName, server, appServer08Name, appServerName
    QTest::addColumn<QStringList>("names");

    const QString p = kProduct;
    const QString m = kMixed;
    const QString pd = p + QStringLiteral(" Designer");
    const QString md = m + QStringLiteral(" Designer");
    const QString ps = p + QStringLiteral(" Server");
    const QString ms = m + QStringLiteral(" Server");
    const QStringList plain{p, p, p, pd, pd, pd, ps, ps, ps};
    const QStringList mixed{m, m, m, md, md, md, ms, ms, ms};
    const QStringList uncustomised{"", p, m, "", pd, md, "", ps, ms};

    QTest::newRow("none, 0") << "" << 0 << plain;
    QTest::newRow("none, 1") << "" << 1 << mixed;
    QTest::newRow("none, 2") << "" << 2 << plain;
    QTest::newRow("none, 3") << "" << 3 << uncustomised;
    QTest::newRow("none, 4") << "" << 4 << uncustomised;
    QTest::newRow("none, unknown") << "" << 7 << plain;

    const QStringList press{"PressFlow", "PressFlow", "PressFlow",
                            "PressFlow", "PressFlow", "PressFlow",
                            "PressFlow Service", "PressFlow Service", "PressFlow Service"};
    const QStringList pressInt{"PressFlowInt", "PressFlowInt", "PressFlowInt",
                               "PressFlowInt", "PressFlowInt", "PressFlowInt",
                               "PressFlowInt Service", "PressFlowInt Service",
                               "PressFlowInt Service"};
    const QStringList printhub{"Printhub", "Printhub", "Printhub",
                               "Printhub", "Printhub", "Printhub",
                               "Printhub Service", "Printhub Service", "Printhub Service"};
    QTest::newRow("full, 0") << "full.xml" << 0 << plain;
    QTest::newRow("full, 1") << "full.xml" << 1 << mixed;
    QTest::newRow("full, 3") << "full.xml" << 3 << press;
    QTest::newRow("full, 4") << "full.xml" << 4 << pressInt;
    QTest::newRow("public only, 4 completed") << "public-names.xml" << 4 << press;
    QTest::newRow("internal only, 3 completed") << "internal-names.xml" << 3 << printhub;
    QTest::newRow("internal only, 4") << "internal-names.xml" << 4 << printhub;
}

void tst_EnvManager::productNames()
{
    QFETCH(QString, fixture);
    QFETCH(int, kind);
    QFETCH(QStringList, names);

    InstallTree tree;
    EnvManager *env = tree.initialize(fixture);
    const auto k = static_cast<ProductName>(kind);
    const QStringList actual{env->getProductName(k),     EnvManager::appName08(k),
                             EnvManager::appName(k),     env->getDesignerName(k),
                             EnvManager::appDesigner08Name(k), EnvManager::appDesignerName(k),
                             env->getServerName(k),      EnvManager::appServer08Name(k),
                             EnvManager::appServerName(k)};
    QCOMPARE(actual, names);
}

void tst_EnvManager::serviceName_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("name");
    QTest::newRow("none") << "" << "Corvane Lomvard Service";
    QTest::newRow("full") << "full.xml" << "AcmeInternal PressFlowInt Service";
    QTest::newRow("public only") << "public-names.xml" << "Acme Print PressFlow Service";
    QTest::newRow("internal only") << "internal-names.xml" << "AcmeInternal Printhub Service";
}

void tst_EnvManager::serviceName()
{
    QFETCH(QString, fixture);
    QFETCH(QString, name);
    InstallTree tree;
    tree.initialize(fixture);
    QCOMPARE(EnvManager::getServiceName(), name);
}

void tst_EnvManager::customValues()
{
    InstallTree tree;
    tree.initialize(QStringLiteral("full.xml"));
    QVERIFY(EnvManager::isCustomizedProductName());
    QCOMPARE(EnvManager::appCustomReleaseVN(), QStringLiteral("3"));
    QCOMPARE(EnvManager::appCustomReleaseType(), QStringLiteral("beta"));
    QCOMPARE(EnvManager::appCustomReleaseTypeN(), QStringLiteral("2"));
    QCOMPARE(EnvManager::appCustomUpdateVN(), QStringLiteral("1"));
    // Texts are taken exactly, blanks included.
    QCOMPARE(EnvManager::appCustomCopyright(), QStringLiteral(" Copyright Acme Print "));
    QCOMPARE(EnvManager::appCustomPortNumber(), QStringLiteral("51099"));
    QCOMPARE(EnvManager::appCustomFlowWizard(), QStringLiteral("Customization/Wizard"));
    QCOMPARE(EnvManager::appCustomHelpFile(), QStringLiteral("Customization/Help.pdf"));
    QCOMPARE(EnvManager::appCustomHelpReleaseNotes(), QStringLiteral("Customization/Notes.pdf"));
    QCOMPARE(EnvManager::appCustomHelpLicenseAgreement(),
             QStringLiteral("Customization/License.pdf"));
    QCOMPARE(EnvManager::appCustomHelpKbUrl(), QStringLiteral("https://kb.example.com/"));
    QCOMPARE(EnvManager::appCustomHelpReportProblemUrl(),
             QStringLiteral("https://support.example.com/report"));

    EnvManager::finalize();
    InstallTree plain;
    plain.initialize(QString());
    QVERIFY(!EnvManager::isCustomizedProductName());
    QCOMPARE(EnvManager::appCustomCopyright(), QString());
    QCOMPARE(EnvManager::appCustomPortNumber(), QString());
    QCOMPARE(EnvManager::appCustomSplash(QStringLiteral(":/splash.png")),
             QStringLiteral(":/splash.png"));
}

void tst_EnvManager::placementAndRepetition()
{
    InstallTree tree;
    EnvManager *env = tree.initialize(QStringLiteral("placement.xml"));
    QCOMPARE(env->getCompanyName(CompanyCustom), QString());
    QCOMPARE(env->getProductName(ProductCustom), QStringLiteral("Second"));
    QCOMPARE(EnvManager::appCustomCopyright(), QString());
    QCOMPARE(EnvManager::appCustomPortNumber(), QStringLiteral("51001"));
    QCOMPARE(env->getCustomFont(QStringLiteral("VersionString")).pointSize, 22);
    QCOMPARE(env->getCustomFont(QStringLiteral("VersionString")).family, QStringLiteral("Futura"));
    tree.addFile(QStringLiteral("Customization/nested.png"));
    QCOMPARE(EnvManager::appCustomSplash(QStringLiteral("default.png")),
             QStringLiteral("default.png"));
}

void tst_EnvManager::badFilesReadNothing_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<bool>("logged");
    QTest::newRow("root differs in case") << "wrong-root.xml" << "ServiceCustomization.xml" << true
                                          << true;
    QTest::newRow("not well-formed") << "broken.xml" << "ServiceCustomization.xml" << true << true;
    QTest::newRow("missing file") << "" << "ServiceCustomization.xml" << true << false;
    QTest::newRow("missing folder") << "" << "ServiceCustomization.xml" << false << false;
    QTest::newRow("empty name") << "full.xml" << "" << true << false;
    QTest::newRow("name of a folder") << "" << "." << true << false;
}

void tst_EnvManager::badFilesReadNothing()
{
    QFETCH(QString, fixture);
    QFETCH(QString, fileName);
    QFETCH(bool, withFolder);
    QFETCH(bool, logged);

    InstallTree tree;
    if (!fixture.isEmpty())
        tree.addCustomization(fixture);
    else if (withFolder)
        QDir().mkpath(tree.customizationFolder());
    TestSupport::LogCapture capture;
    EnvManager *env = EnvManager::initialize(fileName, kProduct, kMixed, tree.argv());

    QCOMPARE(env->getProductName(ProductCustom), QString());
    QCOMPARE(EnvManager::appCustomCopyright(), QString());
    QCOMPARE(env->getCustomFont(QStringLiteral("CopyRight")), CFontInfo(QStringLiteral("CopyRight")).font);
    QCOMPARE(messagesFrom(capture, QLatin1String(kContextLoad)), logged ? 1 : 0);
    if (logged) {
        const QStringList debug = capture.operations(SevDebug);
        const QString path = tree.root() + QStringLiteral("/Customization/") + fileName;
        QVERIFY2(debug.size() == 1 && debug.first().contains(path), qPrintable(capture.dump()));
    }
}

void tst_EnvManager::absoluteCustomizationFileName()
{
    InstallTree tree;
    QDir().mkpath(tree.customizationFolder());
    EnvManager *env = EnvManager::initialize(fixture(QStringLiteral("full.xml")), kProduct, kMixed,
                                             tree.argv());
    QCOMPARE(env->getProductName(ProductCustom), QStringLiteral("PressFlow"));

    // Without the "Customization" folder nothing is read, not even an
    // absolute name.
    InstallTree bare;
    env = EnvManager::initialize(fixture(QStringLiteral("full.xml")), kProduct, kMixed, bare.argv());
    QCOMPARE(env->getProductName(ProductCustom), QString());
}

void tst_EnvManager::lomvardFlavour_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("flavour");
    QTest::newRow("server") << "Lomvard" << true;
    QTest::newRow("upper case") << "LOMVARD" << true;
    QTest::newRow("inside") << "MyLomvardEdition" << true;
    QTest::newRow("scripter") << "WendroScripter" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_EnvManager::lomvardFlavour()
{
    QFETCH(QString, product);
    QFETCH(bool, flavour);
    InstallTree tree;
    EnvManager::initialize(QString(), product, QStringLiteral("Lomvard"), tree.argv());
    QCOMPARE(EnvManager::isLomvardFlavour(), flavour);
}

void tst_EnvManager::staticGettersWithoutInstance()
{
    QVERIFY(!EnvManager::instance());
    QCOMPARE(EnvManager::company08(CompanyCustomInternal), QStringLiteral("Corvane"));
    QCOMPARE(EnvManager::appName(ProductCustom), QString());
    QCOMPARE(EnvManager::appCustomSplash(QStringLiteral("a.png")), QStringLiteral("a.png"));
    QVERIFY(!EnvManager::isLomvardFlavour());
}

void tst_EnvManager::staleInstanceAnswersNothing()
{
    InstallTree tree;
    EnvManager *stale = tree.initialize(QStringLiteral("full.xml"));
    QVERIFY(!stale->getCompanyName().isEmpty());
    EnvManager::finalize();
    // Its memory is gone: every entry refuses, nothing of it is read.
    QVERIFY(stale->getCompanyName(CompanyCustom).isEmpty());
    QVERIFY(stale->getCompanyName().isEmpty());
    QVERIFY(stale->getProductName().isEmpty());
    QVERIFY(stale->getDesignerName().isEmpty());
    QVERIFY(stale->getServerName().isEmpty());
    QVERIFY(stale->getAbsolutePath(QStringLiteral("Customization/x")).isEmpty());
    QVERIFY(stale->applicationFilePath().isEmpty());
    QCOMPARE(stale->getCustomFont(QStringLiteral("VersionString")), CFontInfo().font);
    // The static getters answer as without an instance.
    QCOMPARE(EnvManager::appName08(), QString());
    QCOMPARE(EnvManager::company08(), QStringLiteral("Corvane"));
}

void tst_EnvManager::reinitializeWhileAnotherThreadReads()
{
    InstallTree tree;
    tree.initialize(QStringLiteral("full.xml"));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Either the product or, between two instances, nothing.
            const QString name = EnvManager::appName08();
            if (!name.isEmpty() && name != kProduct)
                ++wrong;
            if (EnvManager *env = EnvManager::instance()) {
                const QString company = env->getCompanyName();
                if (!company.isEmpty() && company != QLatin1String("Corvane"))
                    ++wrong;
            }
            ++reads;
        }
    });
    // Until the other thread has called often, finalizes in between.
    for (int round = 0; round < 1000000 && (round < 200 || reads.load() < 200); ++round) {
        tree.initialize(QString());
        if (round % 2)
            EnvManager::finalize();
    }
    stop.store(true);
    reader.join();
    QVERIFY(reads.load() > 0);
    QCOMPARE(wrong.load(), 0);
}

void tst_EnvManager::reinitializeReplaces()
{
    InstallTree tree;
    EnvManager *first = tree.initialize(QStringLiteral("full.xml"));
    QCOMPARE(EnvManager::instance(), first);
    EnvManager *second =
        EnvManager::initialize(QString(), QStringLiteral("WendroScripter"),
                               QStringLiteral("WendroScripter"), tree.argv());
    QCOMPARE(EnvManager::instance(), second);
    QCOMPARE(EnvManager::appName08(ProductCustom), QStringLiteral("WendroScripter"));
    EnvManager::finalize();
    QVERIFY(!EnvManager::instance());
}

// --- styles and colours ---------------------------------------------------

void tst_EnvManager::styleDefaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<int>("weight");
    QTest::newRow("version") << "VersionString" << 12 << 75;
    QTest::newRow("copyright") << "CopyRight" << 10 << 50;
    QTest::newRow("other") << "Title" << 12 << 50;
    QTest::newRow("empty") << "" << 12 << 50;
    QTest::newRow("key in other case") << "copyright" << 12 << 50;
}

void tst_EnvManager::styleDefaults()
{
    QFETCH(QString, key);
    QFETCH(int, pointSize);
    QFETCH(int, weight);
    const CFontInfo style(key);
    QCOMPARE(style.font.family, QStringLiteral("Verdana"));
    QCOMPARE(style.font.pointSize, pointSize);
    QCOMPARE(style.font.weight, weight);
    QCOMPARE(style.font.italic, false);
    QCOMPARE(style.color.name(), QStringLiteral("#000000"));

    CFontInfo copy;
    copy = style;
    QCOMPARE(copy.font, style.font);
    QCOMPARE(copy.color, style.color);
}

void tst_EnvManager::styleAttributes_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("color");

    // Applied to a "CopyRight" style that starts italic: Verdana 10, 50.
    QTest::newRow("none") << "" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("all") << R"(Color="red" FontFamily="Helvetica" FontSize="14" FontWeight="75" IsItalic="true")"
                         << "Helvetica" << 14 << 75 << true << "#ff0000";
    QTest::newRow("size 1") << R"(FontSize="1")" << "Verdana" << 1 << 50 << true << "#000000";
    QTest::newRow("size 99") << R"(FontSize="99")" << "Verdana" << 99 << 50 << true << "#000000";
    QTest::newRow("size 0") << R"(FontSize="0")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("size 100") << R"(FontSize="100")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("size abc") << R"(FontSize="abc")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("size negative") << R"(FontSize="-5")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("size fraction") << R"(FontSize="12.5")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("size empty") << R"(FontSize="")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("size hex") << R"(FontSize="0x10")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("weight 75") << R"(FontWeight="75")" << "Verdana" << 10 << 75 << true << "#000000";
    QTest::newRow("weight 0") << R"(FontWeight="0")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("weight 100") << R"(FontWeight="100")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("italic TRUE") << R"(IsItalic="TRUE")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("italic yes clears") << R"(IsItalic="yes")" << "Verdana" << 10 << 50 << false << "#000000";
    QTest::newRow("italic empty clears") << R"(IsItalic="")" << "Verdana" << 10 << 50 << false << "#000000";
    QTest::newRow("family empty") << R"(FontFamily="")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("family blank kept") << R"(FontFamily=" Gill Sans ")" << " Gill Sans " << 10 << 50 << true << "#000000";
    QTest::newRow("colour name, any case") << R"(Color="DarkBlue")" << "Verdana" << 10 << 50 << true << "#00008b";
    QTest::newRow("colour name with blank") << R"(Color="light blue")" << "Verdana" << 10 << 50 << true << "#add8e6";
    QTest::newRow("colour #rgb") << R"(Color="#0f0")" << "Verdana" << 10 << 50 << true << "#00ff00";
    QTest::newRow("colour #rrggbb") << R"(Color="#1A2b3C")" << "Verdana" << 10 << 50 << true << "#1a2b3c";
    QTest::newRow("colour #aarrggbb") << R"(Color="#80ff0000")" << "Verdana" << 10 << 50 << true << "#80ff0000";
    QTest::newRow("colour invalid name") << R"(Color="reddish")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("colour bad digits") << R"(Color="#12345")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("colour not hex") << R"(Color="#gggggg")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("colour empty") << R"(Color="")" << "Verdana" << 10 << 50 << true << "#000000";
    QTest::newRow("names compared case-sensitively") << R"(fontsize="20" color="red")"
                                                     << "Verdana" << 10 << 50 << true << "#000000";
}

void tst_EnvManager::styleAttributes()
{
    QFETCH(QString, attributes);
    QFETCH(QString, family);
    QFETCH(int, pointSize);
    QFETCH(int, weight);
    QFETCH(bool, italic);
    QFETCH(QString, color);

    QDomDocument document;
    QVERIFY(document.setContent(QStringLiteral("<CopyRight %1/>").arg(attributes)));
    CFontInfo style(QStringLiteral("CopyRight"));
    style.font.italic = true;
    EnvManager::loadFontInfo(style, document.documentElement());
    QCOMPARE(style.font.family, family);
    QCOMPARE(style.font.pointSize, pointSize);
    QCOMPARE(style.font.weight, weight);
    QCOMPARE(style.font.italic, italic);
    QCOMPARE(style.color.name(), color);
}

void tst_EnvManager::customStyles()
{
    InstallTree tree;
    EnvManager *env = tree.initialize(QStringLiteral("full.xml"));
    const CFont version = env->getCustomFont(QStringLiteral("VersionString"));
    QCOMPARE(version.family, QStringLiteral("Helvetica"));
    QCOMPARE(version.pointSize, 14);
    QCOMPARE(version.weight, 63);
    QVERIFY(version.italic);
    QCOMPARE(env->getCustomColor(QStringLiteral("VersionString")).name(), QStringLiteral("#000080"));

    const CFont copyRight = env->getCustomFont(QStringLiteral("CopyRight"));
    QCOMPARE(copyRight.family, QStringLiteral("Verdana"));
    QCOMPARE(copyRight.pointSize, 9);
    QCOMPARE(copyRight.weight, 50);
    QCOMPARE(env->getCustomColor(QStringLiteral("CopyRight")).name(), QStringLiteral("#00ff00"));

    // Any other key: the plain default, whatever the file says.
    QCOMPARE(env->getCustomFont(QStringLiteral("Other")), CFont());
    QCOMPARE(env->getCustomColor(QStringLiteral("Other")), CColor::fromString(QStringLiteral("black")));
    QCOMPARE(styleFrom(QStringLiteral("x"), QStringLiteral("<x FontSize=\"5\"/>")).font.pointSize, 5);
}

void tst_EnvManager::openTypeWeight_data()
{
    QTest::addColumn<int>("weight");
    QTest::addColumn<int>("openType");
    QTest::newRow("thin") << 1 << 100;
    QTest::newRow("light") << 25 << 300;
    QTest::newRow("normal") << 50 << 400;
    QTest::newRow("near normal") << 53 << 400;
    QTest::newRow("demibold") << 63 << 600;
    QTest::newRow("bold") << 75 << 700;
    QTest::newRow("black") << 99 << 900;
}

void tst_EnvManager::openTypeWeight()
{
    QFETCH(int, weight);
    QFETCH(int, openType);
    CFont font;
    font.weight = weight;
    QCOMPARE(font.openTypeWeight(), openType);
}

void tst_EnvManager::colorNamesMatchQt()
{
    // Every name Qt's parser knows reads the same here, in any letter case.
    const QStringList names = QColor::colorNames();
    QVERIFY(names.size() > 140);
    for (const QString &name : names) {
        const QColor expected(name);
        for (const QString &text : {name, name.toUpper()}) {
            const CColor color = CColor::fromString(text);
            QVERIFY2(color.isValid(), qPrintable(text));
            QCOMPARE(color.rgba(), quint32(expected.rgba()));
        }
    }
}

void tst_EnvManager::colorTextsMatchQt_data()
{
    QTest::addColumn<QString>("text");
    const char *const texts[] = {
        "#abc", "#ABC", "#aabbcc", "#80aabbcc", "#00000000", "#123456789", "#fedcba987",
        "#123412341234", "#ffff00008080", "#fff0", "#12345", "#1234567", "#", "", "#ggg",
        "#12345g", "red", "Red", "RED", "Dark Blue", "\tred", "red ", " red", "transparent",
        "notacolour", "rgb(1,2,3)", "#ffffff ", " #ffffff", "bl\xc3\xa5",
    };
    for (const char *text : texts)
        QTest::newRow(text) << QString::fromUtf8(text);
}

void tst_EnvManager::colorTextsMatchQt()
{
    QFETCH(QString, text);
    QColor expected;
    expected.setNamedColor(text);
    const CColor color = CColor::fromString(text);
    QCOMPARE(color.isValid(), expected.isValid());
    QCOMPARE(CColor::isValidColorName(text), expected.isValid());
    if (expected.isValid())
        QCOMPARE(color.rgba(), quint32(expected.rgba()));
}

void tst_EnvManager::colorName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("opaque") << "#0A0b0C" << "#0a0b0c";
    QTest::newRow("alpha") << "#7f010203" << "#7f010203";
    QTest::newRow("transparent") << "transparent" << "#00000000";
    QTest::newRow("invalid") << "nothing" << "";
}

void tst_EnvManager::colorName()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    const CColor color = CColor::fromString(text);
    QCOMPARE(color.name(), name);
    if (color.isValid())
        QCOMPARE(QColor(color.name()).rgba(), QColor::fromRgba(color.rgba()).rgba());
}

// --- paths ---------------------------------------------------------------

void tst_EnvManager::absolutePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // "@" stands for the bundle's Contents folder

    QTest::newRow("customisation file") << "Customization/UICustomization.xml"
                                        << "@/Customization/UICustomization.xml";
    QTest::newRow("folder itself") << "Customization" << "@/Customization";
    QTest::newRow("starts with the word") << "CustomizationExtra/a.png"
                                          << "@/CustomizationExtra/a.png";
    QTest::newRow("absolute") << "/opt/Customization/a.png" << "/opt/Customization/a.png";
    QTest::newRow("other relative") << "Images/Customization/a.png"
                                    << "Images/Customization/a.png";
    QTest::newRow("other letter case") << "customization/a.png" << "customization/a.png";
    QTest::newRow("empty") << "" << "";
}

void tst_EnvManager::absolutePath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);

    InstallTree tree(QStringLiteral("Lomvard.app/Contents/MacOS/Lomvard"));
    EnvManager *env = EnvManager::initialize(QString(), kProduct, kMixed, tree.argv());
    expected.replace(QLatin1Char('@'), tree.root() + QStringLiteral("/Lomvard.app/Contents"));
    QCOMPARE(env->getAbsolutePath(path), expected);
}

void tst_EnvManager::absolutePathWithoutProgram()
{
    // An unknown program resolves against the folder above the current one.
    QTemporaryDir dir;
    const QString canonical = QFileInfo(dir.path()).canonicalFilePath();
    QDir().mkpath(canonical + QStringLiteral("/work"));
    QVERIFY(QDir::setCurrent(canonical + QStringLiteral("/work")));
    EnvManager *env = EnvManager::initialize(QString(), kProduct, kMixed, nullptr);
    QCOMPARE(env->applicationFilePath(), QString());
    QCOMPARE(env->getAbsolutePath(QStringLiteral("Customization/a.png")),
             canonical + QStringLiteral("/Customization/a.png"));
}

void tst_EnvManager::customSplash()
{
    InstallTree tree;
    tree.initialize(QStringLiteral("full.xml"));
    // Configured but missing: the given path.
    QCOMPARE(EnvManager::appCustomSplash(QStringLiteral(":/images/splash.png")),
             QStringLiteral(":/images/splash.png"));
    tree.addFile(QStringLiteral("Customization/splash.png"));
    QCOMPARE(EnvManager::appCustomSplash(QStringLiteral(":/images/splash.png")),
             tree.root() + QStringLiteral("/Customization/splash.png"));
}

void tst_EnvManager::programFromArgv_data()
{
    QTest::addColumn<QString>("argv0"); // "@" stands for the tree's root
    QTest::addColumn<QString>("current"); // relative to the root
    QTest::addColumn<bool>("found");
    QTest::newRow("absolute") << "@/bin/lomvard" << "" << true;
    QTest::newRow("absolute, not clean") << "@/bin/../bin//lomvard" << "" << true;
    QTest::newRow("relative with folder") << "bin/lomvard" << "" << true;
    QTest::newRow("dot relative") << "./lomvard" << "bin" << true;
    QTest::newRow("parent relative") << "../bin/lomvard" << "bin" << true;
    QTest::newRow("through a link") << "@/link/lomvard" << "" << true;
    QTest::newRow("absolute missing") << "@/bin/missing" << "" << false;
    QTest::newRow("relative missing") << "bin/missing" << "" << false;
    QTest::newRow("empty") << "" << "" << false;
}

void tst_EnvManager::programFromArgv()
{
    QFETCH(QString, argv0);
    QFETCH(QString, current);
    QFETCH(bool, found);

    InstallTree tree;
    QVERIFY(QFile::link(tree.root() + QStringLiteral("/bin"), tree.root() + QStringLiteral("/link")));
    QVERIFY(QDir::setCurrent(tree.root() + QLatin1Char('/') + current));
    tree.setArgv0(QString(argv0).replace(QLatin1Char('@'), tree.root()));
    EnvManager *env = EnvManager::initialize(QString(), kProduct, kMixed, tree.argv());
    QCOMPARE(env->applicationFilePath(), found ? tree.program() : QString());
}

void tst_EnvManager::programFromPath()
{
    InstallTree tree;
    // A folder of the program's name earlier on PATH is skipped, as are
    // empty entries; a relative entry counts from the current folder.
    QDir().mkpath(tree.root() + QStringLiteral("/decoy/lomvard"));
    QDir().mkpath(tree.root() + QStringLiteral("/empty"));
    QVERIFY(QDir::setCurrent(tree.root()));
    tree.setArgv0(QStringLiteral("lomvard"));

    qputenv("PATH", QFile::encodeName(QStringLiteral("::%1/empty:decoy::bin:%1/other")
                                          .arg(tree.root())));
    EnvManager *env = EnvManager::initialize(QString(), kProduct, kMixed, tree.argv());
    QCOMPARE(env->applicationFilePath(), tree.program());

    qputenv("PATH", QFile::encodeName(tree.root() + QStringLiteral("/empty")));
    QCOMPARE(env->applicationFilePath(), QString());
    qputenv("PATH", QByteArray());
    QCOMPARE(env->applicationFilePath(), QString());

    // The program's customisation is found through PATH as well.
    qputenv("PATH", QFile::encodeName(tree.root() + QStringLiteral("/bin")));
    tree.addCustomization(QStringLiteral("full.xml"), QStringLiteral("UICustomization.xml"));
    env = EnvManager::initialize(QStringLiteral("UICustomization.xml"), kProduct, kMixed,
                                 tree.argv());
    QCOMPARE(env->getProductName(ProductCustom), QStringLiteral("PressFlow"));
}

void tst_EnvManager::programFromProcess()
{
    InstallTree tree;
    EnvManager::setUseProcessExecutable(true);
    EnvManager *env = EnvManager::initialize(QString(), kProduct, kMixed, tree.argv());
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QCOMPARE(AppPaths::executablePath(), self);
    // The kernel's record wins over the argument vector.
    QCOMPARE(env->applicationFilePath(), self);
}

// --- Japanese environment -------------------------------------------------

void tst_EnvManager::japaneseEnvironment()
{
    QVERIFY(!EncodeEnvironment::runningInJapaneseEnvironment());
    EncodeEnvironment::setRunningInJapaneseEnvironment(true);
    bool seen = false;
    QThread *reader = QThread::create(
        [&seen] { seen = EncodeEnvironment::runningInJapaneseEnvironment(); });
    reader->start();
    QVERIFY(reader->wait());
    delete reader;
    QVERIFY(seen);
    EncodeEnvironment::setRunningInJapaneseEnvironment(false);
    QVERIFY(!EncodeEnvironment::runningInJapaneseEnvironment());
}

QTEST_GUILESS_MAIN(tst_EnvManager)
#include "tst_envmanager.moc"
