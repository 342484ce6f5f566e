/*
 * Checks typed text for property editors and reports a QValidator state without changing the text.
 * The URL, e-mail and time checks answer Intermediate for unfinished input, so a line edit lets
 * the user go on typing, while the file pattern check answers Invalid. The regular expressions are
 * function-local statics, compiled at first use and then shared by later calls.
 */
#include "core/flow/validators.h"
#include <QRegularExpression>
#include <QUrl>

namespace DVCore {

URLValidator::URLValidator(QObject *parent)
    : QValidator(parent)
{
}

QValidator::State URLValidator::validate(QString &text, int &) const
{
    if (text.isEmpty() || QUrl(text).isValid())
        return Acceptable;
    return Intermediate;
}

EmailsValidator::EmailsValidator(const QString &separator, QObject *parent)
    : QValidator(parent)
    , m_separator(separator)
{
}

bool EmailsValidator::isValidAddress(const QString &address)
{
    // The address expression
    //   ^([a-zA-Z0-9_'+*$%\^&!\.\-])+\@(([a-zA-Z0-9\-])+\.)+([a-zA-Z0-9:]{2,4})+$
    // written without nested repetitions, which accept the same texts but
    // backtrack exponentially on long hostile input.
    static const QRegularExpression expression(
        QStringLiteral("^[a-zA-Z0-9_'+*$%^&!.\\-]+@(?:[a-zA-Z0-9\\-]+\\.)+[a-zA-Z0-9:]{2,}$"));
    return expression.match(address).hasMatch();
}

QValidator::State EmailsValidator::validate(QString &text, int &) const
{
    // An empty text yields no parts, so the loop is skipped and the field counts as Acceptable.
    const QStringList parts = text.split(m_separator, Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (!isValidAddress(part))
            return Intermediate;
    }
    return Acceptable;
}

TimeValidator::TimeValidator(QObject *parent)
    : QValidator(parent)
{
}

QValidator::State TimeValidator::validate(QString &text, int &) const
{
    if (text.isEmpty() || text == QLatin1String(":") || text == QLatin1String("  :  "))
        return Acceptable;
    static const QRegularExpression expression(QStringLiteral("^([0-9]{2})+\\:+([0-9]{2})$"));
    if (!expression.match(text).hasMatch())
        return Intermediate;
    const QStringList parts = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return Intermediate;
    // The expression checks digits but not ranges: "24:00" matches it and is stopped here, while
    // "23:59" passes.
    if (parts.at(0).toInt() > 23 || parts.at(1).toInt() > 59)
        return Intermediate;
    return Acceptable;
}

FilePatternsValidator::FilePatternsValidator(QObject *parent)
    : QValidator(parent)
{
}

QValidator::State FilePatternsValidator::validate(QString &text, int &) const
{
    static const QString forbidden = QStringLiteral("\\/:<>|\"");
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (!line.contains(QLatin1Char('*')) && !line.contains(QLatin1Char('?')))
            return Invalid;
        for (const QChar c : forbidden) {
            if (line.contains(c))
                return Invalid;
        }
    }
    return Acceptable;
}

} // namespace DVCore
