#pragma once
#include <QMap>
#include <QString>

class SarocServer;

namespace DVCore {
class IDravonPlugin;
class ILogInterface;
} // namespace DVCore

// What flow export and import use of the server: its temporary and
// property-set folders, its log, the element implementations it knows, the
// loaded flows and its submit operation. FlowExportManager reaches the
// server only through this interface, so that tests can offer plug-ins of
// their own. Implementations are called on the thread of the designer
// request that runs the export or import.
class FlowExportHost
{
public:
    virtual ~FlowExportHost();

    virtual QString getTempFolder() const = 0;
    virtual QString getPropertySetsFolder() const = 0;
    // The server's log interface; never null, not owned.
    virtual DVCore::ILogInterface *logInterface() const = 0;
    // The loaded plug-in registered under an element type, or null.
    virtual DVCore::IDravonPlugin *getPlugin(const QString &type) const = 0;
    // The built-in tools by element type.
    virtual QMap<QString, DVCore::IDravonPlugin *> getAvailableTools() const = 0;
    virtual bool isValidElement(const QString &type) const = 0;
    // Whether a loaded flow has this id, or exactly this name.
    virtual bool hasFlowWithId(const QString &id) = 0;
    virtual bool hasFlowWithName(const QString &name) = 0;
    // Stores a new flow without the unique-id check and the validation, with
    // its base folder set up; true when stored. `outResultXml` receives the
    // server's answer ("Data" with the reasons) when it refuses.
    virtual bool submitFlow(const QString &flowXml, QString &outFlowXml, QString &outResultXml) = 0;
};

// The host over the running server.
class SarocFlowExportHost : public FlowExportHost
{
public:
    explicit SarocFlowExportHost(SarocServer *server);

    QString getTempFolder() const override;
    QString getPropertySetsFolder() const override;
    DVCore::ILogInterface *logInterface() const override;
    DVCore::IDravonPlugin *getPlugin(const QString &type) const override;
    QMap<QString, DVCore::IDravonPlugin *> getAvailableTools() const override;
    bool isValidElement(const QString &type) const override;
    bool hasFlowWithId(const QString &id) override;
    bool hasFlowWithName(const QString &name) override;
    bool submitFlow(const QString &flowXml, QString &outFlowXml, QString &outResultXml) override;

protected:
    SarocServer *server() const { return m_pServer; }

private:
    SarocServer *m_pServer; // not owned
};
