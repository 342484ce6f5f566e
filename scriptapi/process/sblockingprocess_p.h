#pragma once
#include <QEventLoop>
#include <QProcess>

// The program that Process.execute runs to its end: enter() runs a private
// event loop on the calling thread until the program has finished or has
// failed to start. Other errors (a program that stops reading its input
// early makes a write error) do not end the wait: the program still runs
// and its exit code is yet to come. Used on one thread.
class SBlockingProcess : public QProcess
{
    Q_OBJECT
public:
    explicit SBlockingProcess(QObject *parent = nullptr);
    ~SBlockingProcess() override;

    // Returns at once when the program has already ended.
    void enter();

private slots:
    void exited();

private:
    QEventLoop *m_pLoop; // a child
    bool m_Ended = false;
};
