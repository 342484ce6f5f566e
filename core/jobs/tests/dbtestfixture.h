#pragma once
// Fixture parts shared by the database tests: a private data root for the
// whole test program, a new, empty folder for each test function and two
// askers started together.
#include "tests/support/temproot.h"
#include <QDeadlineTimer>
#include <QSemaphore>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <memory>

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

// Runs `first` and `second` on two threads released at the same moment;
// true when both ended within two minutes.
inline bool runTogether(const std::function<void()> &first, const std::function<void()> &second)
{
    QSemaphore start;
    auto released = [&start](const std::function<void()> &ask) {
        return QThread::create([&start, ask] {
            start.acquire();
            ask();
        });
    };
    std::unique_ptr<QThread> one(released(first));
    std::unique_ptr<QThread> two(released(second));
    one->start();
    two->start();
    start.release(2);
    const bool oneEnded = one->wait(QDeadlineTimer(120000));
    const bool twoEnded = two->wait(QDeadlineTimer(120000));
    return oneEnded && twoEnded;
}

} // namespace DBTest
