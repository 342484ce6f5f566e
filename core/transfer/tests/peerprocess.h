#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

// A Python peer from the test data folder (FTP, SMTP or POP3 server) run
// for one test on 127.0.0.1. It prints "PORT <n>" once it listens; the
// object ends it when it goes. Python is the system's, which has the peers'
// packages.
class PeerProcess
{
public:
#ifdef TEST_DATA_DIR
    PeerProcess(const QString &script, const QStringList &arguments)
        : PeerProcess(QStringLiteral(TEST_DATA_DIR), script, arguments)
    {
    }
#endif
    // A script of another test's data folder.
    PeerProcess(const QString &folder, const QString &script, const QStringList &arguments)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(QStringList{folder + QLatin1Char('/') + script} + arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return;
        QElapsedTimer timer;
        timer.start();
        QByteArray out;
        while (timer.elapsed() < 15000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            out += m_process.readAllStandardOutput();
            const qsizetype at = out.indexOf("PORT ");
            const qsizetype end = at < 0 ? -1 : out.indexOf('\n', at);
            if (end > at) {
                m_port = quint16(out.mid(at + 5, end - at - 5).trimmed().toUInt());
                break;
            }
        }
    }
    ~PeerProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // 0 when the peer did not come up.
    quint16 port() const { return m_port; }
    QByteArray errors() { return m_process.readAllStandardError(); }

private:
    QProcess m_process;
    quint16 m_port = 0;
};
