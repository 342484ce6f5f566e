#include "scriptapi/job/occurrence.h"
#include "core/environment/localizemanager.h"
#include "core/environment/logrecord.h"

namespace {

const QString kProduced = QStringLiteral("Produced");
const QString kMoved = QStringLiteral("Moved");
const QString kProcessed = QStringLiteral("Processed");
const QString kFailed = QStringLiteral("Failed");

// Types whose entries record where the job went.
bool isRoutingType(const QString &type)
{
    return type == kProduced || type == kMoved || type == kProcessed;
}

} // namespace

namespace Occurrence8 {

Occurrence::Occurrence(QObject *parent)
{
    setParent(parent);
    setObjectName(QStringLiteral("Occurrence"));
}

Occurrence::Occurrence(const DVCore::OccurrenceFullInfo &record, IFrameworkEnvironment *frame,
                       DVCore::ILogInterface *log)
    : FrameworkObject(frame, log), m_Record(record)
{
    setObjectName(QStringLiteral("Occurrence"));
}

Occurrence::~Occurrence() = default;

QDateTime Occurrence::getTimeStamp() const
{
    return m_Record.Time;
}

QString Occurrence::getType() const
{
    return m_Record.Type;
}

QString Occurrence::getModule() const
{
    return m_Record.Module;
}

QString Occurrence::getFlow() const
{
    return m_Record.Flow;
}

QString Occurrence::getElement() const
{
    return m_Record.Element;
}

QString Occurrence::getOrigin() const
{
    return m_Record.Type == kProduced ? m_Record.Origin : QString();
}

QString Occurrence::getOutFolder() const
{
    return isRoutingType(m_Record.Type) ? m_Record.OutElement : QString();
}

QString Occurrence::getConnectionType() const
{
    return isRoutingType(m_Record.Type) ? m_Record.ConnectionType : QString();
}

int Occurrence::getSuccessLevel() const
{
    return m_Record.ConnectionType.startsWith(QLatin1String("Traffic")) ? m_Record.SuccessLevel
                                                                        : 0;
}

QString Occurrence::getBasicMessage() const
{
    return m_Record.Type == kFailed ? m_Record.Operation : QString();
}

QString Occurrence::getLocalizedMessage() const
{
    if (m_Record.Type != kFailed)
        return QString();
    LogRecord record;
    record.time = LogRecord::formatTime(m_Record.Time);
    record.type = QStringLiteral("error");
    record.module = m_Record.Module;
    record.operation = m_Record.Operation;
    record.argument = m_Record.Argument;
    record.flow = m_Record.Flow;
    record.element = m_Record.Element;
    record.user = m_Record.User;
    record.folder = m_Record.Folder;
    record.outfolder = m_Record.OutFolder;
    record.outfile = m_Record.OutFile;
    return DVCore::LocalizeManager::instance()->getMessage(record, QStringLiteral("Logging"));
}

OccurrenceList::OccurrenceList(const QList<DVCore::OccurrenceFullInfo> &records,
                               IFrameworkEnvironment *frame, DVCore::ILogInterface *log)
    : FrameworkObject(frame, log), m_Records(records)
{
    setObjectName(QStringLiteral("OccurrenceList"));
}

OccurrenceList::~OccurrenceList() = default;

OccurrenceList &OccurrenceList::operator+=(const OccurrenceList &other)
{
    m_Records += other.m_Records;
    setEnvironment(other.getEnvironment());
    setLogInterface(other.m_pLogInterface);
    return *this;
}

int OccurrenceList::getCount() const
{
    return int(m_Records.size());
}

QObject *OccurrenceList::at(int index) const
{
    if (index < 0 || index >= m_Records.size())
        return nullptr;
    return new Occurrence(m_Records.at(index), m_pEnvironment, m_pLogInterface);
}

QObject *OccurrenceList::getItem(int index) const
{
    return at(index);
}

} // namespace Occurrence8
