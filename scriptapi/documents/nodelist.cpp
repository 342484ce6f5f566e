#include "scriptapi/documents/nodelist.h"
#include "scriptapi/documents/node.h"
#include "scriptapi/documents/wrapping_p.h"

NodeList::NodeList(const QList<Node *> &nodes, IFrameworkEnvironment *frame,
                   DVCore::ILogInterface *log)
    : FrameworkObject(frame, log), m_Nodes(nodes)
{
    setObjectName(QStringLiteral("NodeList"));
}

NodeList::NodeList(const QList<SNode> &nodes, IFrameworkEnvironment *frame,
                   DVCore::ILogInterface *log)
    : NodeList(QList<Node *>(), frame, log)
{
    for (const SNode &node : nodes) {
        if (Node *object = DocumentWrapping::wrapNode(node, frame, log))
            m_Nodes.append(object);
    }
}

NodeList::~NodeList() = default;

int NodeList::getCount() const
{
    return int(m_Nodes.size());
}

Node *NodeList::at(int index) const
{
    return index >= 0 && index < m_Nodes.size() ? m_Nodes.at(index) : nullptr;
}

Node *NodeList::getItem(int index) const
{
    return at(index);
}

AttributeList::AttributeList(const QList<Attribute *> &attributes,
                             IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log), m_Attributes(attributes)
{
    setObjectName(QStringLiteral("AttributeList"));
}

AttributeList::AttributeList(const QList<SAttribute> &attributes,
                             IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : AttributeList(QList<Attribute *>(), frame, log)
{
    for (const SAttribute &attribute : attributes)
        m_Attributes.append(new Attribute(attribute, frame, log));
}

AttributeList::~AttributeList() = default;

int AttributeList::getCount() const
{
    return int(m_Attributes.size());
}

Attribute *AttributeList::at(int index) const
{
    return index >= 0 && index < m_Attributes.size() ? m_Attributes.at(index) : nullptr;
}

Attribute *AttributeList::getItem(int index) const
{
    return at(index);
}
