/*
 * Builds the list of testable entry points from an XML resource, each as a combo box row with a
 * matching action, and keeps those actions enabled or greyed to suit the program being edited. An
 * editor change marks an update as pending and restarts a timer; its tick compares the declared
 * functions and the fixture with each entry, then sets the invoke action for the current row.
 * loadItemsLayout has to run first, as it makes the rows and connects the signals. The dialog at
 * the end asks for a test's parameter and keeps the last choice in the settings.
 */
#include "scripter/test/entrypointscombo.h"
#include "scripter/editors/languageeditors.h"
#include "scripter/fixture/fixture.h"
#include "scripter/shell/scripteractions.h"
#include "scripter/shell/scripterconfiguration.h"
#include "scripter/shell/scripterresources.h"
#include "scripter/shell/scripterwindow.h"
#include <QAction>
#include <QDomDocument>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace Scripter {

namespace {

const char *const kUnchecked = ":/Images/Ui_scripter/img_Unchecked.png";

// Compares the action's full text, so a Name with a '&' mnemonic inside one of these two words
// would not match.
bool needsConnection(const QString &actionText)
{
    return actionText == QLatin1String("isConnectionPropertyValid")
        || actionText == QLatin1String("getLibraryForConnectionProperty");
}

// A greyed entry says why in its tool tip and status tip (the Test menu
// shows tool tips); an available one shows its own tool tip again.
void explain(EntryPointItem *item, const QString &reason)
{
    // The row's own tool tip is not changed here, so it serves as the stored original when the
    // reason is empty.
    item->action()->setToolTip(reason.isEmpty() ? item->toolTip() : reason);
    item->action()->setStatusTip(reason);
}

} // namespace

// --- EntryPointItem --------------------------------------------------------------------------

EntryPointItem::EntryPointItem(const QDomElement &element, QObject *receiver, ScripterWindow *window)
{
    const QString icon = element.attribute(QStringLiteral("Icon"));
    const QString name = element.attribute(QStringLiteral("Name"));
    const QString toolTip = element.attribute(QStringLiteral("ToolTip"));
    m_pAction = new QAction(QIcon(icon), name, window);
    setIcon(QIcon(icon));
    // The action keeps the '&' as its menu mnemonic while the row drops it: "&script expression"
    // shows as "script expression" in the box. Later code compares the action's text, '&'
    // included.
    setText(QString(name).remove(QLatin1Char('&')));
    setToolTip(toolTip);
    setEditable(false);
    bool ok = false;
    const uint number = element.attribute(QStringLiteral("ScriptTest")).toUInt(&ok, 10);
    m_pAction->setData(number);
    m_pAction->setToolTip(toolTip);
    // An entry whose number does not read gets no slot, no function name and no job dependence.
    // updateAvailability then finds no function for it and greys it.
    if (ok) {
        m_test = ScriptTest(number);
        // The receiver is known here as a plain QObject, so the slot is looked up by name at run
        // time; renaming testInvokeEntryPointClick in the receiver would not fail the build but
        // would break every entry's action.
        QObject::connect(m_pAction, SIGNAL(triggered()), receiver, SLOT(testInvokeEntryPointClick()));
        m_funcName = element.attribute(QStringLiteral("FuncName"));
        // The attribute is read with exactly this spelling, and just "Yes" counts; "yes" or a
        // missing attribute leaves the entry independent of a job.
        m_jobDependent = element.attribute(QStringLiteral("JobDependend")) == QLatin1String("Yes");
    }
}

// --- EntryPointsCombo ------------------------------------------------------------------------

EntryPointsCombo::EntryPointsCombo(ScripterWindow *window)
    : QComboBox(window), m_pWindow(window), m_pModel(new QStandardItemModel(this)),
      m_pTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("EntryPointCombo"));
    setModel(m_pModel);
    setFrame(false);
    setIconSize(QSize(20, 20));
    QPalette colours = palette();
    const QColor button = colours.color(QPalette::Button);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        colours.setColor(group, QPalette::Base, button);
    setPalette(colours);
    // The timer is not started here: the first setUpdateItemEnabled does that.
    m_pTimer->setInterval(1000);
}

EntryPointsCombo::~EntryPointsCombo()
{
    m_pTimer->stop();
}

void EntryPointsCombo::setUpdateInterval(int milliseconds)
{
    m_pTimer->setInterval(milliseconds);
}

void EntryPointsCombo::loadItemsLayout(QMenu *menu, QObject *receiver)
{
    // The layout file lies in the resources, so they are initialised before it is opened. If it
    // can't be opened or parsed, or has another root element, the box stays empty and unconnected.
    ScripterResources::initialize();
    QFile file(QStringLiteral(":/Resources/Property/xml_EntryPoints.xml"));
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file, true))
        return;
    const QDomElement root = document.documentElement();
    if (root.tagName() != QLatin1String("EntryPoints"))
        return;
    for (QDomElement group = root.firstChildElement(QStringLiteral("Group")); !group.isNull();
         group = group.nextSiblingElement(QStringLiteral("Group"))) {
        for (QDomElement entry = group.firstChildElement(QStringLiteral("EntryPoint")); !entry.isNull();
             entry = entry.nextSiblingElement(QStringLiteral("EntryPoint"))) {
            // The model takes ownership of the row; the action belongs to the window and may also
            // sit in the menu. A second call of this method would append the rows again and double
            // the connections below.
            auto *item = new EntryPointItem(entry, receiver, m_pWindow);
            m_pModel->appendRow(item);
            if (menu)
                menu->addAction(item->action());
        }
        if (menu)
            menu->addSeparator();
    }
    setMaxVisibleItems(qMax(1, m_pModel->rowCount()));
    // Connected after the rows are in, because a combo box selects its first row as soon as one is
    // added, and that change should not reach currentItemChanged during loading.
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &EntryPointsCombo::currentItemChanged);
    connect(m_pTimer, &QTimer::timeout, this, qOverload<>(&EntryPointsCombo::updateAvailability));
}

int EntryPointsCombo::entryCount() const
{
    return m_pModel->rowCount();
}

EntryPointItem *EntryPointsCombo::entryAt(int row) const
{
    // currentIndex() is -1 without a selection, which gives null here. The cast relies on
    // loadItemsLayout being the one place that adds rows, all of them EntryPointItem.
    return row >= 0 && row < m_pModel->rowCount() ? static_cast<EntryPointItem *>(m_pModel->item(row)) : nullptr;
}

ScriptTest EntryPointsCombo::getCurTest() const
{
    const EntryPointItem *item = entryAt(currentIndex());
    return item ? ScriptTest(item->action()->data().toInt()) : TestNone;
}

QAction *EntryPointsCombo::invokeAction() const
{
    return m_pWindow && m_pWindow->actions() ? m_pWindow->actions()->invokeAction() : nullptr;
}

bool EntryPointsCombo::fixtureGives(const EntryPointItem *item) const
{
    Fixture *fixture = m_pWindow ? m_pWindow->fixture() : nullptr;
    if (!fixture)
        return false;
    // The fixture is asked with 2 for the two connection entry points and with 1 for the others,
    // which need a job.
    return fixture->hasSelectedItem(needsConnection(item->action()->text()) ? 2 : 1);
}

void EntryPointsCombo::updateAvailability(bool force)
{
    // The timer keeps repeating after an update, so a tick with nothing pending has to end here
    // cheaply. A forced call passes in any case.
    if (!m_updatePending && !force)
        return;
    if (!m_pWindow)
        return;
    const QString language = m_pWindow->getCurrentScriptLanguage();
    if (language == QLatin1String("VBScript")) {
        for (int row = 0; row < entryCount(); ++row) {
            entryAt(row)->action()->setEnabled(false);
            explain(entryAt(row), tr("VBScript programs can not be tested here"));
        }
        if (QAction *invoke = invokeAction())
            invoke->setEnabled(false);
        return;
    }
    QStringList functions;
    // For any other language the list stays empty, so all entries except the script expression are
    // shown as not declared.
    if (language == QLatin1String("JavaScript"))
        functions = m_pWindow->javaScriptEditor()->getFunctionsList();
    else if (language == QLatin1String("AppleScript"))
        functions = m_pWindow->appleScriptEditor()->getFunctionsList();
    for (int row = 0; row < entryCount(); ++row) {
        EntryPointItem *item = entryAt(row);
        // Case is ignored: a program declaring "jobarrived" offers jobArrived. The script
        // expression has no function to look for and is recognised by its action's text, with the
        // '&'.
        const bool declared = functions.contains(item->functionName(), Qt::CaseInsensitive)
            || item->action()->text() == QLatin1String("&script expression");
        if (!declared) {
            // Only the row's icon is replaced. The action keeps the entry's own icon, from which
            // the row gets it back once the function is declared.
            item->setIcon(QIcon(QString::fromLatin1(kUnchecked)));
            item->action()->setEnabled(false);
            explain(item, tr("The program in front has no function %1").arg(item->functionName()));
            continue;
        }
        item->setIcon(item->action()->icon());
        const bool available = !item->jobDependent() || fixtureGives(item);
        item->action()->setEnabled(available);
        explain(item, available ? QString() : missingFixtureItem(item));
    }
    // The current index has not changed, so no signal will refresh the invoke action. This call
    // must follow the loop, since it reads the enabled state just set.
    currentItemChanged(currentIndex());
    m_updatePending = false;
}

void EntryPointsCombo::currentItemChanged(int index)
{
    QAction *invoke = invokeAction();
    if (!invoke || !m_pWindow)
        return;
    if (m_pWindow->getCurrentScriptLanguage() == QLatin1String("VBScript")) {
        invoke->setEnabled(false);
        return;
    }
    const EntryPointItem *item = entryAt(index);
    if (!item)
        return;
    // Taken once, before the line below can overwrite it with a reason; otherwise the original
    // text could not be restored when the entry becomes available again.
    if (m_invokeToolTip.isEmpty())
        m_invokeToolTip = invoke->toolTip();
    const bool on = item->action()->isEnabled();
    // The action's state may date from an earlier pass, so the fixture is asked again for a
    // job-dependent entry. An action that is off keeps invoke off whatever the fixture holds.
    const bool enabled = item->jobDependent() ? on && fixtureGives(item) : on;
    invoke->setEnabled(enabled);
    invoke->setToolTip(enabled ? m_invokeToolTip : item->action()->toolTip());
}

bool EntryPointsCombo::fixturePaneHidden() const
{
    // The pane's view action: it changes before the pane does (and it is
    // also told while the window goes).
    return m_fixturePaneAction && !m_fixturePaneAction->isChecked();
}

QString EntryPointsCombo::missingFixtureItem(const EntryPointItem *item) const
{
    QString reason = needsConnection(item->action()->text())
        ? tr("Needs an outgoing connection: add one in the Fixture pane and select it")
        : tr("Needs a test job: add a file or folder in the Fixture pane and select it");
    if (fixturePaneHidden())
        reason += tr(" (the pane is hidden: View menu, Fixture pane)");
    return reason;
}

void EntryPointsCombo::setUpdateItemEnabled()
{
    // Each change starts the delay anew, so a burst leads to one update: with 1000 ms and changes
    // at 0, 400 and 900 ms, the update comes at about 1900 ms.
    m_updatePending = true;
    m_pTimer->stop();
    m_pTimer->start();
}

void EntryPointsCombo::setEnabledActions(bool enable)
{
    // Enabling does not simply switch everything on: a forced pass decides afresh for each entry.
    if (enable) {
        m_updatePending = true;
        updateAvailability(true);
        return;
    }
    // Off while a test runs, or while the fixture pane is hidden.
    const QString reason = fixturePaneHidden() ? tr("Tests run with the Fixture pane shown: View menu, Fixture pane")
                                  : tr("A test is running");
    for (int row = 0; row < entryCount(); ++row) {
        entryAt(row)->action()->setEnabled(false);
        explain(entryAt(row), reason);
    }
}

// --- EntryPointDialog ------------------------------------------------------------------------

QString EntryPointDialog::settingsKey(ScriptTest test)
{
    // An empty key means that nothing is remembered; the constructor and getPropertyValue both
    // test for it before they touch the settings.
    switch (test) {
    case TestIsPropertyValid:
        return ScripterConfiguration::GENERAL_ISPROPERTYVALIDTAGNAME;
    case TestGetLibraryForProperty:
        return ScripterConfiguration::GENERAL_LIBFORPROPERTYTAGNAME;
    case TestFindApplicationPath:
        return ScripterConfiguration::GENERAL_FINDAPPLICATIONPATHSTARTUPPROP;
    case TestIsConnectionPropertyValid:
        return ScripterConfiguration::GENERAL_ISCONNECTIONPROPERTYVALIDTAGNAME;
    case TestGetLibraryForConnectionProperty:
        return ScripterConfiguration::GENERAL_LIBFORCONNECTIONPROPERTYTAGNAME;
    default:
        return QString();
    }
}

EntryPointDialog::EntryPointDialog(const QStringList &choices, ScriptTest test, QWidget *parent)
    : QDialog(parent), m_test(test)
{
    setObjectName(QStringLiteral("EntryPointDialog"));
    setWindowTitle(tr("Enter property name "));
    QString message;
    QString label;
    switch (test) {
    case TestIsPropertyValid:
        message = tr("Enter property name for test entry point isPropertyValid.");
        label = tr("Property name:");
        break;
    case TestGetLibraryForProperty:
        message = tr("Enter property name for test entry point getLibraryForProperty.");
        label = tr("Property name:");
        break;
    case TestFindApplicationPath:
        message = tr("Enter 'startup' parameter value for test entry point findApplicationPath.");
        label = tr("'startup' parameter value:");
        break;
    case TestIsConnectionPropertyValid:
        message = tr("Enter property name for test entry point isConnectionPropertyValid.");
        label = tr("Property name:");
        break;
    case TestGetLibraryForConnectionProperty:
        message = tr("Enter property name for test entry point getLibForConnectionProperty.");
        label = tr("Property name:");
        break;
    default:
        break;
    }
    m_pValues = new QComboBox(this);
    m_pValues->setEditable(false);
    m_pValues->addItems(choices);
    const QString key = settingsKey(test);
    if (!key.isEmpty()) {
        const QString last = ScripterConfiguration::getValue(key).toString();
        // The remembered value may no longer be among the choices, for example after a property
        // was removed from the declaration. The box then stays on its first entry.
        const int found = choices.indexOf(last);
        if (found >= 0)
            m_pValues->setCurrentIndex(found);
    }
    m_pOk = new QPushButton(tr("OK"), this);
    m_pOk->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    connect(m_pOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(message, this));
    auto *field = new QHBoxLayout();
    field->setContentsMargins(0, 0, 0, 0);
    field->addWidget(new QLabel(label, this));
    field->addWidget(m_pValues, 1);
    layout->addLayout(field);
    auto *buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    buttons->addWidget(m_pOk);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Taken once the layout is complete. Minimum and maximum height are equal, so the dialog can
    // be widened but not made taller.
    setMinimumSize(sizeHint());
    setMaximumHeight(sizeHint().height());
}

QString EntryPointDialog::getPropertyValue()
{
    // Reading the value also stores it as the last choice, so call this after the dialog was
    // accepted; a cancelled choice would otherwise be remembered.
    const QString value = m_pValues->currentText();
    const QString key = settingsKey(m_test);
    if (!key.isEmpty())
        ScripterConfiguration::setValue(key, value);
    return value;
}

} // namespace Scripter
