#pragma once
#include "scripthost/quarro_export.h"
#include "scriptapi/frame/frameworkobject.h"
#include <QPointer>
#include <QString>
#include <QStringList>

class Connection;

// A snapshot of one property of the running flow element or of one of its
// connections, as the object model hands it to a script: tag, value, value
// list, editor and the two flags. It does not follow later changes of the
// property. It is an object (not a plain value) so that a token can carry
// it; it joins the run frame of its parent and goes with the run's other
// objects. Used on the thread of its run only.
class QUARRO_EXPORT Pair : public FrameworkObject
{
    Q_OBJECT
public:
    // Note the order: the editor comes before the value list. `parent` (not
    // owned) is the object the property belongs to.
    Pair(const QString &tag, const QString &value, const QString &editor,
         const QStringList &valueList, bool isStatic, bool isActual, QObject *parent);
    ~Pair() override;

    // The property of the current wendro object; null when it has none.
    static Pair *getPair(const QString &tag);
    // The property of a connection of the current wendro object; null when
    // the connection has none.
    static Pair *getPair(const QString &tag, Connection *connection);

    const QString &tag() const { return m_tag; }
    const QString &value() const { return m_value; }
    const QStringList &valueList() const { return m_valueList; }
    const QString &editor() const { return m_editor; }
    bool isStatic() const { return m_static; }
    bool isActual() const { return m_actual; }
    QObject *parentObject() const { return m_parent.data(); } // null once it is gone

private:
    QString m_tag;
    QString m_value;
    QStringList m_valueList;
    QString m_editor;
    bool m_static;
    bool m_actual;
    QPointer<QObject> m_parent;
};

// A property of the flow element as an object of its own.
class QUARRO_EXPORT WendroProperties : public Pair
{
    Q_OBJECT
public:
    WendroProperties(const QString &tag, const QString &editor, const QString &value,
                     const QStringList &valueList, bool isStatic, bool isActual, QObject *parent);
    ~WendroProperties() override;

    // The property of the current wendro object; null when it has none.
    static WendroProperties *getWendroProperties(const QString &tag);
};
