#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"
#include "scriptapi/job/jobbasic.h"
#include "core/files/filehandler.h"
#include "core/flow/flow.h"

using DVCore::FlowObject;

namespace {

const QString kName = QStringLiteral("Name");
const QString kType = QStringLiteral("Type");
const QString kFolder = QStringLiteral("Folder");
const QString kHold = QStringLiteral("Hold");
const QString kTrafficLight = QStringLiteral("TrafficLight");
const QString kTrafficType = QStringLiteral("TrafficType");
const QString kYes = QStringLiteral("Yes");

// The folder path of the element `id` of the flow when it is a folder.
QString folderOf(const DVCore::Flow &flow, const QString &id)
{
    if (id.isEmpty())
        return QString();
    const FlowObject object = flow.getFlowObject(id);
    if (object.isNull() || object.getFieldAsString(kType) != kFolder)
        return QString();
    return object.getFolderPath(true);
}

// The connection leaves a folder: the jobs waiting there; it enters one:
// what has arrived there.
QString connectionFolder(const FlowObject &connection, const WendroBasic *element)
{
    if (connection.isNull())
        return QString();
    const DVCore::Flow flow =
        element && element->flow() ? *element->flow() : connection.getFlow();
    QString folder = folderOf(flow, connection.getFieldAsString(QStringLiteral("Sourceobject")));
    if (folder.isEmpty())
        folder = folderOf(flow, connection.getFieldAsString(QStringLiteral("Destobject")));
    return folder;
}

} // namespace

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(const FlowObject &connection, WendroBasic *element)
    : FrameworkObject(element ? element->getEnvironment() : nullptr,
                      element ? element->getLogInterface() : nullptr)
    , m_FolderPath(connectionFolder(connection, element))
    , m_Connection(connection)
    , m_pElement(element)
{
    setObjectName(QStringLiteral("Connection"));
}

Connection::Connection(const Connection &other)
    : FrameworkObject(other.getEnvironment(), other.m_pLogInterface)
    , m_FolderPath(other.m_FolderPath)
    , m_Connection(other.m_Connection)
    , m_pElement(other.m_pElement)
{
    setObjectName(QStringLiteral("Connection"));
}

Connection &Connection::operator=(const Connection &other)
{
    if (this == &other)
        return *this;
    m_FolderPath = other.m_FolderPath;
    m_Connection = other.m_Connection;
    m_pElement = other.m_pElement;
    if (getEnvironment() != other.getEnvironment())
        setEnvironment(other.getEnvironment());
    setLogInterface(other.m_pLogInterface);
    return *this;
}

Connection::~Connection() = default;

bool Connection::hasProperty(const QString &name) const
{
    return !m_Connection.isNull() && m_Connection.hasField(name);
}

QString Connection::getName()
{
    return m_Connection.isNull() ? QString() : m_Connection.getFieldAsString(kName);
}

QString Connection::getElementID()
{
    return m_Connection.getProperty(QStringLiteral("Id"));
}

QVariant Connection::getPropertyValue(const QString &name)
{
    return getPropertyValue(name, nullptr);
}

QVariant Connection::getPropertyValue(const QString &name, QObject *job)
{
    return m_pElement
        ? m_pElement->getPropertyValue(name, m_Connection, qobject_cast<JobBasic *>(job))
        : QVariant();
}

QVariant Connection::getPropertyValueList(const QString &name)
{
    return getPropertyValueList(name, nullptr);
}

QVariant Connection::getPropertyValueList(const QString &name, QObject *job)
{
    return m_pElement
        ? m_pElement->getPropertyValueList(name, m_Connection, qobject_cast<JobBasic *>(job))
        : QVariant();
}

QVariant Connection::getPropertyEditor(const QString &name)
{
    return m_pElement ? m_pElement->getPropertyEditor(name, m_Connection) : QVariant();
}

QVariant Connection::isPropertyValueStatic(const QString &name)
{
    return m_pElement ? m_pElement->isPropertyValueStatic(name, m_Connection) : QVariant();
}

QVariant Connection::isPropertyValueActual(const QString &name)
{
    return m_pElement ? m_pElement->isPropertyValueActual(name, m_Connection) : QVariant();
}

bool Connection::isOnHold()
{
    return !m_Connection.isNull() && m_Connection.getFieldAsBool(kHold);
}

int Connection::getFileCount(bool recursive)
{
    if (m_FolderPath.isEmpty())
        return 0;
    return recursive ? DVCore::FileHandler::getFileCount(m_FolderPath)
                     : DVCore::FileHandler::getTopLevelFileCount(m_FolderPath);
}

qint64 Connection::getByteCount()
{
    return m_FolderPath.isEmpty() ? 0 : DVCore::FileHandler::getByteCount(m_FolderPath);
}

QString Connection::getConnectionType()
{
    if (m_Connection.isNull())
        return QString();
    const QString type = m_Connection.getFieldAsString(kType);
    if (type != kTrafficLight)
        return type;
    const QString traffic = m_Connection.getFieldAsString(kTrafficType);
    if (traffic == QLatin1String("Data"))
        return QStringLiteral("Traffic-data");
    if (traffic == QLatin1String("Log"))
        return QStringLiteral("Traffic-log");
    if (traffic == QLatin1String("Data with log"))
        return QStringLiteral("Traffic-datawithlog");
    return kTrafficLight;
}

bool Connection::allowsLevel(const QString &level) const
{
    return !m_Connection.isNull() && m_Connection.getFieldAsString(kType) == kTrafficLight
        && m_Connection.getFieldAsString(level) == kYes;
}

bool Connection::allowsSuccess()
{
    return allowsLevel(QStringLiteral("Success"));
}

bool Connection::allowsWarning()
{
    return allowsLevel(QStringLiteral("Warning"));
}

bool Connection::allowsError()
{
    return allowsLevel(QStringLiteral("Error"));
}

// ---------------------------------------------------------------------------
// ConnectionList

ConnectionList::ConnectionList(const QList<FlowObject> &connections, WendroBasic *element)
    : FrameworkObject(element ? element->getEnvironment() : nullptr,
                      element ? element->getLogInterface() : nullptr)
    , m_Connections(connections)
    , m_pElement(element)
{
    setObjectName(QStringLiteral("ConnectionList"));
}

ConnectionList::ConnectionList(const ConnectionList &other)
    : FrameworkObject(other.getEnvironment(), other.m_pLogInterface)
    , m_Connections(other.m_Connections)
    , m_pElement(other.m_pElement)
{
    setObjectName(QStringLiteral("ConnectionList"));
}

ConnectionList &ConnectionList::operator=(const ConnectionList &other)
{
    if (this == &other)
        return *this;
    m_Connections = other.m_Connections;
    m_pElement = other.m_pElement;
    if (getEnvironment() != other.getEnvironment())
        setEnvironment(other.getEnvironment());
    setLogInterface(other.m_pLogInterface);
    return *this;
}

ConnectionList::~ConnectionList() = default;

int ConnectionList::getCount() const
{
    return int(m_Connections.size());
}

QObject *ConnectionList::at(int index)
{
    if (index < 0 || index >= m_Connections.size())
        return nullptr;
    return new Connection(m_Connections.at(index), m_pElement);
}

QObject *ConnectionList::getItem(int index)
{
    return at(index);
}
