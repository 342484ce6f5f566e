/*
 * Counts the entries of an item's folder on a timer thread and publishes the result in an atomic
 * integer. The constructor takes a quick first count on the calling thread. startCounting() then
 * copies what the thread needs and starts it, after which onTimer() stores a fresh count and
 * derives the next interval from the time that count took. The copied members may be written only
 * while the thread is stopped, which the isRunning() test in startCounting() ensures.
 */
#include "designer/canvas/elementjobsenumerator.h"
#include "core/files/jobcounter.h"
#include "core/flow/filefilter.h"
#include "core/flow/flowobject.h"
#include "designer/canvas/flowabstractitem.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

namespace Omvika {

ElementJobsEnumerator::ElementJobsEnumerator(FlowAbstractItem *item, int interval)
    : DVCore::TimerThread(static_cast<unsigned long>(interval))
    , m_pItem(item)
{
    const QString path = item->itemPath();
    if (!path.isEmpty() && QFileInfo(path).isDir())
        m_jobCount.store(static_cast<int>(FlowAbstractItem::visibleEntries(path).size()));
}

ElementJobsEnumerator::~ElementJobsEnumerator()
{
    // The thread must have ended before the members it reads, m_object among them, are destroyed.
    stopCounting();
}

void ElementJobsEnumerator::startCounting()
{
    if (isRunning())
        return;
    // The snapshot: the thread works on these and never on the item, so
    // the item's flow object may be exchanged or freed while a count runs.
    m_type = m_pItem->itemType();
    m_path = m_pItem->itemPath();
    m_object.reset(m_pItem->flowObject() ? m_pItem->flowObject()->clone() : nullptr);
    start();
}

void ElementJobsEnumerator::stopCounting()
{
    if (isRunning())
        stop();
    wait();
}

unsigned long ElementJobsEnumerator::nextInterval(qint64 elapsedMs)
{
    // A count of 1500 ms gives 2000 ms and one of 4000 ms gives 5000 ms, so the interval is never
    // shorter than the count.
    if (elapsedMs <= 2000)
        return 2000;
    return static_cast<unsigned long>(elapsedMs * 1.25);
}

void ElementJobsEnumerator::onTimer()
{
    QElapsedTimer timer;
    timer.start();
    m_jobCount.store(enumerateJobs());
    setInterval(nextInterval(timer.elapsed()));
}

int ElementJobsEnumerator::enumerateJobs()
{
    return countJobs(m_type, m_path, m_object.get());
}

int ElementJobsEnumerator::countJobs(const QString &type, const QString &path,
                                     const DVCore::FlowObject *object)
{
    if (type == QLatin1String("ArchiveHierarchy") || type == QLatin1String("SubmitHierarchy"))
        return object ? DVCore::JobCounter::countJobsOptimized(object, 100) : 0;
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return 0;
    static const QRegularExpression notHidden(QStringLiteral("^[^\\.].*$"));
    int n = 0;
    for (const QString &name : FlowAbstractItem::visibleEntries(path)) {
        if (notHidden.match(name).hasMatch())
            ++n;
    }
    if (n == 0 || !object)
        return n;
    std::unique_ptr<DVCore::IFileFilter> filter(
        DVCore::FileFilter::getSkipFoldersFilter(object->clone2()));
    if (!filter)
        return n;
    const QStringList subfolders =
        QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    // Folders that the filter accepts are taken off again: five entries with two such folders
    // leave three.
    for (const QString &name : subfolders) {
        if (notHidden.match(name).hasMatch() && filter->acceptFile(QFileInfo(name)))
            --n;
    }
    return n;
}

} // namespace Omvika
