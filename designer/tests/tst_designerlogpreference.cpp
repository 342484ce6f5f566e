// The preferences dialog of the real designer over a real connection to
// the server program of this build, started with and without "-csv": the
// preference "Log to text file" shows what the server does. With "-csv" the
// server writes its text log whatever the preference says, and the dialog
// shows it on and greyed with the reason, while saving the preferences
// keeps the operator's own choice stored and the text log written. Without
// it the preference is the operator's to change, and the server follows it.
#include "designerscenario.h"
#include "designer/preferences/userpreferencesdialog.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "guilib/property/iproperty.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "tests/support/screenshots.h"
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace Omvika;

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designerlogpreference", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;
const QString kTextLogKey = QStringLiteral("Logging/LogToTextFile");
const QString kDebugKey = QStringLiteral("Logging/LogDebugMessages");

// The first file named `name` below `root`; empty when there is none.
QString findFile(const QString &root, const QString &name)
{
    QDirIterator it(root, {name}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// The stored value and attributes of the preference `key` in the server's
// settings file.
QDomElement storedPreference(const QString &settingsFile, const QString &key)
{
    QFile file(settingsFile);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return {};
    const QDomNodeList prefs = document.elementsByTagName(QStringLiteral("UserPreference"));
    for (int i = 0; i < prefs.count(); ++i) {
        if (prefs.at(i).toElement().attribute(QStringLiteral("QSettingsKey")) == key)
            return prefs.at(i).toElement();
    }
    return {};
}

// What the dialog showed of a preference.
struct Shown
{
    QString text;        // the value column as drawn
    bool enabled = false;
    bool editable = false;
    bool editorOpened = false; // a click on the value opened an editor
};

} // namespace

class tst_DesignerLogPreference : public QObject
{
    Q_OBJECT

private slots:
    void textLogPreferenceShowsTheServer();

private:
    // Opens the preferences as the operator does (Edit > Preferences),
    // shows the group "Logging", reads what "Log to text file" shows and
    // clicks it; then, when `turnOn` names a preference, sets it to "Yes"
    // with the keyboard in its list and clicks Ok, else Cancel.
    Shown openPreferences(DesignerScenario &scenario, const QString &shot, const QString &turnOn);
};

Shown tst_DesignerLogPreference::openPreferences(DesignerScenario &scenario, const QString &shot,
                                                 const QString &turnOn)
{
    Shown shown;
    bool seen = false;
    scenario.pushResponder([&](QWidget *modal) {
        auto *dialog = qobject_cast<UserPreferencesDialog *>(modal);
        if (!dialog)
            return false;
        seen = true;
        QTreeWidget *groups = dialog->groupsTree();
        const QList<QTreeWidgetItem *> logging =
            groups->findItems(QStringLiteral("Logging"), Qt::MatchExactly);
        if (logging.size() != 1) {
            static_cast<QDialog *>(dialog)->reject();
            return true;
        }
        QTest::mouseClick(groups->viewport(), Qt::LeftButton, Qt::NoModifier,
                          groups->visualItemRect(logging.first()).center());
        GuiLib::PropertiesExplorer *pane = dialog->propertiesPane();
        const QModelIndex name = DesignerScenario::shownPropertyRow(pane, QStringLiteral("Log to text file"));
        const QModelIndex value = name.siblingAtColumn(1);
        if (!name.isValid()) {
            static_cast<QDialog *>(dialog)->reject();
            return true;
        }
        shown.text = value.data(Qt::DisplayRole).toString();
        shown.enabled = value.flags().testFlag(Qt::ItemIsEnabled);
        shown.editable = value.flags().testFlag(Qt::ItemIsEditable);
        // The operator clicks the value: an editor opens only where it may
        // be changed.
        pane->scrollTo(value);
        QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier,
                          pane->visualRect(value).center());
        QTest::qWait(50);
        shown.editorOpened = pane->indexWidget(value) != nullptr;
        TestSupport::saveScreenshot(dialog, shot);

        const QModelIndex target = turnOn.isEmpty() ? QModelIndex() : DesignerScenario::shownPropertyRow(pane, turnOn).siblingAtColumn(1);
        if (target.isValid()) {
            QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier,
                              pane->visualRect(target).center());
            QComboBox *list = nullptr;
            QTest::qWaitFor([&] {
                QWidget *editor = pane->indexWidget(target);
                list = editor ? editor->findChild<QComboBox *>() : nullptr;
                return list != nullptr;
            }, 5000);
            if (list) {
                // "Yes" is the first of the list.
                list->setFocus();
                QTest::keyClick(list, Qt::Key_Home);
            }
            TestSupport::saveScreenshot(dialog, shot + QStringLiteral("-changed"));
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
        } else {
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")),
                              Qt::LeftButton);
        }
        return true;
    });
    scenario.core()->actions()->m_pPreferences->trigger();
    scenario.popResponder();
    if (!seen)
        QTest::qFail("The preferences dialog did not open", __FILE__, __LINE__);
    return shown;
}

// One designer over two runs of the server: first started with -csv,
// then, stopped behind the designer's back, started again without it. In
// each run the operator opens the preferences, reads "Log to text file",
// sets a preference to "Yes" and saves, and opens them once more.
void tst_DesignerLogPreference::textLogPreferenceShowsTheServer()
{
    struct Run
    {
        QStringList options;   // the server's start options
        QString turnOn;        // the preference the operator sets to Yes
        QString turnOnKey;     // its settings key
        QString firstShown;    // "Log to text file" at the first opening
        bool locked;           // greyed, no editor
        QString laterShown;    // at the opening after the save
        QString storedTextLog; // its stored value after the save
    };
    const QString forced = QStringLiteral("Yes (on: the server was started with -csv)");
    const QList<Run> runs = {
        {{QStringLiteral("-csv")}, QStringLiteral("Log debug messages"), kDebugKey, forced, true, forced,
         QStringLiteral("No")},
        {{}, QStringLiteral("Log to text file"), kTextLogKey, QStringLiteral("No"), false,
         QStringLiteral("Yes"), QStringLiteral("Yes")},
    };

    DesignerScenario scenario;
    scenario.server().setOptions(runs.first().options);
    const QString error = scenario.start(kServer, kArguments);
    const auto stopAtEnd = qScopeGuard([&scenario] { scenario.stop(); });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString settings = findFile(scenario.dataRoot(), QStringLiteral("settingsNew.xml"));
    QVERIFY2(!settings.isEmpty(), qPrintable(scenario.dataRoot()));
    QString textLog = findFile(scenario.dataRoot(), QStringLiteral("ServerLog.txt"));
    // The server writes its text log from the start when started with -csv.
    QVERIFY(!textLog.isEmpty());
    QByteArray textLogOfTheLastRun;
    qint64 sizeAfterSave = 0;

    for (int i = 0; i < runs.size(); ++i) {
        const Run &run = runs.at(i);
        const QString shot = QStringLiteral("run%1").arg(i + 1);
        if (i > 0) {
            // The server stops behind the designer's back and comes back
            // with other options; the designer follows it.
            QProcess stop;
            stop.setProcessEnvironment(scenario.server().environment());
            stop.start(kServer, {QStringLiteral("-t")});
            QVERIFY(stop.waitForFinished(kTimeout));
            QVERIFY(scenario.server().waitForExit(kTimeout));
            // Saving the preferences did not end the forced text log: the
            // server's stop is written there.
            QFile log(textLog);
            QVERIFY(log.open(QIODevice::ReadOnly));
            textLogOfTheLastRun = log.readAll();
            QVERIFY2(textLogOfTheLastRun.size() > sizeAfterSave, qPrintable(textLog));
            WorkspaceActions *actions = scenario.core()->actions();
            QTRY_VERIFY_WITH_TIMEOUT(!actions->m_pCreateNew->isEnabled(), kTimeout);
            scenario.server().setOptions(run.options);
            const QString restarted = scenario.server().restart();
            QVERIFY2(restarted.isEmpty(), qPrintable(restarted));
            QTRY_VERIFY_WITH_TIMEOUT(actions->m_pCreateNew->isEnabled(), kTimeout);
        }
        const Shown first = openPreferences(scenario, shot + QStringLiteral("-preferences"), run.turnOn);
        QCOMPARE(first.text, run.firstShown);
        QCOMPARE(first.enabled, !run.locked);
        QCOMPARE(first.editable, !run.locked);
        QCOMPARE(first.editorOpened, !run.locked);

        // Saved: the operator's change is stored; the text log preference
        // holds the operator's value (never the forced one) and no trace of
        // the start option.
        QTRY_COMPARE_WITH_TIMEOUT(storedPreference(settings, run.turnOnKey).text(), QStringLiteral("Yes"),
                                  kTimeout);
        const QDomElement stored = storedPreference(settings, kTextLogKey);
        QCOMPARE(stored.text(), run.storedTextLog);
        QVERIFY(!stored.hasAttribute(QStringLiteral("ForcedBy")));

        // The next opening shows the same.
        const Shown later = openPreferences(scenario, shot + QStringLiteral("-preferences-again"), QString());
        QCOMPARE(later.text, run.laterShown);
        QCOMPARE(later.editable, !run.locked);
        sizeAfterSave = QFileInfo(textLog).size();
    }
    QVERIFY2(scenario.noted().isEmpty(), qPrintable(scenario.noted().join(QLatin1Char('\n'))));

    // The second run writes a text log of its own once the operator turned
    // the preference on: its stop is logged there.
    QCOMPARE(scenario.stop(), QString());
    textLog = findFile(scenario.dataRoot(), QStringLiteral("ServerLog.txt"));
    QVERIFY(!textLog.isEmpty());
    QFile log(textLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray lastRun = log.readAll();
    QVERIFY(!lastRun.isEmpty());
    QVERIFY(lastRun != textLogOfTheLastRun);
}

QTEST_MAIN(tst_DesignerLogPreference)
#include "tst_designerlogpreference.moc"
