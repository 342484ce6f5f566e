// A stand-in flow-element plug-in for the loader test: one element whose
// declaration lives under the plug-in's own resource root.
#include "scriptapi/plugin/flowelementinterface.h"
#include "scriptapi/plugin/itellanplugin.h"
#include <QObject>

namespace {

class StandInElement : public FlowElementBase
{
public:
    QString getDeclarationName() override
    {
        return QStringLiteral(":/plugins/TellanStandIn/xml/elementDeclaration.xml");
    }
    bool isEntryPointPresent(const QString &name) override
    {
        return name == QLatin1String("isPropertyValid");
    }
    bool isPropertyValid(Wendro *, const QString &, const QString &value) override
    {
        return !value.isEmpty();
    }
};

} // namespace

class TellanStandInPlugin : public QObject, public TellanPluginBase
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ITellanPlugin_iid)
    Q_INTERFACES(ITellanPlugin)

protected:
    FlowElementInterface *createFlowElementImplementation() override
    {
        return new StandInElement();
    }
};

#include "tellanstandin.moc"
