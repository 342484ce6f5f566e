#include "guilib/scriptinggui/scriptvalidator.h"

#include "scripthost/scriptdialect.h"

#include <QJSEngine>

namespace ScriptingGui {

ScriptValidator::ScriptValidator(QObject *parent)
    : QValidator(parent)
{
}

ScriptValidator::~ScriptValidator() = default;

QValidator::State ScriptValidator::validate(QString &text, int &) const
{
    if (text.trimmed().isEmpty())
        return Acceptable;
    // The Function constructor compiles the body and returns a function
    // that is never called: nothing of the script runs.
    QJSEngine engine;
    const QJSValue constructor = engine.globalObject().property(QStringLiteral("Function"));
    const QJSValue compiled =
        constructor.callAsConstructor({QJSValue(ScriptDialect::translate(text))});
    return compiled.isError() || !compiled.isCallable() ? Invalid : Acceptable;
}

} // namespace ScriptingGui
