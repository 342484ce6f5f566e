#pragma once
#include <QString>
#include <QStringList>

// Which of the server's network services could not listen in this process,
// and why. A listener that can't bind its port reports it here: the reason
// goes to standard error and the log at once, and the running server's
// status command ("-v") lists the services that are down. Any thread may
// call it.
class ListenStatus
{
public:
    // `service` as people name it ("client service"), the port it wanted and
    // the system's reason ("Address already in use").
    static void failed(const QString &service, unsigned port, const QString &reason);
    // The service listens (again): it is no longer down.
    static void listening(const QString &service);
    // "client service on port 51008: Address already in use", one per
    // service that is down, in the order they failed.
    static QStringList down();
    // The system's text for the error number a failed bind left.
    static QString reasonOf(int error);
};
