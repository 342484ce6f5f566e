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

// The headings of the checkpoint's mail (keys of the mail texts, as the
// mail writes them), and the keyword its reply names the job with.
inline const QString kJobIdentifier = QStringLiteral("Job identifier: ");
inline const QString kMessageText = QStringLiteral("\n\nMessage text:\n");
inline const QString kChooseAny = QStringLiteral("\n\nPossible checkpoint actions (please choose any):");
inline const QString kChooseOne = QStringLiteral("\n\nPossible checkpoint actions (please choose one):");
inline const QString kTriggeredByFolder = QStringLiteral("\n\nEmail was triggered by this folder :\n");
inline const QString kTriggeredByFile = QStringLiteral("\n\nEmail was triggered by this file :\n");
inline const QString kAttachments = QStringLiteral("\n\nAttachments:");
inline const QString kMetadata = QStringLiteral("\n\nMetadata:\n");
inline const QString kImportant = QStringLiteral(
    "\n\n--- Important information ---\nReply message should contain the following lines:\n");

// The lines a heading of the checkpoint's mail is written as, in the
// language set for mails, each simplified: a reply that holds one of them
// unmarked quotes the mail there.
inline QStringList headingLines()
{
    QStringList lines;
    for (const QString &key : {kMessageText, kChooseAny, kChooseOne, kTriggeredByFolder, kTriggeredByFile,
                               kAttachments, kMetadata, kImportant}) {
        for (const QString &text : {localized(key), key}) {
            for (const QString &line : text.split(QLatin1Char('\n'))) {
                const QString simple = line.simplified();
                if (!simple.isEmpty() && !lines.contains(simple))
                    lines.append(simple);
            }
        }
    }
    return lines;
}

} // namespace MailTexts
