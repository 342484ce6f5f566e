#pragma once
#include "designer/panelinks/workspacelink.h"
#include <QList>
#include <QMap>
#include <QPointF>

// The flow on the canvas in the pane tests: editable or not as set, a
// context point as set, and a record of the elements added.
class FakeFlowCanvas : public Omvika::FlowCanvasLink
{
public:
    struct AddedElement
    {
        QString type;
        QPointF point;
        bool withFolder = false;
        QMap<QString, QString> fields;
    };

    bool editable = true;
    QPointF point;
    QList<AddedElement> added;

    bool isEditable() const override { return editable; }
    QPointF contextPoint() const override { return point; }
    void addFlowElement(const QString &type, const QPointF &at, bool withFolder,
                        QMap<QString, QString> &fields) override
    {
        added.append({type, at, withFolder, fields});
    }
};

// The flow manager of the pane tests: one fake canvas that is current
// unless `hasCurrentFlow` is cleared; counts icon updates.
class FakeFlowManager : public Omvika::FlowManagerLink
{
public:
    FakeFlowCanvas canvas;
    bool hasCurrentFlow = true;
    int iconUpdates = 0;

    Omvika::FlowCanvasLink *currentFlow() override
    {
        return hasCurrentFlow ? &canvas : nullptr;
    }
    void updateFlowElementIcons() override { ++iconUpdates; }
};
