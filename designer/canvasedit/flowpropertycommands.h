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
class FlowAddConnectionCommand;
class FlowElementsRemoveCommand;
class FlowView;

// One edit of a property of an element or a connection: the value (and
// the siblings its editor changed with it) goes into the object's field and
// the flow file; an element whose name follows its folder is renamed with
// it. A script element that gets another package (or the same one again)
// takes the fields and properties the package declares, and loses the
// connections that no longer fit, in the same step. Never merged: every
// edit is its own step. GUI thread only.
class FlowPropertyChangeCommand : public QUndoCommand
{
public:
    FlowPropertyChangeCommand(GuiLib::IProperty *property, FlowView *view);
    ~FlowPropertyChangeCommand() override;
    void undo() override;
    void redo() override;

    // Whether the connections of a script element still fit when its
    // package changes from `oldPackage` to `newPackage`; both false when
    // either package is not valid.
    static void checkScriptElementConnections(const QString &oldPackage, const QString &newPackage,
                                              bool *incomingKept, bool *outgoingKept);

private:
    void processScriptElementProperties(FlowAbstractItem *item, const QString &packagePath,
                                        bool isRedo);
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
    // A package change: the element's properties before and after (the set
    // not shown by the item is owned here), its name before and after the
    // new fields, and the connections it removes and re-creates.
    bool m_scriptFirstRun = true;
    bool m_scriptPropertiesSwapped = false;
    QList<GuiLib::IProperty *> m_oldScriptProperties;
    QList<GuiLib::IProperty *> m_newScriptProperties;
    QString m_nameBeforeInjection;
    QString m_nameAfterInjection;
    QList<FlowElementsRemoveCommand *> m_removeCommands;
    QList<FlowAddConnectionCommand *> m_addCommands;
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
