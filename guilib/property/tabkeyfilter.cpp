/*
 * Commits the text typed into an inline property editor just before a key press moves the focus
 * away.
 */
#include "guilib/property/tabkeyfilter.h"

#include "guilib/property/genericpropertyeditor.h"

#include <QKeyEvent>

namespace GuiLib {

bool TabKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool tab = key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier;
    // Shift+Tab arrives as Key_Backtab with Shift set, so its modifiers are not tested.
    if (!tab && key->key() != Qt::Key_Backtab)
        return false;
    if (auto *editor = qobject_cast<GenericPropertyEditor *>(watched->parent()))
        editor->lineEditChanged();
    return false;
}

} // namespace GuiLib
