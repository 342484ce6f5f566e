/*
 * Checks that each log pane keeps its own wrap choice from one run to the next and that the
 * workspace's actions sit in the right place in the menu. init() makes a new folder, log database
 * and pair of actions, which makePanes() hands to three panes. A restart is played by letting one
 * set of panes go out of scope and building another: finalise() writes the choices and setId()
 * reads them back, so the settings are the only link between the two sets.
 */
#include "designer/messagepane/messagepane.h"
#include "guilib/logview/logtableview.h"
#include "guilib/logview/tests/logdbwriter.h"
#include "guilib/shell/configurationmanager.h"
#include "tests/support/screenshots.h"
#include "tests/support/temproot.h"
#include <QAction>
#include <QMenu>
#include <QTest>
#include <memory>

using Omvika::ConfigurationManager;
using Omvika::MessagePane;

class tst_MessagePane : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void keyNamesThePane_data();
    void keyNamesThePane();
    void startsUnwrappedWithoutSetting();
    void wrapChoiceKeptPerPane();
    void choicesNotStoredWithoutFinalise();
    void menuShowsWorkspaceActions();

private:
    // Three panes with ids 1, 2 and 3, as the workspace builds them.
    QList<std::shared_ptr<MessagePane>> makePanes();
    // Holds the database file, so cleanup() resets it last.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    QString m_database;
    QAction *m_export = nullptr;
    QAction *m_clear = nullptr;
};

void tst_MessagePane::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    QVERIFY(m_root->isValid());
    m_database = m_root->filePath(QStringLiteral("ServerLogs.db3"));
    QVERIFY(LogDbWriter(m_database).create());
    // The test object is the parent, but cleanup() deletes both actions so that they do not pile
    // up from test to test.
    m_export = new QAction(QStringLiteral("&Export log messages..."), this);
    m_clear = new QAction(QStringLiteral("&Clear log messages"), this);
}

void tst_MessagePane::cleanup()
{
    delete m_export;
    delete m_clear;
    m_root.reset();
}

QList<std::shared_ptr<MessagePane>> tst_MessagePane::makePanes()
{
    QList<std::shared_ptr<MessagePane>> panes;
    for (int id = 1; id <= 3; ++id) {
        // QList needs elements that can be copied, which rules out unique_ptr.
        auto pane = std::make_shared<MessagePane>(m_database, m_export, m_clear);
        // Reads the stored wrap choice, so a pane made after an earlier finalise() comes up as it
        // was left.
        pane->setId(id);
        panes.append(pane);
    }
    return panes;
}

void tst_MessagePane::keyNamesThePane_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("key");
    QTest::newRow("1") << 1 << "MessagePane1/WrapText";
    QTest::newRow("2") << 2 << "MessagePane2/WrapText";
    QTest::newRow("12") << 12 << "MessagePane12/WrapText";
}

void tst_MessagePane::keyNamesThePane()
{
    QFETCH(int, id);
    QFETCH(QString, key);
    QCOMPARE(MessagePane::wrapTextKey(id), key);
}

void tst_MessagePane::startsUnwrappedWithoutSetting()
{
    const auto panes = makePanes();
    for (const auto &pane : panes)
        QVERIFY(!pane->tableView()->wrapTextAction()->isChecked());
    // Before setId the pane is pane 1.
    MessagePane fresh(m_database, m_export, m_clear);
    QCOMPARE(fresh.id(), 1);
}

void tst_MessagePane::wrapChoiceKeptPerPane()
{
    {
        const auto panes = makePanes();
        // List positions start at 0 and ids at 1, so panes.at(1) is pane 2 and its choice belongs
        // under "MessagePane2/WrapText". trigger() flips the checked state as a click would.
        panes.at(1)->tableView()->wrapTextAction()->trigger();
        QVERIFY(panes.at(1)->tableView()->wordWrap());
        panes.at(1)->resize(500, 200);
        TestSupport::saveScreenshot(panes.at(1).get(), QStringLiteral("messagepane-wrapped"));
        // The two untouched panes are finalised as well and store an explicit false, which is why
        // keys 1 and 3 must exist below.
        for (const auto &pane : panes)
            pane->finalise();
    }
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("MessagePane2/WrapText")).toBool(), true);
    const QVariant one = ConfigurationManager::getValue(QStringLiteral("MessagePane1/WrapText"));
    const QVariant three = ConfigurationManager::getValue(QStringLiteral("MessagePane3/WrapText"));
    // An invalid QVariant converts to false too, so validity is checked first to tell a stored
    // false from a missing key.
    QVERIFY(one.isValid() && three.isValid());
    QCOMPARE(one.toBool(), false);
    QCOMPARE(three.toBool(), false);

    // The next start.
    const auto panes = makePanes();
    QCOMPARE(panes.at(0)->tableView()->wrapTextAction()->isChecked(), false);
    QCOMPARE(panes.at(1)->tableView()->wrapTextAction()->isChecked(), true);
    QCOMPARE(panes.at(1)->tableView()->wordWrap(), true);
    QCOMPARE(panes.at(2)->tableView()->wrapTextAction()->isChecked(), false);

    // Unchecking and closing again stores false.
    panes.at(1)->tableView()->wrapTextAction()->trigger();
    panes.at(1)->finalise();
    QCOMPARE(ConfigurationManager::getValue(QStringLiteral("MessagePane2/WrapText")).toBool(), false);
}

void tst_MessagePane::choicesNotStoredWithoutFinalise()
{
    {
        const auto panes = makePanes();
        panes.at(1)->tableView()->wrapTextAction()->trigger();
    }
    // The panes were destroyed without finalise(), and destruction alone must write nothing.
    QVERIFY(!ConfigurationManager::getValue(QStringLiteral("MessagePane2/WrapText")).isValid());
    const auto panes = makePanes();
    QVERIFY(!panes.at(1)->tableView()->wrapTextAction()->isChecked());
}

void tst_MessagePane::menuShowsWorkspaceActions()
{
    MessagePane pane(m_database, m_export, m_clear);
    pane.setId(3);
    pane.resize(500, 200);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    // The pane's own area, no message row under the mouse.
    QMenu *menu = pane.tableView()->prepareMenu(GuiLib::LogTableView::PaneMenu);
    const QList<QAction *> actions = menu->actions();
    const int exportAt = actions.indexOf(m_export);
    const int clearAt = actions.indexOf(m_clear);
    const int wrapAt = actions.indexOf(pane.tableView()->wrapTextAction());
    const int resetAt =
        actions.indexOf(pane.tableView()->ownAction(GuiLib::LogTableView::ResetColumnOrderingAction));
    // indexOf() gives -1 for an action that is not in the menu. With the reset action known to be
    // present, the comparisons that follow prove the presence of the other three as well as the
    // order: reset, export, clear directly after it, then wrap.
    QVERIFY(resetAt >= 0);
    QVERIFY(exportAt > resetAt);
    QCOMPARE(clearAt, exportAt + 1);
    QVERIFY(wrapAt > clearAt);
    QVERIFY(m_export->isEnabled());
    QVERIFY(m_clear->isEnabled());
    TestSupport::saveScreenshot(&pane, QStringLiteral("messagepane"));
}

QTEST_MAIN(tst_MessagePane)
#include "tst_messagepane.moc"
