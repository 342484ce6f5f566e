#pragma once
#include "designer/canvas/flowdesigneritems.h"
#include "guilib/property/ipropertyparent.h"
#include <QColor>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>

namespace DVCore {
class FlowObject;
}
namespace GuiLib {
class IProperty;
class PropertyCollection;
} // namespace GuiLib

namespace Omvika {

class ElementJobsEnumerator;
class FlowObjectValidator;
class FlowView;

// Orders flow object ids, which are numbers: "10" comes after "9".
inline bool objectIdLess(const QString &a, const QString &b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The base of every canvas item that stands for one flow object (an element
// or a connection): binds the item to its object, owns the object's
// property tree and validator, answers the property editors, knows the
// item's folder on disk and retries the jobs of a problem-files folder.
// GUI thread only; the job counter works on its own snapshot.
class FlowAbstractItem : public FlowDesignerItemGroup, public IPropertyParent
{
public:
    // Takes over `object` (a heap handle).
    FlowAbstractItem(DVCore::FlowObject *object, FlowView *view);
    ~FlowAbstractItem() override;

    QRectF boundingRect() const override;

    virtual bool isRetriable() const;
    virtual bool canRetry() const;
    virtual void retryItem(bool silent);
    virtual bool validateItem(bool checkFields, bool checkConnections, const QString &propertyTag);
    virtual void prepareNameEditing() = 0;
    virtual void beginNameEditing() = 0;
    virtual void endNameEditing(bool commit) = 0;
    virtual bool itemNameEditing() { return m_nameEditing; }
    virtual void lockItem() { m_locked = true; }
    virtual void unlockItem() { m_locked = false; }
    virtual bool isLocked() { return m_locked; }
    virtual bool isHoldReleasable() const { return false; }
    virtual bool supportsOutgoingConnection() const { return false; }
    virtual bool hasJobsOverlay() const;
    virtual QString itemPath() const;
    virtual void updateItemFeatures(bool b1, bool b2, bool b3, bool b4, bool b5, bool b6) = 0;
    QString itemType() const override;
    QString getXMLData() const override;
    QString getExtraProperty(const QString &field, const QString &attribute) const override;
    QStringList getPluginData(const QString &objType, const QString &propName,
                              const QString &objectInfo) override;
    QString getLocalizedPresetName() const override;
    QWidget *parentWidget() override;
    bool isValid(const QString &propertyTag, QString &message) const override;
    virtual FlowDesignerTextItem *editableTextItem() { return nullptr; }
    virtual void changeFocusColor(bool inactive) { Q_UNUSED(inactive); }

    bool isElement() const;
    bool hasDynamicProperties() const;
    bool isNameAutomanaging() const;

    DVCore::FlowObject *flowObject() const { return m_pFlowObject; }
    // The text of the object's field `field` (empty when it has none) and
    // the object's "Id".
    QString fieldText(const QString &field) const;
    QString objectId() const;
    // Takes over `object` (a heap handle) in place of the current one, for
    // an object that was put back into, or read again from, the document.
    void replaceFlowObject(DVCore::FlowObject *object);
    FlowView *flowView() const { return m_pFlowView; }
    GuiLib::PropertyCollection *properties() const { return m_pProperties; }
    // A property of a folder or traffic light by tag, shown now or not.
    GuiLib::IProperty *dynamicProperty(const QString &tag) const
    {
        return m_dynamicProperties.value(tag);
    }
    ElementJobsEnumerator *jobsEnumerator() const { return m_pJobsEnumerator; }
    QColor focusPenColor() const { return m_focusPenColor; }

    // The visible entries of a folder (no "." or "..", no hidden names).
    static QStringList visibleEntries(const QString &folder);

protected:
    DVCore::FlowObject *m_pFlowObject;
    FlowView *m_pFlowView;
    GuiLib::PropertyCollection *m_pProperties;
    FlowObjectValidator *m_pValidator;
    ElementJobsEnumerator *m_pJobsEnumerator = nullptr;
    QMap<QString, GuiLib::IProperty *> m_dynamicProperties;
    QList<QString> m_dynamicPropertyTags;
    bool m_locked = false;
    bool m_nameEditing = false;
    QColor m_focusPenColor;
    QColor m_focusBrushColor;

private:
    // The problem-files folders that hold jobs to retry.
    QStringList retryFolders() const;
};

} // namespace Omvika
