#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include "server/service/servicegate.h"

struct soap;
class SarocServer;
class SarocGSoapThread;
namespace mirabo {
class MiraboGSoapThread;
}

// The caller of one request of either network service: the HTTP
// basic-authentication user id split into user name and flavour, the
// password and the peer's IPv4 address, and what the service's gate found
// of them once the headers were read (Unchecked without a gate). A plain
// value.
struct ClientConnectionInfo
{
    QString userName;
    QString password;
    QString flavour;
    QString clientIp;
    ServiceGate::Caller checked = ServiceGate::Caller::Unchecked;
};

// The server core's handle on its two network services: it owns the
// designer-service and client-service listener threads, starts them when the
// server has started and stops them in two steps at shutdown, and tells the
// operation bodies who is calling.
//
// The static identity functions any thread may call. startListening,
// stopListening and finalizeNetwork are called by the server core one after
// the other, never at the same time.
class ConnectionManager : public QObject
{
public:
    explicit ConnectionManager(SarocServer *server);
    ~ConnectionManager() override;

    // At start, once the flows are loaded and before any of them runs or
    // the start's clean-up judges the tickets: finishes or undoes the
    // replacements of waiting jobs the earlier run left half done
    // (mirabo::removeReplacedLeftovers).
    void settleReplacements() const;
    // Makes the designer secret when there is none, then starts both
    // listeners; true when both threads run at the moment of the check.
    bool startListening() const;
    // Stops the client service; returns once its connections have ended.
    void stopListening() const;
    // Stops the designer service.
    void finalizeNetwork() const;

    SarocGSoapThread *designerListener() const { return m_pSarocThread; }
    mirabo::MiraboGSoapThread *clientListener() const { return m_pMiraboThread; }

    // The caller of the request served on `context`; empty without one.
    static ClientConnectionInfo getConnectionInfo(struct soap *context);
    // The identity from a decoded user id and password (null: absent) and
    // the peer address; what getConnectionInfo does once it has read them.
    static ClientConnectionInfo makeConnectionInfo(const char *userId, const char *password,
                                                   quint32 ip);
    // The peer's IPv4 address as "%1.%2.%3.%4", and as a number.
    static QString getClientIP(struct soap *context);
    static quint32 peerAddress(const struct soap *context);
    static QString formatIPv4(quint32 ip);
    // The flavour is the designer's ("Lomvard", letter case aside).
    static bool isValidFlavor(const ClientConnectionInfo &info);
    // The designer's flavour and the installation's designer secret as the
    // password: what every designer operation requires. What the gate found
    // at the headers stands when it checked them.
    static bool isDesigner(const ClientConnectionInfo &info);
    // The user database accepts the user name with the password. What the
    // gate found at the headers stands when it checked them; otherwise the
    // check is made as the gate makes it (refusals from one address
    // delayed).
    static bool isValidClient(const ClientConnectionInfo &info);

    // The gates' checks of a request's caller once its HTTP headers are
    // read (ServiceGate::CallerCheck). A request without credentials is
    // refused at once. Refusals are counted per address and user name, for
    // each service on its own: past a few in a row, that user name's next
    // attempts from that address are refused without a check for a time
    // that doubles with each further refusal (up to a limit), so no serving
    // thread waits for it and other addresses are not slowed; the first
    // such refusal of a burst is logged. A success of that user name at
    // that address ends the burst; no other login does.
    static bool checkClientCaller(struct soap *context);
    static bool checkDesignerCaller(struct soap *context);
    // Refusals allowed before the delay, its first and longest length
    // (defaults 5, 1 s, 60 s); forgets what was counted. For tests.
    static void setLoginDelays(int freeRefusals, qint64 firstDelayMs, qint64 longestDelayMs);

    // The secret the designer must present (set by startListening; tests
    // set their own). Empty: no designer is accepted.
    static void setDesignerSecret(const QByteArray &secret);
    static QByteArray designerSecret();

    // The server core; written once by the constructor before any listener
    // starts, read by the operation bodies.
    static SarocServer *m_pSarocServer;

private:
    SarocGSoapThread *m_pSarocThread = nullptr;          // owned (QObject child)
    mirabo::MiraboGSoapThread *m_pMiraboThread = nullptr; // owned (QObject child)
};
