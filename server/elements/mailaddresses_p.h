#pragma once
// How the elements that read mail tell the addresses of an address list:
// the From of a reply, the "SendTo" of an element, the list a job was
// mailed to. One reader for all of them, the one the mail sender parses
// its recipients with.
#include "core/transfer/transfermime.h"
#include <QString>
#include <QStringList>

namespace MailAddresses {

// The text with each semicolon that parts two entries (the element's
// fields write lists so) made a comma; one inside a quoted name, a comment,
// angle brackets or ending a group stays.
inline QString commaSeparated(const QString &text)
{
    QString result = text;
    bool quoted = false;
    bool escaped = false;
    int comment = 0;
    bool angle = false;
    bool group = false;
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (escaped) {
            escaped = false;
        } else if (c == QLatin1Char('\\') && (quoted || comment > 0)) {
            escaped = true;
        } else if (quoted) {
            quoted = c != QLatin1Char('"');
        } else if (c == QLatin1Char('(')) {
            ++comment;
        } else if (comment > 0) {
            if (c == QLatin1Char(')'))
                --comment;
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('<')) {
            angle = true;
        } else if (c == QLatin1Char('>')) {
            angle = false;
        } else if (!angle && c == QLatin1Char(':')) {
            group = true;
        } else if (!angle && c == QLatin1Char(';')) {
            if (group)
                group = false;
            else
                result[i] = QLatin1Char(',');
        }
    }
    return result;
}

// The bare addresses of the mailboxes of `text`, in their order, as
// written. The list is read as RFC 5322 writes it: a quoted display name
// may hold commas and semicolons, comments in parentheses are no address,
// groups are opened; besides commas, semicolons part the entries as the
// element's fields write them. What holds no "@" is no address.
inline QStringList addressesOf(const QString &text)
{
    QList<QByteArray> found;
    QByteArray written;
    QStringList addresses;
    if (text.trimmed().isEmpty() || !DVCore::parseMailAddressList(commaSeparated(text), &found, &written))
        return addresses;
    for (const QByteArray &address : std::as_const(found)) {
        const QString bare = QString::fromUtf8(address).trimmed();
        if (bare.contains(QLatin1Char('@')) && !addresses.contains(bare))
            addresses.append(bare);
    }
    return addresses;
}

// The same, lower case: for comparing a sender with the recipients.
inline QStringList comparableAddressesOf(const QString &text)
{
    QStringList addresses = addressesOf(text);
    for (QString &address : addresses)
        address = address.toLower();
    addresses.removeDuplicates();
    return addresses;
}

} // namespace MailAddresses
