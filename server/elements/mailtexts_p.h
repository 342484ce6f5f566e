#pragma once
// What the elements that write mail share for their texts.
#include "core/environment/localizemanager.h"
#include <QString>

namespace MailTexts {

// A fixed text of a mail body in the language set for mails.
inline QString localized(const QString &text)
{
    return DVCore::LocalizeManager::instance()->getLocalizedMailMessage(text,
                                                                      QStringLiteral("Mail"));
}

// Line breaks of a text from the job become spaces: they would start a new
// header line.
inline QString oneLine(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace MailTexts
