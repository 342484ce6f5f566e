#pragma once
#include "scripthost/quarro_export.h"
#include "scripthost/scriptinterpreter.h"

class IFrameworkEnvironment;

// The script classes of the script API under their script names, and the
// objects scripts create with new ("Document", "Map", "Process", "File",
// "ByteArray", "FileStatistics", "DataSource", "Statement", "SOAP"). The
// environment's basic-suite flag chooses the read-only classes behind
// "Document", "Job" and "Wendro". Every object it builds belongs to the
// factory's environment (its collector frees it) and logs through the
// process-wide logger. Used on its interpreter's thread.
class QUARRO_EXPORT QSAObjectsFactory : public ScriptObjectFactory
{
    Q_OBJECT
public:
    // `environment` is not owned. `interpreter` (may be null) is the one
    // the class-level objects of "File" and "SOAP" raise errors in; null
    // for the evaluators and the script editors.
    QSAObjectsFactory(IFrameworkEnvironment *environment, ScriptInterpreter *interpreter);
    ~QSAObjectsFactory() override;

    QObject *create(const QString &className, const QJSValueList &arguments,
                    QObject *context) override;

    IFrameworkEnvironment *environment() const { return m_pEnvironment; }
    // A persistent interpreter's factory follows the current run.
    void setEnvironment(IFrameworkEnvironment *environment);

private:
    IFrameworkEnvironment *m_pEnvironment; // not owned
};
