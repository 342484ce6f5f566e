#pragma once
#include <QValidator>

namespace ScriptingGui {

// Checks the syntax of a script of the script dialect without running it:
// the translated text is only parsed (as a function body) by a fresh
// JavaScript engine, so a script that would loop forever is checked at
// once. Blank text is acceptable. GUI thread (the engine's thread).
class ScriptValidator : public QValidator
{
    Q_OBJECT
public:
    explicit ScriptValidator(QObject *parent = nullptr);
    ~ScriptValidator() override;

    // Acceptable or Invalid; `position` is never changed.
    State validate(QString &text, int &position) const override;
};

} // namespace ScriptingGui
