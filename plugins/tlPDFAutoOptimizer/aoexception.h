#pragma once
// The error of a pdfAutoOptimizer run step: thrown by value inside the
// plug-in and caught in executeJobImpl or getData, which log it when
// `m_report` is set. Never leaves the plug-in.
#include <QString>

struct AOException
{
    AOException() = default;
    explicit AOException(const QString &message) : m_report(true), m_message(message) {}
    AOException(const QString &message, const QString &argument)
        : m_report(true), m_message(message), m_argument(argument)
    {
    }

    bool m_report = false;
    QString m_message;  // with Qt placeholders
    QString m_argument; // the value of the message's argument
};
