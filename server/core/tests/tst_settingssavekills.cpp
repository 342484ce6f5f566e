// The server program killed with SIGKILL while the designer saves its
// preferences, 30 times at moments spread over the saves: after each start
// the settings folder holds no half-written copy of the settings file (the
// file handler's ".~#~" temporaries), and the preferences still load.
#include "serverprogram.h"
#include "designer/connection/sarocconnection.h"
#include "tests/support/files.h"
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const int kTimeout = ServerProgram::kTimeout;
const char *const kArguments[] = {"tst_settingssavekills", nullptr};

} // namespace

class tst_SettingsSaveKills : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void killedSavesLeaveNoCopies();

private:
    QStringList temporaries() const
    {
        return QDir(m_appData + "/settings").entryList({QStringLiteral(".~#~*")},
                                                       QDir::AllEntries | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_root;
    ServerProgram m_server;
    QString m_appData;
};

void tst_SettingsSaveKills::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString data = m_root.filePath("data");
    m_appData = data + "/systemdata/Tamsel Software/Lomvard Server";
    const QString error = m_server.start(kProgram, data, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_SettingsSaveKills::cleanupTestCase()
{
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_SettingsSaveKills::killedSavesLeaveNoCopies()
{
    const QString settingsFile = m_appData + "/settings/settingsNew.xml";
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(settingsFile); }, kTimeout));
    const QString settings = QString::fromUtf8(TestSupport::readFile(settingsFile));
    QVERIFY(!settings.isEmpty());
    int leftAtKill = 0;
    for (int round = 0; round < 30; ++round) {
        {
            SarocConnection designer(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"), QString(),
                                     QStringLiteral("127.0.0.1"), m_server.designerPort());
            int answered = 0;
            connect(&designer, &SarocConnection::settingsSubmitted, this, [&](bool) { ++answered; });
            // Saves one after the other; the kill comes in the middle of one
            // of them, at a moment that moves on from round to round.
            designer.submitSettings(settings);
            QVERIFY(QTest::qWaitFor([&] { return answered > 0; }, kTimeout));
            designer.submitSettings(settings);
            designer.submitSettings(settings);
            QElapsedTimer wait;
            wait.start();
            while (wait.nsecsElapsed() < qint64(round % 10) * 700000)
                ;
            ::kill(pid_t(m_server.processId()), SIGKILL);
            QVERIFY(m_server.waitForExit(kTimeout));
        }
        if (!temporaries().isEmpty())
            ++leftAtKill;
        const QString error = m_server.restart();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(temporaries().isEmpty(), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(temporaries().join(' '))));
        QVERIFY(!TestSupport::readFile(settingsFile).isEmpty());
    }
    qInfo("%d kills left a half-written copy", leftAtKill);
}

QTEST_GUILESS_MAIN(tst_SettingsSaveKills)
#include "tst_settingssavekills.moc"
