#pragma once
#include "core/flow/variabletypes.h"
#include "core/karnel_export.h"
#include <QList>
#include <QString>
#include <QStringList>

namespace DVCore {

// Splits one property text into its text parts and variable references
// ("[Job.Name]", "[Job.PrivateData:Key='a']"). One object parses one text
// once: construct, call parse(), read the result lists. "[[" in plain text
// stands for one "["; outside quoted values no white space is allowed inside
// a reference; a character of code 0 ends the text. The first error ends the
// parse with one entry in errors(). Not shared between threads.
class KARNEL_EXPORT TextPropertyParser
{
public:
    explicit TextPropertyParser(const QString &text);

    // True when the whole text parsed; the lists are then complete.
    bool parse();
    // Moves one character on: previous <- current <- next <- the text at
    // the new position (0 beyond the end). False when the new current
    // character is 0, which ends the text.
    bool readNext();

    const QStringList &textParts() const { return m_textParts; }
    const QStringList &variableTexts() const { return m_variableTexts; }
    const QList<Variable> &variables() const { return m_variables; }
    const QList<VariableError> &errors() const { return m_errors; }

private:
    bool fail(const QString &message, const QString &p12 = QString());

    QString m_text;
    int m_position = 0; // index of the look-ahead character m_next
    char16_t m_previous = 0;
    char16_t m_current = 0;
    char16_t m_next = 0;
    QStringList m_textParts;
    QStringList m_variableTexts;
    QList<Variable> m_variables;
    QList<VariableError> m_errors;
};

} // namespace DVCore
