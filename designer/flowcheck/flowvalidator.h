#pragma once
#include <QMap>
#include <QString>
#include <QStringList>
#include <QXmlDefaultHandler>

namespace DVCore {
class Flow;
class FlowObject;
} // namespace DVCore

namespace Omvika {

// The problems of one open flow: what the server's submission or import
// result said and what the element and connection checks found since.
// Plain data read directly by the flow view, its canvas items and the flow
// manager. GUI thread only.
class FlowValidator : public QXmlDefaultHandler
{
public:
    FlowValidator() = default;

    // Forgets everything and reads a server result document; an empty text
    // only clears. A malformed document ends the reading at its error and
    // keeps what was read until then.
    void validateFlow(const QString &resultXml);

    // One element of the result; always true so the reading never stops on
    // content.
    bool startElement(const QString &namespaceURI, const QString &localName, const QString &qName,
                      const QXmlAttributes &atts) override;

    // False once a submit result whose "Success" is not exactly "true" is read.
    bool m_AllSucceeded = true;
    // Ids of objects with problems; the server's results may repeat an id.
    QStringList m_ProblemObjectIds;
    // Field key (object id "_" field name) to message; the key of "Type"
    // carries a problem of the object as a whole.
    QMap<QString, QString> m_FieldMessages;
    QStringList m_AbortMessages;
    QStringList m_FatalMessages;
};

// Checks one flow object (an element or a connection) and writes its
// findings into its flow's FlowValidator. Value lists and custom verdicts
// come from the registered FlowCheckRequests. GUI thread only.
class FlowObjectValidator
{
public:
    explicit FlowObjectValidator(FlowValidator *flowValidator);

    // Checks an element; true when it has no problem. `checkFields` judges
    // the fields (and may ask the server), else the verdicts in the record
    // are reused; `checkConnections` applies the connection-count rules,
    // else the last results are reused. `changedField` names the field just
    // changed (empty: all), so that only its value list is fetched again.
    // `problemText` comes in holding the element's name and gets the
    // description appended when the element fails; a warning that does
    // not fail it (a checkpoint via mail checking every 0 minutes) is
    // appended either way. A flow object that is
    // no element is valid and leaves no trace.
    bool validateElement(DVCore::FlowObject *element, DVCore::Flow *flow, bool checkFields,
                         bool checkConnections, const QString &changedField, QString &problemText);
    // Checks a connection's fields; true when none has a problem. The
    // fourth argument is not read and `problemText` is left as it is.
    bool validateConnection(DVCore::FlowObject *connection, DVCore::Flow *flow, bool checkFields,
                            bool unused, const QString &changedField, QString &problemText);

private:
    FlowValidator *m_pFlowValidator;
    bool m_IncomingOk = true;
    bool m_OutgoingOk = true;
    bool m_LogOk = true;
};

} // namespace Omvika
