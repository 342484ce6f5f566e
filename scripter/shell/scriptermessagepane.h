#pragma once
#include "guilib/logview/basicmessagepane.h"

class QAction;

namespace Scripter {

// The messages pane of a package window: the log pane over the
// application's log database, showing start, progress and end messages
// too, with its "Wrap text" choice kept in the application's settings
// under "MessagePane<id>/WrapText". GUI thread only.
class ScripterMessagePane : public GuiLib::BasicMessagePane
{
    Q_OBJECT
public:
    explicit ScripterMessagePane(const QString &databasePath, QWidget *parent = nullptr);
    ~ScripterMessagePane() override;

    // The window's export and clear actions for the pane's menus (not
    // owned).
    void setActions(QAction *exportAction, QAction *clearAction);
    void saveWrapMode() override;
    void restoreWrapMode() override;
    // Empties the pane's log database.
    void clearLogs();
};

} // namespace Scripter
