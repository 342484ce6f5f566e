#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/metadata/sxml.h"
#include <QList>

class Node;
class Attribute;
Q_MOC_INCLUDE("scriptapi/documents/node.h")

// The script class "NodeList": node objects in order. The list owns none of
// them (they are ordinary objects of the run). Lives on the thread of its
// call.
class VESPID_EXPORT NodeList : public FrameworkObject
{
    Q_OBJECT
    Q_PROPERTY(int length READ getCount CONSTANT)
public:
    NodeList(const QList<Node *> &nodes, IFrameworkEnvironment *frame,
             DVCore::ILogInterface *log);
    // Wraps each handle in a new node object (handles of kinds that have no
    // object are left out).
    NodeList(const QList<SNode> &nodes, IFrameworkEnvironment *frame,
             DVCore::ILogInterface *log);
    ~NodeList() override;

    Q_INVOKABLE int getCount() const;
    // Null when the index is negative or not below the count.
    Q_INVOKABLE Node *at(int index) const;
    Q_INVOKABLE Node *getItem(int index) const;

    const QList<Node *> &nodes() const { return m_Nodes; }

private:
    QList<Node *> m_Nodes;
};

// The script class "AttributeList": attribute objects in order.
class VESPID_EXPORT AttributeList : public FrameworkObject
{
    Q_OBJECT
    Q_PROPERTY(int length READ getCount CONSTANT)
public:
    AttributeList(const QList<Attribute *> &attributes, IFrameworkEnvironment *frame,
                  DVCore::ILogInterface *log);
    // Wraps each attribute in a new "Attribute".
    AttributeList(const QList<SAttribute> &attributes, IFrameworkEnvironment *frame,
                  DVCore::ILogInterface *log);
    ~AttributeList() override;

    Q_INVOKABLE int getCount() const;
    // Null when the index is negative or not below the count.
    Q_INVOKABLE Attribute *at(int index) const;
    Q_INVOKABLE Attribute *getItem(int index) const;

    const QList<Attribute *> &attributes() const { return m_Attributes; }

private:
    QList<Attribute *> m_Attributes;
};
