#pragma once
#include "scripthost/quarro_export.h"
#include "scripthost/scriptinterpreter.h"

// The utility classes of every interpreter. The registration mode chooses
// them: DirClass (2) gives "Dir" (folders); files and processes come from
// the objects factory. Used on its interpreter's thread.
class QUARRO_EXPORT ScriptUtilFactory : public ScriptObjectFactory
{
    Q_OBJECT
public:
    enum RegistrationMode : unsigned { DirClass = 2 };
    explicit ScriptUtilFactory(unsigned registrationMode = DirClass);
    ~ScriptUtilFactory() override;

    QObject *create(const QString &className, const QJSValueList &arguments,
                    QObject *context) override;
};
