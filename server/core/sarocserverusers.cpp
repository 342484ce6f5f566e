/*
 * Looks up a user's e-mail addresses in the user database and packs them into one recipient text.
 */
#include "server/core/sarocserver.h"
#include "core/jobs/ijtrecords.h"
#include "core/jobs/userdbmanager.h"

using namespace DVCore;

EmailInfo SarocServer::getUserEmailInfo(const QString &userName)
{
    EmailInfo info;
    info.useHtml = QStringLiteral("No");
    if (userName.isEmpty())
        return info;
    QStringList emails;
    UserDBManager::getUserEmail(userName, emails);
    // Addresses "a" and "b" give "a;b"; an empty list gives an empty sendTo.
    info.sendTo = emails.join(QLatin1Char(';'));
    return info;
}
