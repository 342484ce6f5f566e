#pragma once
// The host and run objects the object-model tests resolve events against:
// an entries manager that knows a fixture flow (made anew for every test
// function), a run frame, and a folder for the files a test makes.
#include "scripthost/objectmodel/applescriptsupport.h"
#include "scripthost/tests/hosttestsupport.h"
#include "scriptapi/tests/flowtestsupport.h"
#include "scriptapi/element/wendro.h"
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace AETest {

class RunFixture : public QObject
{
protected:
    // From initTestCase and cleanupTestCase.
    bool startHost()
    {
        if (!m_hostTemp.isValid() || !m_hostData.isValid())
            return false;
        m_manager = new HostTest::EntriesManager(m_hostTemp.path(), m_hostData.path(), &m_managerLog);
        return InitApplescriptSupport() == 0;
    }
    void stopHost()
    {
        IFrameworkEntriesManager::finalize();
        m_manager = nullptr;
    }
    // From init and cleanup.
    bool startRun()
    {
        m_fixture = std::make_unique<FlowTest::FlowFixture>();
        m_manager->setFlow(m_fixture->flow.get());
        m_files = std::make_unique<QTemporaryDir>();
        m_frame = std::make_unique<BaseFrameworkEnvironment>(
            nullptr, nullptr, QString(), QString(), GlobalUserPreferences(), RunModeRegular);
        return m_files->isValid();
    }
    void stopRun()
    {
        m_frame.reset();
        m_manager->setFlow(nullptr);
        m_fixture.reset();
        m_files.reset();
    }

    // The fixture flow's element "2" as the run's flow element.
    Wendro *newWendro()
    {
        return new Wendro(m_fixture->flow.get(), QStringLiteral("2"), m_frame.get(), nullptr, &m_log);
    }
    // A file of the test's folder with the bytes.
    QString file(const QString &name, const QByteArray &bytes = "data")
    {
        const QString path = m_files->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("can't write %s", qPrintable(path));
        return path;
    }

    QTemporaryDir m_hostTemp;
    QTemporaryDir m_hostData;
    RecordingLog m_managerLog;
    HostTest::EntriesManager *m_manager = nullptr;
    std::unique_ptr<FlowTest::FlowFixture> m_fixture;
    std::unique_ptr<QTemporaryDir> m_files;
    RecordingLog m_log;
    std::unique_ptr<BaseFrameworkEnvironment> m_frame;
};

} // namespace AETest
