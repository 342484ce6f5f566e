#pragma once
#include "core/flow/flowobject.h"
#include "core/metadata/metadata.h"
#include <QList>
#include <QObject>
#include <QString>

class SarocServer;

namespace DVCore {
class Flow;
class IJT;
class ILogInterface;
} // namespace DVCore

// The element through which remote users put jobs into a flow. The server
// core builds one for a single client request from the element's flow
// object, checks it with isValid and destroys it after the request. It
// keeps no state between requests and has no lock: the server core calls
// it under its client-operation mutex.
class SubmitPoint : public QObject
{
public:
    // Reads the element's properties (unresolved). A flow object of another
    // type gives an instance with empty members that fails isValid.
    SubmitPoint(DVCore::FlowObject object, const QString &userName, const DVCore::Flow *flow,
                SarocServer *server);
    ~SubmitPoint() override;

    // The backing folder path is set and the folder exists (each failure
    // logged as an error).
    bool isValid();
    // Gives the uploaded item (file or job folder) a ticket and a unique
    // name prefix and renames it into the backing folder. The job name is
    // reduced to one safe single name (NFC) first. Returns the new job id
    // (the five prefix digits), or empty text on failure.
    QString fireJob(const QString &filePath, const QString &jobName, const QString &userName,
                    QList<DVCore::MetadataToFill> &metadata, const QString &jobOrigin);
    // The fields a user must fill in; empty unless "Metadata" is "Yes".
    QList<DVCore::MetadataToFill> getMetadataToFill();
    // The fields described by a "ValueDescription" XML text, each default
    // value evaluated for the element and ticket (also used by checkpoints).
    static QList<DVCore::MetadataToFill> getMetadataToFill(const DVCore::Flow *flow,
                                                           const QString &propertyLabel,
                                                           const QString &elementId,
                                                           const QString &fieldsXml,
                                                           DVCore::IJT *ticket,
                                                           DVCore::ILogInterface *log);

    // The element's "Name" property.
    QString getName() const { return m_name; }
    // The element's backing folder path.
    QString getBackingFolder() const { return m_backingFolder; }
    // The element's "Id" attribute.
    QString getElementId() const;

private:
    // Logs an error with the flow and element names in their fields.
    void logError(const QString &text, const QString &argument, const QString &folder = QString(),
                  const QString &outputFolder = QString(), const QString &outputFile = QString()) const;

    SarocServer *m_pServer = nullptr;     // not owned
    const DVCore::Flow *m_pFlow = nullptr; // not owned
    DVCore::FlowObject m_object;
    QString m_name;
    QString m_userName;
    QString m_backingFolder;
    bool m_attachHierarchyInfo = false;
    bool m_includeSubmitName = false;
    bool m_includeUserName = false;
    bool m_userEmailInfo = false;
    bool m_metadata = false;
    QString m_metadataFields;
    QString m_metadataFieldsLabel;
    QString m_datasetName;
};
