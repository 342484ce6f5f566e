#include "core/files/jobcounter.h"
#include "core/flow/filefilter.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/transfer/basicwatchfolder.h"
#include <QDir>
#include <QFileInfo>
#include <deque>
#include <map>
#include <memory>

namespace DVCore {

namespace {

const QString kTempPrefix = QStringLiteral(".~#~");

bool isHiddenName(const QString &name)
{
    return name.startsWith(kTempPrefix) || name.startsWith(QLatin1Char('.'));
}

// The element's settings that steer a count.
class JobCountRules
{
public:
    explicit JobCountRules(const FlowObject &element)
    {
        m_Levels = element.getFieldAsString(XMLKey::SUBFOLDERLEVELS).trimmed().toInt();
        if (element.getFieldAsString(XMLKey::TYPE) != XMLValues::SUBMITHIERARCHY)
            return;
        m_Hierarchy = true;
        m_ProcessRange = element.getFieldAsString(XMLKey::PROCESSSUBFOLDERRANGE);
        m_SkipRange = element.getFieldAsString(XMLKey::SKIPSUBFOLDERRANGE);
        m_Skip.reset(FileFilter::getSkipFoldersFilter(element));
        if (m_Skip) {
            if (m_Skip->getFilterType() == 1) // "No Folders"
                m_SkipRange.clear();
            m_Skip->useEmptyTicket = true; // the folder is judged, not a job's ticket
        }
        m_Process.reset(FileFilter::getProcessOnlyFoldersFilter(element));
        if (m_Process) {
            if (m_Process->getFilterType() == 0) // "All Folders"
                m_ProcessRange.clear();
            m_Process->useEmptyTicket = true;
        }
    }

    int levels() const { return m_Levels; }

    // Whether the walk enters the subfolder at the depth.
    bool enters(const QFileInfo &folder, int depth) const
    {
        if (!m_Hierarchy)
            return true;
        if (m_Process) {
            if (BasicFolderMirror::validateRange(depth, m_ProcessRange)
                && !m_Process->acceptFile(folder))
                return false;
        } else if (m_Skip) {
            if (BasicFolderMirror::validateRange(depth, m_SkipRange) && m_Skip->acceptFile(folder))
                return false;
        }
        return true;
    }

private:
    int m_Levels = 0;
    bool m_Hierarchy = false;
    QString m_ProcessRange;
    QString m_SkipRange;
    std::unique_ptr<IFileFilter> m_Process; // deleted however the count ends
    std::unique_ptr<IFileFilter> m_Skip;
};

QFileInfoList visibleEntries(const QString &folder, QDir::Filters kind)
{
    QFileInfoList entries = QDir(folder).entryInfoList(kind | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = entries.begin(); it != entries.end();) {
        if (isHiddenName(it->fileName()))
            it = entries.erase(it);
        else
            ++it;
    }
    return entries;
}

bool reached(int count, int limit)
{
    return limit >= 0 && count >= limit;
}

} // namespace

int JobCounter::countJobsOptimized(const FlowObject *element, int limit)
{
    if (!element || element->isNull())
        return 0;
    const QString root = element->getFolderPath(true);
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return 0;
    const JobCountRules rules(*element);

    // Depth → folders; lowest depth first, the latest added first among equals.
    std::map<int, std::deque<QString>> work;
    work[0].push_back(root);
    int count = 0;
    while (!work.empty()) {
        auto first = work.begin();
        const QString folder = first->second.front();
        first->second.pop_front();
        const int depth = first->first + 1;
        if (first->second.empty())
            work.erase(first);

        for (const QFileInfo &file : visibleEntries(folder, QDir::Files)) {
            Q_UNUSED(file);
            if (reached(++count, limit))
                return count;
        }
        const QFileInfoList folders = visibleEntries(folder, QDir::Dirs);
        if (rules.levels() < depth) {
            count += int(folders.size()); // job folders
            if (reached(count, limit))
                return count;
            continue;
        }
        for (const QFileInfo &sub : folders) {
            if (rules.enters(sub, depth))
                work[depth].push_front(sub.absoluteFilePath());
        }
    }
    return count;
}

int JobCounter::countJobs(const FlowObject *element, int limit)
{
    if (!element || element->isNull())
        return 0;
    const QString root = element->getFolderPath(true);
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return 0;
    const JobCountRules rules(*element);

    struct Entry
    {
        QFileInfo info;
        int depth;
    };
    std::deque<Entry> work;
    for (const QFileInfo &info : visibleEntries(root, QDir::Files | QDir::Dirs))
        work.push_back({info, 1});
    int count = 0;
    while (!work.empty()) {
        const Entry entry = work.front();
        work.pop_front();
        if (entry.info.fileName().startsWith(kTempPrefix))
            continue;
        if (!entry.info.isDir()) {
            if (reached(++count, limit))
                return count;
            continue;
        }
        if (entry.depth > rules.levels()) {
            if (reached(++count, limit))
                return count;
            count += int(visibleEntries(entry.info.absoluteFilePath(), QDir::Dirs).size());
            if (reached(count, limit))
                return count;
            continue;
        }
        if (!rules.enters(entry.info, entry.depth))
            continue;
        for (const QFileInfo &info :
             visibleEntries(entry.info.absoluteFilePath(), QDir::Files | QDir::Dirs))
            work.push_back({info, entry.depth + 1});
    }
    return count;
}

} // namespace DVCore
