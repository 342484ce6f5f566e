/*
 * Turns a double click on an enabled properties view into a delayed invokeLastEditor() signal from
 * its delegate. The view is found as the watched object's parent, so other objects' events pass
 * through.
 */
#include "guilib/property/mouseclickfilter.h"

#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorerdelegate.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace GuiLib {

bool MouseClickFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MouseButtonDblClick)
        return false;
    auto *view = qobject_cast<PropertiesExplorer *>(watched->parent());
    if (!view || !view->viewport()->isEnabled())
        return false;
    auto *delegate = qobject_cast<PropertiesExplorerDelegate *>(view->itemDelegate());
    if (!delegate)
        return false;
    // The delegate is the timer's context, so its destruction cancels the call.
    QTimer::singleShot(m_InvokeDelay, delegate, [delegate] { emit delegate->invokeLastEditor(); });
    return true;
}

} // namespace GuiLib
