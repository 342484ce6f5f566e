/*
 * Keeps an ordered list of properties and can fill it from a flow's header or from the fields of a
 * flow object. The header gives four fixed rows; an object gives a property for each field with a
 * usable editor, and fields that depend on another are set aside first and then hung below their
 * controller. Adding and removing set a property's parent along with the list, and the destructor
 * deletes the children still listed.
 */
#include "guilib/property/propertycollection.h"

#include "core/environment/langsupport.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "guilib/property/genericproperty.h"

namespace GuiLib {

PropertyCollection::PropertyCollection(const QString &name)
    : IPropertyGroup(name, QString(), nullptr)
{
}

PropertyCollection::PropertyCollection(DVCore::Flow *flow, const QString &name,
                                       IPropertyParent *owner)
    : IPropertyGroup(name, QString(), nullptr)
{
    const DVCore::FlowObject header = flow ? flow->getHeader() : DVCore::FlowObject();
    // With a null header every value is an empty string, and the four rows are made all the same.
    const auto headerValue = [&header](const QString &key) {
        return header.isNull() ? QString() : header.getField(key, true).getValue();
    };
    // Only the file filter is translated. The words before it must stay as they are, since the
    // subtype set below is one of them.
    const QString imageEditors = QStringLiteral("none;choosefile") + tr("|Image files (*.png *.jpg)");
    const QString string = QStringLiteral("string");
    struct Row
    {
        const char *name;
        const char *tag;
        QString editors;
        const char *toolTip;
    };
    const Row rows[] = {
        {"Name", "Name", QStringLiteral("inline"), "Name of the flow"},
        {"Description", "Description", QStringLiteral("description"), "Description of the flow"},
        {"Background image", "ImagePath", imageEditors, "Path to the background image file"},
        {"Header image", "HeaderImagePath", imageEditors, "Path to the header image file"},
    };
    for (const Row &row : rows) {
        const QString tag = QString::fromLatin1(row.tag);
        const QString value = headerValue(tag);
        GenericProperty *property = createProperty(row.editors, string, value,
                                                   QString::fromLatin1(row.name), tag,
                                                   QString::fromLatin1(row.toolTip), QString(),
                                                   owner);
        // An image row's subtype follows its value: none while the path is empty, choosefile once
        // it is, say, bg.png.
        if (tag == QLatin1String("Name"))
            property->setSubType(QStringLiteral("inline"));
        else if (tag == QLatin1String("Description"))
            property->setSubType(QStringLiteral("description"));
        else
            property->setSubType(value.isEmpty() ? QStringLiteral("none") : QStringLiteral("choosefile"));
        addProperty(property);
    }
}

PropertyCollection::PropertyCollection(DVCore::FlowObject *object, const QString &name,
                                       IPropertyParent *owner)
    : IPropertyGroup(name, QString(), nullptr)
{
    // A null object leaves the collection empty but usable.
    if (!object || object->isNull())
        return;
    // A dependent waits here, with the tag of its controller, until the
    // controller is in the tree.
    struct Parked
    {
        GenericProperty *property;
        QString controller;
    };
    QList<Parked> parked;
    for (const DVCore::FlowObjectField &field : object->getFields()) {
        const QString editors = field.getProperty(QStringLiteral("Editor"));
        // A field with no editor, or with hide in any letter case, gets no property at all and so
        // cannot serve as a controller for others either.
        if (editors.isEmpty() || editors.compare(QLatin1String("hide"), Qt::CaseInsensitive) == 0)
            continue;
        const QString localizedName = field.getProperty(QStringLiteral("LocalizedTagName"));
        QString toolTip = field.getProperty(QStringLiteral("Tooltip"));
        // Without a tool tip of its own, a field shows its translated name instead.
        if (toolTip.isEmpty())
            toolTip = Tamsel::LangSupport::Translate(QStringLiteral("PropertyTagName"), localizedName);
        GenericProperty *property =
            createProperty(editors, field.getProperty(QStringLiteral("Type")), field.getValue(),
                           localizedName, field.getName(), toolTip, field.getSubType(), owner);
        const QString controller = field.getProperty(QStringLiteral("Dependency"));
        if (controller.isEmpty()) {
            addProperty(property);
            continue;
        }
        property->setDependent(true);
        property->setDependencyValue(field.getProperty(QStringLiteral("Dependencyvalue")));
        const QString condition = field.getProperty(QStringLiteral("DependencyCondition"));
        if (!condition.isEmpty())
            property->setDependencyCondition(condition);
        parked.append({property, controller});
    }

    // Each pass attaches every parked property whose controller is in the
    // tree by now; a property depending on a dependent one follows in a
    // later pass, and a pass that attaches nothing ends the search.
    bool attached = true;
    // If C depends on B and B on A, and they are parked in the order C, B, the first pass skips C
    // and attaches B, and the second attaches C. Two properties that depend on each other find no
    // controller in the tree and stay parked.
    while (!parked.isEmpty() && attached) {
        attached = false;
        for (int i = 0; i < parked.size();) {
            auto *controller =
                qobject_cast<IPropertyGroup *>(findProperty(this, parked.at(i).controller));
            // A controller that is not a group, or is this collection itself, does not count, and
            // the dependent stays parked.
            if (controller && controller != this) {
                // Taking the entry out moves the next one to position i, so i advances only in the
                // other branch.
                controller->addProperty(parked.takeAt(i).property);
                attached = true;
            } else {
                ++i;
            }
        }
    }
    // What is still parked is in no group's list, so no group would delete it; its field does not
    // appear in the pane.
    for (const Parked &dropped : parked)
        delete dropped.property;
}

PropertyCollection::~PropertyCollection()
{
    // The list is emptied before the children are deleted, so a child that removed itself from its
    // parent while being destroyed would not alter the list being worked through.
    const QList<IProperty *> children = m_Children;
    m_Children.clear();
    deleteEachOnce(children);
}

int PropertyCollection::indexOf(IProperty *property) const
{
    return int(m_Children.indexOf(property));
}

void PropertyCollection::insertProperty(int index, IProperty *property)
{
    if (!property || index < 0 || index >= m_Children.size())
        return;
    property->setParent(this);
    m_Children.insert(index, property);
}

int PropertyCollection::propertyCount(bool) const
{
    // The flag is ignored here and in propertyAt(), so count and positions agree whichever value a
    // caller passes.
    return int(m_Children.size());
}

IProperty *PropertyCollection::propertyAt(int index, bool) const
{
    // A position outside the list gives null, which the model's visibleChildren() skips.
    return index >= 0 && index < m_Children.size() ? m_Children.at(index) : nullptr;
}

void PropertyCollection::addProperty(IProperty *property)
{
    if (!property)
        return;
    property->setParent(this);
    // The order of adding is the order of the rows, so an object's independent fields appear in
    // the order the object lists them.
    m_Children.append(property);
}

void PropertyCollection::removeProperty(IProperty *property)
{
    if (!property)
        return;
    // The property is not deleted: it lives on without a parent, and the destructor no longer
    // reaches it through this list.
    property->setParent(nullptr);
    m_Children.removeAll(property);
}

void PropertyCollection::removeAllProperties()
{
    // The loop relies on the list holding no null, which removeProperty() would leave in place;
    // addProperty() and insertProperty() take none in.
    while (!m_Children.isEmpty())
        removeProperty(m_Children.first());
}

} // namespace GuiLib
