#pragma once
// The set-up the log manager tests share: a fresh manager for each test
// function, with its console output in a buffer, and a new temporary folder
// for the files it writes.
#include "core/environment/localizemanager.h"
#include "core/environment/logmanager.h"
#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace LogTest {

// Test classes derive from it and call setUp() from init() and tearDown()
// from cleanup().
class ManagerFixture
{
protected:
    // The manager, made on first use; its console output goes to m_console.
    DVCore::LogManager *manager()
    {
        DVCore::LogManager *m = DVCore::LogManager::instance();
        m->setConsoleDevice(&m_console);
        return m;
    }

    void setUp()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_console.close();
        m_console.setData(QByteArray());
        m_console.open(QIODevice::WriteOnly);
        DVCore::LocalizeManager::instance();
        manager();
    }

    void tearDown()
    {
        DVCore::LogManager::finalize();
        m_dir.reset();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QBuffer m_console;
};

} // namespace LogTest
