#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include "guilib/flowcheck/flowvalidator.h"

namespace DVCore {
class Flow;
}

namespace Omvika {

// One managed flow as the designer holds it: the flow document, the cache
// file it is written back to, and the flow's state as the server last
// reported it. The canvas items live elsewhere; this class carries what the
// flow manager and the flows pane need of a flow. GUI thread only.
class FlowView : public QObject
{
    Q_OBJECT
public:
    // The states a view knows; any other text reads as "Undefined".
    static const QStringList &knownStates();

    // Takes `flow` (a copy of it) when given, else reads the cache file at
    // `path`; throws WendroDesignerError("Error reading flow data.") when
    // the file cannot be read.
    FlowView(const QString &path, const DVCore::Flow *flow);
    ~FlowView() override;

    QString flowId() const;
    QString flowName() const;
    QString filePath() const { return m_path; }
    const DVCore::Flow &flow() const { return *m_flow; }

    QString flowStatus() const { return m_status; }
    // `refreshPane` tells the flows pane to redraw the row.
    void setFlowStatus(const QString &status, bool refreshPane);

    // Replaces the flow by `flowXml` and writes it to the cache file
    // (keeping its time stamp); false when the text does not parse or the
    // file cannot be written, the flow then unchanged.
    bool updateFlowBody(const QString &flowXml);
    // The server's answer to a submission: the answered flow replaces the
    // view's flow when there is one; true when the server reported no
    // problem (an empty validation result).
    bool processSubmissionResults(const QString &outputXml, const QString &resultXml,
                                  bool validate);
    // The last validation result that came with a refused submission.
    QString lastValidationResult() const { return m_lastResult; }
    // What the server's last result said.
    FlowValidator &validator() { return m_validator; }

signals:
    void flowChanged(bool redrawRequired);
    void selectedItemChanged();
    void statusChanged(const QString &status, bool refreshPane);

private:
    QString m_path;
    std::unique_ptr<DVCore::Flow> m_flow;
    QString m_status;
    QString m_lastResult;
    FlowValidator m_validator;
};

} // namespace Omvika
