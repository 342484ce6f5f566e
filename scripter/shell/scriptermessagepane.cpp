/*
 * Binds the shared log pane to this application's settings and actions. The wrap choice is read
 * while the pane is built and written by saveWrapMode under the same key, which contains the
 * pane's id.
 */
#include "scripter/shell/scriptermessagepane.h"
#include "guilib/logview/logtableview.h"
#include "guilib/logview/logviewmodel.h"
#include "scripter/shell/scripterconfiguration.h"
#include <QAction>

namespace Scripter {

ScripterMessagePane::ScripterMessagePane(const QString &databasePath, QWidget *parent)
    : GuiLib::BasicMessagePane(databasePath, parent)
{
    logModel()->setFilterSetting();
    restoreWrapMode();
}

ScripterMessagePane::~ScripterMessagePane() = default;

void ScripterMessagePane::setActions(QAction *exportAction, QAction *clearAction)
{
    // The table view receives bare pointers, so both actions must outlive their use in its menus.
    tableView()->m_externalAction1 = exportAction;
    tableView()->m_externalAction2 = clearAction;
}

void ScripterMessagePane::restoreWrapMode()
{
    // The action applies the mode itself when its checked state changes.
    tableView()->wrapTextAction()->setChecked(
        ScripterConfiguration::getValue(ScripterConfiguration::messagePaneWrapKey(id()), false).toBool());
}

void ScripterMessagePane::saveWrapMode()
{
    ScripterConfiguration::setValue(ScripterConfiguration::messagePaneWrapKey(id()),
                                    tableView()->wrapTextAction()->isChecked());
}

void ScripterMessagePane::clearLogs()
{
    // The rows are deleted first; the refresh then makes the view show the emptied database.
    logModel()->clearDatabase();
    refreshLogs();
}

} // namespace Scripter
