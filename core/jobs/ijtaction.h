#pragma once
#include "core/karnel_export.h"
#include "core/metadata/sxml.h"
#include <QString>

namespace DVCore {

// A handle on one "Action" element of a ticket's "ActionList". Copies are
// handles on the same element; destroying a handle leaves the element in
// the ticket. A handle is used only while its ticket object lives, and by
// the thread that uses that ticket.
class KARNEL_EXPORT IJTAction
{
public:
    IJTAction(); // a null handle
    explicit IJTAction(const SNode &node);
    IJTAction(const IJTAction &other);
    IJTAction &operator=(const IJTAction &other);
    virtual ~IJTAction();

    bool isNull() const;
    // The attribute's text; empty when absent or on a null handle.
    QString getProperty(const QString &name) const;
    // Creates or replaces the attribute; nothing on a null handle.
    void setProperty(const QString &name, const QString &value);

    // Child elements of the action ("groups") named by the caller.
    SNode getGroup(const QString &name);  // null when there is none
    bool haveGroup(const QString &name);
    SNode createGroup(const QString &name); // created when missing

    // The action's "PluginTimeout"; when it is absent, not a number or 0,
    // `defaultTimeOut` is written there and returned. 0 on a null handle.
    // The ticket is not saved.
    quint64 checkTimeOut(quint64 defaultTimeOut);

    SNode node() const { return m_Node; }

private:
    SNode m_Node;
};

} // namespace DVCore
