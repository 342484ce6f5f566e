// The Help menu of the real designer, offscreen, against the real server
// program of this build: F1 and the menu's documents open the documents
// the build ships, as a user finds them after building.
#include "designerscenario.h"
#include "core/environment/langsupport.h"
#include "designer/workspace/workspacewindow.h"
#include "guilib/system/system.h"
#include "tests/support/screenshots.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTextBrowser>

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designerhelp", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;
// Where the build puts the English documents: the language packs folder
// beside the programs' folder.
const QString kDocs = QStringLiteral(LOMVARD_BUILD_DIR "/Wendro Language Packs/en/Docs");

QString plain(QString text)
{
    return text.remove(QLatin1Char('&'));
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class tst_DesignerHelp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void documents_data();
    void documents();

private:
    // Opens the Help menu by a click on its title and clicks `entry` in it.
    bool clickHelpEntry(const QString &entry);

    DesignerScenario m_scenario;
    QStringList m_opened; // what the designer handed to the default application
};

void tst_DesignerHelp::initTestCase()
{
    // The language of the designer as its program sets it up at the start,
    // from the designer's own program folder of this build.
    Tamsel::LangSupport::setProgramFolder(QStringLiteral(LOMVARD_DESIGNER_FOLDER));
    Tamsel::LangSupport::initialize(QStringLiteral("Wendro"), QStringLiteral("English"),
                                    {QStringLiteral("Designer*.qm"), QStringLiteral("GuiCommon*.qm"),
                                     QStringLiteral("Common*.qm")});
    const QString error = m_scenario.start(kServer, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_scenario.finishStartUp();
    m_scenario.clearNoted();
}

void tst_DesignerHelp::cleanupTestCase()
{
    const QString stopped = m_scenario.stop();
    Tamsel::LangSupport::reset();
    Tamsel::LangSupport::setProgramFolder(QString());
    QVERIFY2(stopped.isEmpty(), qPrintable(stopped));
}

void tst_DesignerHelp::init()
{
    m_opened.clear();
    m_scenario.clearNoted();
    // No browser is started by the test: the designer's request is noted.
    Tamsel::System::setOpener([this](const QString &target, bool isUrl) {
        m_opened.append(isUrl ? QStringLiteral("url:") + target : target);
        return true;
    });
}

void tst_DesignerHelp::cleanup()
{
    Tamsel::System::setOpener({});
}

bool tst_DesignerHelp::clickHelpEntry(const QString &entry)
{
    QMenuBar *bar = m_scenario.window()->menuBar();
    QAction *help = nullptr;
    for (QAction *title : bar->actions()) {
        if (plain(title->text()) == QLatin1String("Help"))
            help = title;
    }
    if (!help || !help->menu())
        return false;
    QMenu *menu = help->menu();
    // The test answers the menu itself, each time it opens.
    m_scenario.pushResponder([menu](QWidget *modal) { return modal == menu; });
    const auto pop = qScopeGuard([this] { m_scenario.popResponder(); });
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(help).center());
    if (!QTest::qWaitFor([menu] { return QApplication::activePopupWidget() == menu; }, kTimeout))
        return false;
    QAction *chosen = nullptr;
    for (QAction *action : menu->actions()) {
        if (plain(action->text()) == entry && action->isEnabled())
            chosen = action;
    }
    if (!chosen) {
        menu->close();
        return false;
    }
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(chosen).center());
    return QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, kTimeout);
}

void tst_DesignerHelp::documents_data()
{
    QTest::addColumn<QString>("entry");     // empty: the F1 key
    QTest::addColumn<QString>("document");  // below the documents folder
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("mentions");

    const QStringList guide{"Elements", "Canvas", "Flows", "Properties", "Folders", "Files",
                            "Messages", "Statistics", "Progress", "Dashboard", "Users",
                            "A first flow", "Flow states and marks", "Problem jobs", "Retry",
                            "The preferences", "Mail security", "Error handling", "Unreachable folders"};
    QTest::newRow("F1") << QString() << "index.html" << "Lomvard designer help" << guide;
    QTest::newRow("Wendro help") << "Wendro help" << "index.html" << "Lomvard designer help" << guide;
    QTest::newRow("Release notes") << "Release notes" << "installation/releasenotes.html"
                                   << "Lomvard " LOMVARD_VERSION_TEXT " release notes"
                                   << QStringList{"What this version contains", "Known limitations"};
    QTest::newRow("License agreement") << "License agreement" << "installation/licenseagreement.html"
                                       << "Lomvard license agreement"
                                       << QStringList{"proprietary", "Corvane"};
}

void tst_DesignerHelp::documents()
{
    QFETCH(QString, entry);
    QFETCH(QString, document);
    QFETCH(QString, title);
    QFETCH(QStringList, mentions);

    Omvika::WorkspaceWindow *window = m_scenario.window();
    if (entry.isEmpty()) {
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_F1);
    } else {
        QVERIFY2(clickHelpEntry(entry), qPrintable(entry));
    }
    // The document is handed to the default application, and no box says
    // that it is missing.
    QVERIFY(QTest::qWaitFor([this] { return !m_opened.isEmpty() || !m_scenario.noted().isEmpty(); }, kTimeout));
    QVERIFY2(m_scenario.noted().isEmpty(), qPrintable(m_scenario.noted().join(QLatin1Char('\n'))));
    const QString expected = QFileInfo(kDocs + QLatin1Char('/') + document).canonicalFilePath();
    QVERIFY2(!expected.isEmpty(), qPrintable(kDocs + QLatin1Char('/') + document + " is not in the build"));
    QCOMPARE(m_opened, QStringList{expected});

    // What the user reads there.
    const QString text = readText(expected);
    QVERIFY(text.contains(QStringLiteral("<title>%1</title>").arg(title)));
    for (const QString &mention : mentions)
        QVERIFY2(text.contains(mention), qPrintable(mention));
    // Every picture, style sheet and page it refers to is there too.
    static const QRegularExpression reference(QStringLiteral(R"((?:src|href)="([^"#:]+)[^"]*")"));
    for (auto match = reference.globalMatch(text); match.hasNext();) {
        const QString target = match.next().captured(1);
        QVERIFY2(QFileInfo::exists(QFileInfo(expected).absolutePath() + QLatin1Char('/') + target),
                 qPrintable(document + " refers to the missing " + target));
    }
    QTextBrowser reader;
    reader.resize(reader.fontMetrics().averageCharWidth() * 90, reader.fontMetrics().height() * 45);
    reader.setSource(QUrl::fromLocalFile(expected));
    reader.show();
    QVERIFY(QTest::qWaitForWindowExposed(&reader));
    const QString shot = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    TestSupport::saveScreenshot(&reader, shot);
    // The sections of the guide as they read further down.
    for (const char *anchor : {"states", "problems", "preferences"}) {
        if (!text.contains(QStringLiteral("id=\"%1\"").arg(QLatin1String(anchor))))
            continue;
        reader.scrollToAnchor(QLatin1String(anchor));
        TestSupport::saveScreenshot(&reader, shot + QLatin1Char('-') + QLatin1String(anchor));
    }
}

QTEST_MAIN(tst_DesignerHelp)
#include "tst_designerhelp.moc"
