#pragma once
// What tests that run the server program look for in its data: a job's
// file below a folder (with its unique name prefix or without), the ticket
// of a job and the problem cause it records.
#include "tests/support/files.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

namespace ServerData {

// The path of the first item named `name` (with a job's prefix or without)
// below `root`; empty when there is none.
inline QString itemBelow(const QString &root, const QString &name)
{
    QDirIterator it(root, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    const QRegularExpression prefixed(QStringLiteral("^_[0-9A-Za-z]{5}_") + QRegularExpression::escape(name) + "$");
    while (it.hasNext()) {
        const QString path = it.next();
        const QString file = QFileInfo(path).fileName();
        if (file == name || prefixed.match(file).hasMatch())
            return path;
    }
    return QString();
}

// The text of the ticket of the job with the prefix, among the tickets of
// the server's application data `appData`; empty without one.
inline QString ticketText(const QString &appData, const QString &prefix)
{
    const QString attribute = QStringLiteral("\"_%1_").arg(prefix);
    QDirIterator it(appData + "/tickets", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString text = QString::fromUtf8(TestSupport::readFile(it.next()));
        if (text.contains(attribute) || text.contains(QStringLiteral("/_%1_").arg(prefix)))
            return text;
    }
    return QString();
}

// The problem cause ("ProblemMessage") the ticket of the job with the
// prefix records.
inline QString problemCause(const QString &appData, const QString &prefix)
{
    return QRegularExpression(QStringLiteral("ProblemMessage=\"([^\"]*)\"")).match(ticketText(appData, prefix)).captured(1);
}

// The unique name prefix of the job file at `path`.
inline QString prefixOf(const QString &path)
{
    return QFileInfo(path).fileName().section(QLatin1Char('_'), 1, 1);
}

} // namespace ServerData
