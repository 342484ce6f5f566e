#pragma once
#include "core/flow/flowobject.h"
#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QUndoCommand>

namespace Omvika {

class FlowAbstractItem;
class FlowConnectionItem;
class FlowElementItem;
class FlowView;

// The commands that change what a flow holds and where it stands. Each one
// keeps the flow document, the view's item maps and the scene in step and
// writes the flow file after every redo and undo. Items leave the scene on
// undo (or on the redo of a removal) and are not deleted then: a command
// frees only the items that it alone holds when it is discarded. GUI
// thread only.
namespace FlowEdit {
// Positions are stored as whole numbers.
QString positionText(double value);
double positionOf(const DVCore::FlowObject &object, const QString &field);
} // namespace FlowEdit

// A new element of a catalogue type at a scene point.
class FlowAddElementCommand : public QUndoCommand
{
public:
    FlowAddElementCommand(FlowView *view, const QString &type, const QPointF &point,
                          bool applyFields, const QMap<QString, QString> &fieldValues);
    ~FlowAddElementCommand() override;
    void undo() override;
    void redo() override;

    FlowElementItem *item() const { return m_pItem; }
    bool m_Refused = false;

private:
    FlowElementItem *m_pItem = nullptr;
    FlowView *m_pView;
    DVCore::FlowObject m_object;
    bool m_selectOnRedo = true;
    bool m_inView = false;
};

// A new connection of a type between two elements.
class FlowAddConnectionCommand : public QUndoCommand
{
public:
    FlowAddConnectionCommand(FlowView *view, const QString &sourceId, const QString &targetId,
                             const QString &type);
    ~FlowAddConnectionCommand() override;
    void undo() override;
    void redo() override;

    FlowConnectionItem *item() const { return m_pItem; }
    bool m_Refused = false;

private:
    FlowConnectionItem *m_pItem = nullptr;
    FlowView *m_pView;
    DVCore::FlowObject m_object;
    bool m_selectOnRedo = true;
    bool m_inView = false;
};

// Elements with all their connections, and single connections.
class FlowElementsRemoveCommand : public QUndoCommand
{
public:
    FlowElementsRemoveCommand(FlowView *view, const QList<FlowAbstractItem *> &items);
    ~FlowElementsRemoveCommand() override;
    void undo() override;
    void redo() override;

private:
    void validate();

    FlowView *m_pView;
    QMap<QString, FlowElementItem *> m_elements;
    QMap<QString, FlowConnectionItem *> m_connections;
    bool m_removed = false;
};

// Shared by the move and the align command: per element the offset it moves
// by, and the connections to route again.
class FlowOffsetsCommand : public QUndoCommand
{
protected:
    FlowOffsetsCommand(FlowView *view, const QString &text);
    void addElement(FlowElementItem *item, const QPointF &offset);
    void apply(int sign, bool moveItems);

    FlowView *m_pView;
    QMap<FlowElementItem *, QPointF> m_offsets;
    QList<FlowConnectionItem *> m_connections;
};

// A drag or an arrow-key nudge of the selected elements. Nudges of one
// selection with one key merge into one step.
class FlowElementsMoveCommand : public FlowOffsetsCommand
{
public:
    // A null offset takes, per element, how far its icon stands from its
    // stored position (a finished drag; `moveItems` false then).
    FlowElementsMoveCommand(FlowView *view, const QPointF &offset, const QString &key,
                            bool moveItems);
    void undo() override;
    void redo() override;
    int id() const override { return 7701; }
    bool mergeWith(const QUndoCommand *other) override;

    QString key() const { return m_key; }

private:
    bool m_skip;
    QString m_key;
};

// Lines the selected elements up on the topmost (horizontal) or leftmost
// (vertical) position among them.
class FlowElementsAlignCommand : public FlowOffsetsCommand
{
public:
    FlowElementsAlignCommand(FlowView *view, bool horizontal);
    void undo() override;
    void redo() override;
};

// What a copy put on the clipboard, fitted into this flow: free ids kept,
// connections re-attached, placed at a point or 16 units right of and
// below the copied place.
class FlowPasteElementsCommand : public QUndoCommand
{
public:
    FlowPasteElementsCommand(FlowView *view, bool atPoint, const QPoint &point);
    ~FlowPasteElementsCommand() override;
    void undo() override;
    void redo() override;

    bool m_Refused = false;

private:
    FlowView *m_pView;
    // Ordered as pasted (elements, then connections).
    QList<QPair<DVCore::FlowObject, FlowElementItem *>> m_elements;
    QList<QPair<DVCore::FlowObject, FlowConnectionItem *>> m_connections;
    bool m_inView = false;
};

} // namespace Omvika
