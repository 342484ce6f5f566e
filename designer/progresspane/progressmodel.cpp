/*
 * Turns the server's progress document into table rows and serves their texts to a view.
 * setProgressInfo announces the rebuild with aboveUpdate, drops the old rows, parses the text,
 * inserts the new jobs sorted by flow and ends with belowUpdate; text that is no progress document
 * ends without that last signal. data reads the stored jobs through cellText, which works out the
 * elapsed time at the moment of the call. Both endings set the ready flag, which lets the next
 * request go out.
 */
#include "designer/progresspane/progressmodel.h"
#include "core/environment/clock.h"
#include "core/flow/xmlkey.h"
#include <QDomDocument>
#include <QMultiMap>
#include <QTime>

using DVCore::XMLKey;

namespace Omvika {

// The closing Z is plain text to Qt's parser, so a stamp is read as local time and not converted
// from UTC.
const QString ProgressModel::kTimeStampFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ");

ProgressModel::ProgressModel(QObject *)
    : QAbstractTableModel(nullptr)
{
}

ProgressModel::~ProgressModel() = default;

int ProgressModel::rowCount(const QModelIndex &parent) const
{
    // A table: items have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ProgressModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

QString ProgressModel::elapsedText(const QString &timeStamp, const QDateTime &now)
{
    const QDateTime start = QDateTime::fromString(timeStamp, kTimeStampFormat);
    // A stamp that does not parse counts as zero seconds. The remainder is taken before the cast,
    // so it fits an int: 25 hours are 90000 s, 90000 % 86400 = 3600, shown as 01:00:00.
    const qint64 seconds = start.isValid() ? start.secsTo(now) : 0;
    // QTime::addSecs wraps both ways at 24 hours.
    return QTime(0, 0).addSecs(int(seconds % 86400)).toString(QStringLiteral("hh:mm:ss"));
}

QString ProgressModel::cellText(const Job &job, int column) const
{
    switch (column) {
    case FlowColumn:
        return job.flowName;
    case ElementColumn:
        return job.elementName;
    case ProcessColumn:
        return job.module;
    case JobColumn:
        return job.fileName;
    case ElapsedColumn:
        return elapsedText(job.timeStamp, DVCore::Clock::now());
    case StatusColumn:
        return job.status;
    case ProgressColumn: {
        bool isNumber = false;
        const int value = job.progressValue.toInt(&isNumber);
        // Only -1 is left blank. Text that is no number still gets the percent sign: "x" is shown
        // as "x%" and an empty value as "%".
        if (isNumber && value == -1)
            return QString();
        return job.progressValue + QLatin1Char('%');
    }
    default:
        return QString();
    }
}

QVariant ProgressModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() < 0
        || index.column() >= ColumnCount)
        return QVariant();
    // The proxy sorts by the user role: the shown texts.
    if (role != Qt::DisplayRole && role != Qt::UserRole)
        return QVariant();
    // Sorting compares these texts and not numbers, so "100%" comes before "40%".
    return cellText(m_rows.at(index.row()), index.column());
}

QVariant ProgressModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case FlowColumn:
        return tr("Flow");
    case ElementColumn:
        return tr("Element");
    case ProcessColumn:
        return tr("Process");
    case JobColumn:
        return tr("Job");
    case ElapsedColumn:
        return tr("Time elapsed");
    case StatusColumn:
        return tr("Status");
    case ProgressColumn:
        return tr("Progress");
    default:
        return QVariant();
    }
}

void ProgressModel::removeAllRows()
{
    // beginRemoveRows needs a last row not below the first; an empty table would pass -1.
    if (m_rows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, int(m_rows.size()) - 1);
    m_rows.clear();
    endRemoveRows();
}

void ProgressModel::clearProgress()
{
    removeAllRows();
    m_ready = true;
}

void ProgressModel::setProgressInfo(const QString &text)
{
    // Sent while the old rows still exist, so that a listener can read the selection before the
    // removal clears it.
    emit aboveUpdate();
    removeAllRows();

    QDomDocument document;
    if (!document.setContent(text, true) || document.documentElement().tagName() != XMLKey::PROGRESSINFO) {
        // Not an answer to show; the next tick asks again.
        m_ready = true;
        return;
    }

    // A multimap returns the later of equal keys first.
    QMultiMap<QString, Job> byFlow;
    for (QDomElement item = document.documentElement().firstChildElement(XMLKey::PROGRESSITEM);
         !item.isNull(); item = item.nextSiblingElement(XMLKey::PROGRESSITEM)) {
        Job job;
        job.module = item.attribute(XMLKey::MODULE);
        job.ticket = item.attribute(XMLKey::TICKET);
        job.flowName = item.attribute(XMLKey::FLOWNAME);
        job.elementName = item.attribute(XMLKey::ELEMENTNAME);
        job.folderName = item.attribute(XMLKey::FOLDERNAME);
        job.fileName = item.attribute(XMLKey::FILENAME);
        job.timeStamp = item.attribute(XMLKey::TIMESTAMP);
        job.progressValue = item.attribute(XMLKey::PROGRESSVALUE);
        job.status = item.text();
        byFlow.insert(job.flowName, job);
    }
    // Ascending flow name, case sensitive: flows b, A, a, A in the document give the second A, the
    // first A, a, b.
    const QList<Job> rows = byFlow.values();
    if (!rows.isEmpty()) {
        beginInsertRows(QModelIndex(), 0, int(rows.size()) - 1);
        m_rows = rows;
        endInsertRows();
    }
    m_ready = true;
    emit belowUpdate();
}

} // namespace Omvika
