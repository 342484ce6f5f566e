#pragma once
#include "designer/canvas/tests/canvasfixtures.h"
#include "designer/flowmanager/flowview.h"
#include <QPointF>
#include <QTemporaryDir>
#include <memory>

// Open flows for the editing tests: a view of a flow written into a
// temporary folder, and what its file holds.
namespace EditFixtures {

// The centre of the icon of an element placed at (x, y).
inline QPointF iconCentre(int x, int y)
{
    return QPointF(x + 16, y + 16);
}

// Writes `flow` under a new name into `dir` and opens a view of it in the
// state `status`, its canvas items made.
inline std::unique_ptr<Omvika::FlowView> openView(const QTemporaryDir &dir, DVCore::Flow &flow,
                                                  const QString &status = QStringLiteral("Ready"))
{
    static int files = 0;
    const QString path = dir.filePath(QStringLiteral("flow%1.xml").arg(++files));
    flow.save(path, false);
    auto view = std::make_unique<Omvika::FlowView>(path, nullptr);
    view->setFlowStatus(status, false);
    view->loadFlowObjectLayout();
    return view;
}

// The value of a field of an object as the view's file holds it.
inline QString storedField(Omvika::FlowView &view, const QString &id, const QString &field)
{
    std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::open(view.filePath()));
    return flow ? flow->getFlowObject(id).getField(field).getValue() : QString();
}

} // namespace EditFixtures
