/*
 * Walks the backing folder of an element and counts files and job folders, in two forms that share
 * the rule object and the listing helper. Both resolve the root, return 0 when it is missing, and
 * build the SubfolderRules before the walk begins. One form queues folders by depth and lists each
 * when its turn comes; the other queues single entries, files and folders alike. In both, the
 * depth decides whether subfolders are entered or counted as jobs.
 */
#include "core/files/jobcounter.h"
#include "core/flow/flowobject.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/transfer/subfolderrules.h"
#include <QDir>
#include <QFileInfo>
#include <deque>
#include <map>
#include <memory>

namespace DVCore {

namespace {

// The rules of a count: the depth from the element, and for a submit
// hierarchy the ranges and folder filters its watcher follows; a plain
// folder has no filters, so it skips nothing.
std::unique_ptr<SubfolderRules> countRules(const FlowObject &element)
{
    // Empty or non-numeric text gives 0 levels, since toInt() returns 0 when it can't convert.
    const int levels = element.getFieldAsString(XMLKey::SUBFOLDERLEVELS).trimmed().toInt();
    if (element.getFieldAsString(XMLKey::TYPE) != XMLValues::SUBMITHIERARCHY)
        return std::make_unique<SubfolderRules>(levels, QString(), QString());
    auto rules = std::make_unique<SubfolderRules>(
        levels, element.getFieldAsString(XMLKey::PROCESSSUBFOLDERRANGE),
        element.getFieldAsString(XMLKey::SKIPSUBFOLDERRANGE));
    rules->makeFilters(element, nullptr);
    return rules;
}

QFileInfoList visibleEntries(const QString &folder, QDir::Filters kind)
{
    QFileInfoList entries = QDir(folder).entryInfoList(kind | QDir::NoDotAndDotDot, QDir::Name);
    for (auto it = entries.begin(); it != entries.end();) {
        if (SubfolderRules::isHiddenName(it->fileName()))
            it = entries.erase(it);
        else
            ++it;
    }
    return entries;
}

bool reached(int count, int limit)
{
    // The count is raised before this test, so with limit 0 the first file ends the walk and the
    // result is 1.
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
    const std::unique_ptr<SubfolderRules> rules = countRules(*element);

    // Depth → folders; lowest depth first, the latest added first among equals.
    std::map<int, std::deque<QString>> work;
    work[0].push_back(root);
    int count = 0;
    while (!work.empty()) {
        auto first = work.begin();
        // The path is copied out because pop_front() destroys the element, and the depth is read
        // before erase() makes the iterator invalid. An emptied queue must leave the map at once,
        // as front() needs one that holds something.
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
        // Here depth is that of the subfolders, one more than the folder's own: for the root it is
        // 1, and the rules are asked about level 0.
        if (!rules->entersSubfolders(depth - 1)) {
            // With limit 10, a count of 8 and five job folders here, the result is 13.
            count += int(folders.size()); // job folders
            if (reached(count, limit))
                return count;
            continue;
        }
        // The queue for a depth is created when the first folder is kept, so skipped folders leave
        // no empty queue behind.
        for (const QFileInfo &sub : folders) {
            if (!rules->skips(sub, depth))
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
    const std::unique_ptr<SubfolderRules> rules = countRules(*element);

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
        if (SubfolderRules::isHiddenName(entry.info.fileName()))
            continue;
        if (!entry.info.isDir()) {
            if (reached(++count, limit))
                return count;
            continue;
        }
        // The folder is itself a job at this depth: with three visible subfolders it adds 4. Its
        // files aren't counted, and the skip filters aren't asked.
        if (!rules->entersSubfolders(entry.depth - 1)) {
            if (reached(++count, limit))
                return count;
            count += int(visibleEntries(entry.info.absoluteFilePath(), QDir::Dirs).size());
            if (reached(count, limit))
                return count;
            continue;
        }
        if (rules->skips(entry.info, entry.depth))
            continue;
        for (const QFileInfo &info :
             visibleEntries(entry.info.absoluteFilePath(), QDir::Files | QDir::Dirs))
            work.push_back({info, entry.depth + 1});
    }
    return count;
}

} // namespace DVCore
