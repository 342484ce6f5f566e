#pragma once
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class IPropertyParent;
class QValidator;
class QWidget;

namespace GuiLib {

class GenericProperty;

// One node of a property tree: a flow's, flow object's, preference group's
// or declaration's property, or a collection of them. A node keeps its tree
// parent itself (not as its Qt parent); every node is made without a Qt
// parent. The owner of the tree (`IPropertyParent`, may be none) is asked
// for validity. GUI thread only.
class IProperty : public QObject
{
    Q_OBJECT

public:
    IProperty(const QString &name, const QString &tag, IPropertyParent *owner);
    ~IProperty() override;

    // A generic property holding the text form of `value`; note that the
    // editors and type come first, unlike the constructor's order.
    static GenericProperty *createProperty(const QString &editors, const QString &type,
                                           const QVariant &value, const QString &name,
                                           const QString &tag, const QString &toolTip,
                                           const QString &subType, IPropertyParent *owner);
    // The first node tagged `tag` in depth-first pre-order below and
    // including `root`, shown or not; none when there is none.
    static IProperty *findProperty(IProperty *root, QString tag);

    virtual IProperty *parent() const;
    // The object the property belongs to (a canvas item, the flow view's
    // flow); none for free-standing properties.
    IPropertyParent *propertyParent() const { return m_PropertyParent; }
    virtual void setParent(IProperty *parent);
    virtual QString name() const;
    virtual void setName(const QString &name);
    virtual QVariant value() const = 0;
    // Sets the value; emits propertyChanged() unless `silent` or nothing
    // changed (`force` makes an equal value count as a change).
    virtual void setValue(const QVariant &value, bool silent, bool force) = 0;
    virtual QVariant prevValue() = 0;
    virtual QVariant dependencyValue() = 0;
    virtual void setDependencyValue(const QVariant &value) = 0;
    virtual bool isDependent() const;
    virtual void setDependent(bool dependent);
    virtual QString dependencyCondition();
    virtual void setDependencyCondition(const QString &condition);
    virtual int propertyKind() const = 0;
    virtual QString toString() const = 0;
    virtual QString tag() const;
    virtual IProperty *childAt(int index) const = 0;
    virtual QVariant decoration() const;
    // The in-place editor of this node's value, parented on `parent`,
    // whose valueChanged() reaches `receiver`'s `member`; none for a node
    // that is not edited.
    virtual QWidget *createEditor(QWidget *parent, const QObject *receiver,
                                  const char *member) const = 0;
    // Connects `sender`'s `signal` to the editor's invokeLastEditor().
    virtual void connectInvokeLastEditor(QWidget *editor, const QObject *sender,
                                         const char *signal) const = 0;
    // Shows this node's value and sub type in `editor`.
    virtual void updateEditorContents(QWidget *editor);
    // Takes the related values, sub type and value from `editor`, in this
    // order.
    virtual void updateValue(QWidget *editor);
    // Connects propertyChanged() to `receiver`'s `member`; a group also
    // connects its children when `recursive`.
    virtual void setReceiver(const QObject *receiver, const char *member, bool recursive);
    virtual bool overridesValue();
    virtual QString overridenValue();
    virtual bool isValid() const;
    virtual void setValid(bool valid);
    virtual QValidator *validator();
    virtual void setValidator(QValidator *validator);
    virtual void setToolTipBase(const QString &toolTip);
    virtual QString toolTip();
    virtual QString subType();
    virtual void setSubType(const QString &subType);
    virtual QString prevSubType();
    virtual bool managesSubType();
    virtual bool writeSubType();
    virtual QMap<QString, QString> pendingRelatedValues();
    virtual void setPendingRelatedValues(QMap<QString, QString> values);
    virtual bool isBool() const;
    virtual bool isEnum() const;
    // A value its owner holds fixed for now: `shown` stands in the pane in
    // place of the value, the row greyed, and no editor opens for it. The
    // property's own value stays as it is (and is what the owner saves).
    // An empty text lifts the lock.
    void setLockedText(const QString &shown) { m_LockedText = shown; }
    QString lockedText() const { return m_LockedText; }
    bool isLocked() const { return !m_LockedText.isEmpty(); }

signals:
    void propertyChanged();

protected:
    IProperty *m_Parent = nullptr;
    QString m_Name;
    QString m_Tag;
    bool m_Dependent = false;
    IPropertyParent *m_PropertyParent = nullptr;
    bool m_OverridesValue = false;
    QString m_OverridenValue;
    bool m_Valid = true;
    QValidator *m_Validator = nullptr;
    QString m_ToolTipBase;
    QString m_SubType;
    QString m_PrevSubType;
    QMap<QString, QString> m_PendingRelatedValues;
    QString m_DependencyCondition;
    QString m_LockedText;
};

// Deletes every node of `nodes` once, also one listed several times.
void deleteEachOnce(const QList<IProperty *> &nodes);

// A node that may hold children.
class IPropertyGroup : public IProperty
{
    Q_OBJECT

public:
    IPropertyGroup(const QString &name, const QString &tag, IPropertyParent *owner);

    // Position of `property` among all children; -1 when absent.
    virtual int indexOf(IProperty *property) const = 0;
    // Inserts only at an index below the child count.
    virtual void insertProperty(int index, IProperty *property) = 0;
    virtual int propertyCount(bool visibleOnly) const = 0;
    // None when `index` is not below propertyCount(visibleOnly).
    virtual IProperty *propertyAt(int index, bool visibleOnly) const = 0;
    virtual void addProperty(IProperty *property) = 0;
    // Takes `property` out of the children (it is not deleted).
    virtual void removeProperty(IProperty *property) = 0;
    virtual void removeAllProperties() = 0;

    IProperty *childAt(int index) const override;
    void setReceiver(const QObject *receiver, const char *member, bool recursive) override;
};

} // namespace GuiLib
