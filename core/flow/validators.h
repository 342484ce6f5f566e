#pragma once
#include "core/karnel_export.h"
#include <QString>
#include <QValidator>

namespace DVCore {

// Validators that property editors attach to their line edits. None changes
// the text or the cursor position. Owned by their Qt parent; one thread.

// Acceptable for an empty text or a valid URL, Intermediate otherwise.
class KARNEL_EXPORT URLValidator : public QValidator
{
public:
    explicit URLValidator(QObject *parent = nullptr);
    State validate(QString &text, int &position) const override;
};

// Addresses separated by `separator` (empty parts dropped): Acceptable when
// every part is a well-formed address, Intermediate at the first that is
// not.
class KARNEL_EXPORT EmailsValidator : public QValidator
{
public:
    explicit EmailsValidator(const QString &separator, QObject *parent = nullptr);
    State validate(QString &text, int &position) const override;
    // Whether one address is well formed.
    static bool isValidAddress(const QString &address);

private:
    QString m_separator;
};

// "hh:mm" with hours 00-23 and minutes 00-59; the empty text, ":" and
// "  :  " (an empty masked field) are Acceptable too. Otherwise
// Intermediate.
class KARNEL_EXPORT TimeValidator : public QValidator
{
    Q_OBJECT
public:
    explicit TimeValidator(QObject *parent = nullptr);
    State validate(QString &text, int &position) const override;
};

// File patterns, one per line (empty lines dropped): each must hold "*" or
// "?" and none of \ / : < > | ". Acceptable or Invalid.
class KARNEL_EXPORT FilePatternsValidator : public QValidator
{
public:
    explicit FilePatternsValidator(QObject *parent = nullptr);
    State validate(QString &text, int &position) const override;
};

} // namespace DVCore
