#include "scripthost/scriptdialect.h"

namespace ScriptDialect {

QString translate(const QString &source)
{
    return source;
}

const QString &builtins()
{
    static const QString script;
    return script;
}

} // namespace ScriptDialect
