#include "scriptapi/element/connection.h"
#include "scriptapi/element/wendro.h"

Connection::Connection(const DVCore::FlowObject &connection, WendroBasic *element)
    : FrameworkObject(element ? element->getEnvironment() : nullptr,
                      element ? element->getLogInterface() : nullptr),
      m_Connection(connection), m_pElement(element)
{
    setObjectName(QStringLiteral("Connection"));
}

Connection::~Connection() = default;

ConnectionList::ConnectionList(const QList<DVCore::FlowObject> &connections,
                               WendroBasic *element)
    : FrameworkObject(element ? element->getEnvironment() : nullptr,
                      element ? element->getLogInterface() : nullptr),
      m_Connections(connections), m_pElement(element)
{
    setObjectName(QStringLiteral("ConnectionList"));
}

ConnectionList::~ConnectionList() = default;
