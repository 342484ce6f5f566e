#pragma once
// Messages a POP3 server lists but will not hand out (its RETR answered
// with an error while the session goes on), the same rule for every
// element that receives mail: such a message is skipped for the pass it
// failed in, named (subject, sender, unique id) with the server's answer,
// and the messages after it are received. After kTriesBeforeProblem
// passes it is reported once as a problem of its own, an error; it is
// still tried in every later pass, quietly, and received once the server
// hands it out. One object per element, used by the element's pass thread
// only.
#include "server/elements/remotefields_p.h"
#include "core/environment/iloginterface.h"
#include <QHash>
#include <QSet>
#include <QString>

class UnfetchedMessages
{
public:
    static constexpr int kTriesBeforeProblem = 3;

    // One failed try of the message `key` (account and unique id).
    void note(DVCore::ILogInterface *log, const QString &key, const QString &uid, const QString &subject,
              const QString &from, const QString &answer)
    {
        const int tries = ++m_tries[key];
        const QString id = uid.isEmpty() ? QStringLiteral("none") : uid;
        if (tries < kTriesBeforeProblem)
            log->log(DVCore::SevWarning, skipped(),
                     RemoteFields::joinArguments({subject, from, id, answer}), false);
        else if (tries == kTriesBeforeProblem)
            log->log(DVCore::SevError, problem(),
                     RemoteFields::joinArguments({subject, from, id, QString::number(tries), answer}), false);
    }
    // A message fetched at last, or gone.
    void forget(const QString &key) { m_tries.remove(key); }
    // Forgets the messages of the account (keys starting with `account`)
    // the server no longer lists.
    void forgetAllBut(const QString &account, const QSet<QString> &listed)
    {
        for (auto it = m_tries.begin(); it != m_tries.end();) {
            if (it.key().startsWith(account) && !listed.contains(it.key()))
                it = m_tries.erase(it);
            else
                ++it;
        }
    }
    int tries(const QString &key) const { return m_tries.value(key); }

    static QString skipped()
    {
        return QStringLiteral("Message '%11' from '%12' (unique id %13) can't be fetched from the mail server "
                              "(%14); it stays there and is skipped in this pass");
    }
    static QString problem()
    {
        return QStringLiteral("Message '%11' from '%12' (unique id %13) could not be fetched from the mail "
                              "server in %14 passes (%15); it stays there, and the other messages are "
                              "received");
    }

private:
    QHash<QString, int> m_tries;
};
