#pragma once
// The SMTP relay of the preferences, as mail send and the checkpoints that
// mail their jobs reach it.
#include "server/settings/sarocsettings.h"
#include "core/transfer/mailsender.h"

namespace MailRelay {

// Server, login, sender and protection of the relay for the mailer's next
// sends. TLS as the preferences say, always with the certificate and host
// name checked: a refused certificate or a failed upgrade ends the send
// before the login goes out.
inline bool connectToRelay(DVCore::FileMailerManager *mailer, const SarocSettings &settings)
{
    mailer->setSecurity(settings.getSMTPSecurity(), true, settings.getTrustedMailCertificate());
    return mailer->connectToHost(settings.getSMTPServerAddress(), settings.getSMTPUserName(),
                                 settings.getSMTPPassword(), settings.getReplyEmailAddress(),
                                 settings.getUserNameInEmail(), settings.getSMTPAuth(),
                                 settings.getSMTPPort());
}

} // namespace MailRelay
