#pragma once
#include "core/metadata/metadata.h"
#include "core/metadata/metadatatodisplay.h"
#include <QList>
#include <QString>

namespace DVCore {
class Flow;
class FlowObject;
class IJT;
class ILogInterface;
} // namespace DVCore

// The "ValueDescription" field lists that submit points, checkpoints and
// checkpoint mails evaluate for remote users. `context` names the caller in
// the assertions ("Parse error: ", "The XML string does not represent
// metadata info").
namespace RemoteFields {

QList<DVCore::MetadataToFill> fieldsToFill(const DVCore::Flow *flow, const QString &propertyLabel,
                                           const QString &elementId, const QString &fieldsXml,
                                           DVCore::IJT *ticket, DVCore::ILogInterface *log,
                                           const QString &context);

// "Yes"/"sltextwithvar" text with variables, "conditionwithvar" a
// condition, anything else a script expression (case ignored).
QList<DVCore::MetadataToDisplay> fieldsToDisplay(const DVCore::Flow *flow,
                                                 const QString &propertyLabel,
                                                 const QString &elementId,
                                                 const QString &fieldsXml,
                                                 const DVCore::IJT *ticket,
                                                 const QString &context);

// A file name of a job: one path component in NFC, "/" and control
// characters written as "_"; empty for "", "." and "..".
QString safeJobName(const QString &name);

// A property field's text as the element stores it (no variables
// evaluated), and whether it is "Yes".
QString fieldText(const DVCore::FlowObject &object, const char *tag);
bool fieldIsYes(const DVCore::FlowObject &object, const char *tag);

// "%11"/"%12" arguments: each value's commas become "_", joined by ",".
QString joinArguments(const QStringList &values);

// The action name of an outgoing connection: its "Name", else the "Name"
// of its destination element.
QString connectionActionName(const DVCore::Flow *flow, const DVCore::FlowObject &connection);

} // namespace RemoteFields
