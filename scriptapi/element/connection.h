#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include "core/flow/flowobject.h"
#include <QList>
#include <QString>
#include <QVariant>

class WendroBasic;

// The script class "Connection": one connection of the running element's
// flow, seen through the element object that made it (which answers the
// property questions). Scripts cannot create it. Used on the thread of its
// call only.
class VESPID_EXPORT Connection : public FrameworkObject
{
    Q_OBJECT
public:
    // Takes the frame and log interface of `element` (not owned; may be
    // null, then properties read as undefined).
    Connection(const DVCore::FlowObject &connection, WendroBasic *element);
    // Copies every field, the frame (joining its collector) and the log.
    Connection(const Connection &other);
    Connection &operator=(const Connection &other);
    ~Connection() override;

    const DVCore::FlowObject &flowObject() const { return m_Connection; }
    // The folder whose jobs the connection counts; empty when none.
    QString folderPath() const { return m_FolderPath; }
    bool hasProperty(const QString &name) const;

    // --- Script methods --------------------------------------------------------
    Q_INVOKABLE QString getName();
    Q_INVOKABLE QString getElementID();
    // Evaluated like the element's properties; `job` may be null.
    Q_INVOKABLE QVariant getPropertyValue(const QString &name);
    Q_INVOKABLE QVariant getPropertyValue(const QString &name, QObject *job);
    Q_INVOKABLE QVariant getPropertyValueList(const QString &name);
    Q_INVOKABLE QVariant getPropertyValueList(const QString &name, QObject *job);
    Q_INVOKABLE QVariant getPropertyEditor(const QString &name);
    Q_INVOKABLE QVariant isPropertyValueStatic(const QString &name);
    Q_INVOKABLE QVariant isPropertyValueActual(const QString &name);
    Q_INVOKABLE bool isOnHold();
    // Recursive: visible files below the folder; else visible top-level
    // files and folders. 0 without a folder.
    Q_INVOKABLE int getFileCount(bool recursive);
    Q_INVOKABLE qint64 getByteCount();
    // The "Type", or for a traffic-light connection "Traffic-data",
    // "Traffic-log", "Traffic-datawithlog" or "TrafficLight".
    Q_INVOKABLE QString getConnectionType();
    Q_INVOKABLE bool allowsSuccess();
    Q_INVOKABLE bool allowsWarning();
    Q_INVOKABLE bool allowsError();

private:
    bool allowsLevel(const QString &level) const;

    QString m_FolderPath;
    DVCore::FlowObject m_Connection;
    WendroBasic *m_pElement; // not owned, may be null
};

// The script class "ConnectionList": a read-only list of connections.
class VESPID_EXPORT ConnectionList : public FrameworkObject
{
    Q_OBJECT
    Q_PROPERTY(int length READ getCount CONSTANT)
public:
    ConnectionList(const QList<DVCore::FlowObject> &connections, WendroBasic *element);
    ConnectionList(const ConnectionList &other);
    ConnectionList &operator=(const ConnectionList &other);
    ~ConnectionList() override;

    const QList<DVCore::FlowObject> &connections() const { return m_Connections; }

    Q_INVOKABLE int getCount() const;
    // A new connection object for the index; null when it is out of range.
    Q_INVOKABLE QObject *at(int index);
    Q_INVOKABLE QObject *getItem(int index);

private:
    QList<DVCore::FlowObject> m_Connections;
    WendroBasic *m_pElement; // not owned, may be null
};
