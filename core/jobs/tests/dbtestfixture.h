#pragma once
// Fixture parts shared by the database tests: a private data root for the
// whole test program, a new, empty folder for each test function, askers
// started together and a lock held on a database file.
#include "tests/support/temproot.h"
#include <QDeadlineTimer>
#include <QList>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>
#include <vector>

namespace DBTest {

// The folders of one test program; `fileName` is the database file in the
// folder of a test function. Call makeRoot() from initTestCase(),
// makeFolder() from init() and removeFolder() from cleanup().
class Folders
{
public:
    explicit Folders(const QString &fileName) : m_FileName(fileName) {}

    void makeRoot() { m_Root = std::make_unique<TestSupport::TempRoot>(); }
    bool makeFolder()
    {
        m_Dir = std::make_unique<QTemporaryDir>();
        return m_Dir->isValid();
    }
    void removeFolder() { m_Dir.reset(); }

    QString folder() const { return m_Dir->path(); }
    QString filePath(const QString &name) const { return m_Dir->filePath(name); }
    QString file() const { return filePath(m_FileName); }

private:
    const QString m_FileName;
    std::unique_ptr<QTemporaryDir> m_Dir;
    std::unique_ptr<TestSupport::TempRoot> m_Root;
};

// Closes a database service and deletes its instance, ending its thread.
template<typename Service>
void endService()
{
    Service::instance()->closeDatabase();
    Service::finalize();
}

// Runs each of `tasks` on a thread of its own, all released at the same
// moment; true when all ended within two minutes.
inline bool runTogether(const QList<std::function<void()>> &tasks)
{
    QSemaphore start;
    std::vector<std::unique_ptr<QThread>> threads;
    for (const std::function<void()> &task : tasks) {
        threads.emplace_back(QThread::create([&start, task] {
            start.acquire();
            task();
        }));
        threads.back()->start();
    }
    start.release(int(tasks.size()));
    const QDeadlineTimer deadline(120000);
    bool ended = true;
    for (const std::unique_ptr<QThread> &thread : threads)
        ended = thread->wait(deadline) && ended;
    return ended;
}

// Runs `first` and `second` on two threads released at the same moment;
// true when both ended within two minutes.
inline bool runTogether(const std::function<void()> &first, const std::function<void()> &second)
{
    return runTogether(QList<std::function<void()>>{first, second});
}

// A connection of the test's own to a database file that holds a lock in
// the middle of a transaction: "begin exclusive" keeps every other
// connection out (writers wait for it), "begin" plus a read lets others
// write but not commit. SQLite makes the others wait up to its busy
// timeout (five seconds with Qt), then fails them.
class LockHolder
{
public:
    LockHolder(const QString &file, const QString &begin, const QString &read = QString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(file);
        QSqlQuery query(db);
        m_held = db.open() && query.exec(begin) && (read.isEmpty() || (query.exec(read) && query.next()));
    }
    ~LockHolder()
    {
        release();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isHeld() const { return m_held; }
    void release()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen()) {
                QSqlQuery(db).exec(QStringLiteral("commit"));
                db.close();
            }
        }
        m_held = false;
    }

private:
    const QString m_name = QStringLiteral("lockholder");
    bool m_held = false;
};

} // namespace DBTest
