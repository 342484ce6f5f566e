/*
 * Keeps the children of a property tree's root in an ordered list and sets their parent as they
 * enter or leave it.
 */
#include "guilib/propertycollection.h"

namespace GuiLib {

PropertyCollection::PropertyCollection(const QString &name)
    : IPropertyGroup(name, QString(), nullptr)
{
}

PropertyCollection::~PropertyCollection()
{
    // The list is emptied before the deletion, so a child that calls back while it dies finds no
    // stale entries.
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
    return int(m_Children.size());
}

IProperty *PropertyCollection::propertyAt(int index, bool) const
{
    // The visibility flag is ignored here as in propertyCount, so indexes and count agree.
    return index >= 0 && index < m_Children.size() ? m_Children.at(index) : nullptr;
}

void PropertyCollection::addProperty(IProperty *property)
{
    if (!property)
        return;
    property->setParent(this);
    m_Children.append(property);
}

void PropertyCollection::removeProperty(IProperty *property)
{
    if (!property)
        return;
    property->setParent(nullptr);
    m_Children.removeAll(property);
}

void PropertyCollection::removeAllProperties()
{
    // Null is never added, so each pass shortens the list; the children are detached, not deleted.
    while (!m_Children.isEmpty())
        removeProperty(m_Children.first());
}

} // namespace GuiLib
