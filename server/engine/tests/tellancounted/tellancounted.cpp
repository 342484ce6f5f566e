// A stand-in flow-element plug-in for the loader: TELLAN_COUNT instances of
// one element kind named TELLAN_NAME.
#include "scriptapi/plugin/flowelementinterface.h"
#include "scriptapi/plugin/itellanplugin.h"
#include <QObject>
#include <memory>
#include <vector>

namespace {

// The plug-in makes its elements once, in its constructor, and lends them out as plain pointers;
// they all give the same fixed XML declaration.
class CountedElement : public FlowElementBase
{
public:
    QString getFlowElementDeclaration() override
    {
        // TELLAN_NAME must be a quoted string literal, as it is joined to its neighbours at
        // compile time; it enters the XML unescaped.
        return QStringLiteral("<ScriptDeclaration><ElementFields><Name>" TELLAN_NAME
                              "</Name><ExecutionMode>Concurrent</ExecutionMode>"
                              "</ElementFields></ScriptDeclaration>");
    }
};

} // namespace

class TellanCountedPlugin : public QObject, public ITellanPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ITellanPlugin_iid)
    Q_INTERFACES(ITellanPlugin)

public:
    TellanCountedPlugin()
    {
        // A count of 0 gives a plug-in with an empty list.
        for (int i = 0; i < TELLAN_COUNT; ++i)
            m_elements.emplace_back(new CountedElement);
    }
    // The plug-in keeps ownership: callers must not delete these pointers, which dangle once it is
    // destroyed.
    QList<FlowElementInterface *> getFlowElementImplementations() override
    {
        QList<FlowElementInterface *> list;
        for (const auto &element : m_elements)
            list.append(element.get());
        return list;
    }

private:
    std::vector<std::unique_ptr<CountedElement>> m_elements;
};

#include "tellancounted.moc"
