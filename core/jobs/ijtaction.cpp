/*
 * Works on one ticket element through the SNode it holds, so a write through one copy shows in the
 * others. No value is kept here: each call reads the element afresh, and the null checks make
 * writes on a null handle do nothing.
 */
#include "core/jobs/ijtaction.h"
#include "core/flow/xmlkey.h"

namespace DVCore {

IJTAction::IJTAction() = default;

IJTAction::IJTAction(const SNode &node)
    : m_Node(node)
{
}

IJTAction::IJTAction(const IJTAction &other)
    : m_Node(other.m_Node)
{
}

IJTAction &IJTAction::operator=(const IJTAction &other)
{
    m_Node = other.m_Node;
    return *this;
}

IJTAction::~IJTAction() = default;

bool IJTAction::isNull() const
{
    return m_Node.isNull();
}

QString IJTAction::getProperty(const QString &name) const
{
    if (m_Node.isNull())
        return QString();
    return m_Node.attribute(name);
}

void IJTAction::setProperty(const QString &name, const QString &value)
{
    if (m_Node.isNull())
        return;
    m_Node.setAttribute(name, value);
}

SNode IJTAction::getGroup(const QString &name)
{
    return m_Node.firstChildElement(name);
}

bool IJTAction::haveGroup(const QString &name)
{
    return !m_Node.firstChildElement(name).isNull();
}

SNode IJTAction::createGroup(const QString &name)
{
    if (m_Node.isNull())
        return SNode();
    // An existing child is returned as it stands, so repeated calls add no second group of that
    // name.
    SNode group = m_Node.firstChildElement(name);
    if (!group.isNull())
        return group;
    SDocument document = m_Node.getOwnerDocument();
    return m_Node.appendChild(document.createElement(name));
}

quint64 IJTAction::checkTimeOut(quint64 defaultTimeOut)
{
    if (m_Node.isNull())
        return 0;
    bool ok = false;
    const quint64 timeOut = m_Node.attribute(XMLKey::PLUGINTIMEOUT).toULongLong(&ok, 10);
    // With a default of 600, "45" returns 45 untouched, while "0" or "abc" is overwritten with
    // 600, which later calls return whatever default they pass.
    if (ok && timeOut != 0)
        return timeOut;
    m_Node.setAttribute(XMLKey::PLUGINTIMEOUT, QString::number(defaultTimeOut));
    return defaultTimeOut;
}

} // namespace DVCore
