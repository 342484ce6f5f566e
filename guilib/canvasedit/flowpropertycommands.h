#pragma once
#include <QMap>
#include <QObject>
#include <QString>
#include <QUndoCommand>
#include <QVariant>

namespace GuiLib {
class IProperty;
}

namespace Omvika {

class FlowAbstractItem;
class FlowView;

// One edit of a property of an element or a connection: the value (and
// the siblings its editor changed with it) goes into the object's field and
// the flow file; an element whose name follows its folder is renamed with
// it. Never merged: every edit is its own step. GUI thread only.
class FlowPropertyChangeCommand : public QUndoCommand
{
public:
    FlowPropertyChangeCommand(GuiLib::IProperty *property, FlowView *view);
    void undo() override;
    void redo() override;

private:
    FlowAbstractItem *owner() const;
    void perform(const QVariant &value, const QString &subType, const QString &name,
                 const QMap<GuiLib::IProperty *, QString> &relatedValues);
    void checkMixedInlines();
    void revalidate(bool redo);

    QVariant m_oldValue;
    QVariant m_newValue;
    QString m_oldSubType;
    QString m_newSubType;
    QString m_newName;
    QString m_oldName;
    GuiLib::IProperty *m_pProperty;
    FlowView *m_pView;
    bool m_firstRun = true;
    QMap<GuiLib::IProperty *, QString> m_oldRelatedValues;
    QMap<GuiLib::IProperty *, QString> m_newRelatedValues;
};

// One edit of a property of the flow itself: written into the header and
// the flow file; a new name is made unique among the open flows and goes to
// the server, which may refuse it (the old name then comes back).
class FlowMainPropertyChangeCommand : public QObject, public QUndoCommand
{
    Q_OBJECT
public:
    FlowMainPropertyChangeCommand(GuiLib::IProperty *property, FlowView *view);
    void undo() override;
    void redo() override;

signals:
    // True when a background or header image changed.
    void propertyChanged(bool imageChanged);

private:
    void perform(const QVariant &value);
    void checkMixedInlines();

    QVariant m_oldValue;
    QVariant m_newValue;
    QString m_oldSubType;
    QString m_newSubType;
    GuiLib::IProperty *m_pProperty;
    FlowView *m_pView;
    bool m_firstRun = true;
};

// The properties pane takes the other shape when an edit turns a value to
// or from in-place editing (never on the first run).
bool needsPaneReload(GuiLib::IProperty *property, const QString &oldSubType,
                     const QString &newSubType, bool firstRun);

} // namespace Omvika
