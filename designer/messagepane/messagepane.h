#pragma once
#include "guilib/logview/basicmessagepane.h"

class QAction;

namespace Omvika {

// A workspace pane of the server's log messages: the general log pane with
// the workspace's export and clear actions in its context menu, and its
// "Wrap text" choice kept in the designer's settings under
// "MessagePane<id>/WrapText" from one run to the next (read by setId,
// written by finalise). GUI thread only.
class MessagePane : public GuiLib::BasicMessagePane
{
    Q_OBJECT
public:
    // `exportAction` and `clearAction` stay their owner's (the workspace's
    // actions); either may be null.
    MessagePane(const QString &databasePath, QAction *exportAction, QAction *clearAction,
                QWidget *parent = nullptr);
    ~MessagePane() override;

    void restoreWrapMode() override;
    void saveWrapMode() override;

    // The settings key of the wrap choice of the pane with `id`.
    static QString wrapTextKey(int id);
};

} // namespace Omvika
