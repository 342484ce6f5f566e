/*
 * Adds the workspace's two actions to the general log pane and ties its wrap action to a settings
 * key made from the pane's id. Restoring and saving build the same key, so the id must be set
 * before either runs, or another pane's choice is used.
 */
#include "designer/messagepane/messagepane.h"
#include "guilib/logview/logtableview.h"
#include "guilib/shell/configurationmanager.h"
#include <QAction>

namespace Omvika {

MessagePane::MessagePane(const QString &databasePath, QAction *exportAction,
                         QAction *clearAction, QWidget *parent)
    : GuiLib::BasicMessagePane(databasePath, parent)
{
    tableView()->m_externalAction1 = exportAction;
    tableView()->m_externalAction2 = clearAction;
}

MessagePane::~MessagePane() = default;

QString MessagePane::wrapTextKey(int id)
{
    return QStringLiteral("MessagePane%1/WrapText").arg(id);
}

void MessagePane::restoreWrapMode()
{
    // The action applies the mode itself when its checked state changes.
    tableView()->wrapTextAction()->setChecked(
        ConfigurationManager::getValue(wrapTextKey(id()), false).toBool());
}

void MessagePane::saveWrapMode()
{
    ConfigurationManager::setValue(wrapTextKey(id()), tableView()->wrapTextAction()->isChecked());
}

} // namespace Omvika
