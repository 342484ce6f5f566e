#pragma once
#include "core/flow/variabletypes.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace GuiLib {

class SampleJobsView;
class VariablesView;

// Edits a single-line text with variable references: a line edit, the
// variables view in text mode (insert or update the reference under the
// cursor) and the sample jobs of the flow. The text is checked as it
// changes (parse errors disable Ok, unknown variables only warn) and the
// server computes sample values of the view's reference and of the text
// for the chosen job, once, 200 ms after the last change. The caller reads
// the accepted text from lineEdit(). GUI thread only.
class VariablesTextDialog : public QDialog
{
    Q_OBJECT
public:
    VariablesTextDialog(QWidget *parent, const QString &title, const QString &text,
                        const QString &propertyName);
    ~VariablesTextDialog() override;

    QString text() const;
    // The wait after the last change before sample values are computed.
    static constexpr int kSampleDelay = 200;
    void setSampleDelay(int milliseconds) { m_sampleDelay = milliseconds; }
    int sampleDelay() const { return m_sampleDelay; }

    SampleJobsView *sampleJobsView() const { return m_pJobsView; }
    VariablesView *variablesView() const { return m_pVariablesView; }
    QLineEdit *lineEdit() const { return m_pLineEdit; }
    QLabel *messageLabel() const { return m_pMessage; }
    QLabel *errorIcon() const { return m_pErrorIcon; }
    QPushButton *okButton() const { return m_pOk; }
    QPushButton *cancelButton() const { return m_pCancel; }
    QLabel *sampleCaption() const { return m_pSampleCaption; }
    QLabel *sampleValueLabel() const { return m_pSampleValue; }

protected:
    void timerEvent(QTimerEvent *event) override;

protected slots:
    void currentVarChangedHandler(const QString &text);
    void currentJobChangedHandler(const QString &prefix, const QString &objectId);
    void cursorPositionChangedHandler(int oldPosition, int newPosition);
    void insertUpdateVariableHandler(const QString &reference);
    void lostFocusHandler();
    void updateCalculatedValues(const QString &viewReference, const QString &text);

private:
    bool isVariableValid(int cursor, const QString &text, int &start, int &end,
                         Variable &reference, QList<Variable> &references);
    void checkForUnknownVariables(QList<Variable> &references);
    void restartSampleTimer();
    bool eventFilter(QObject *object, QEvent *event) override;

    SampleJobsView *m_pJobsView = nullptr;
    VariablesView *m_pVariablesView = nullptr;
    QLineEdit *m_pLineEdit = nullptr;
    QLabel *m_pMessage = nullptr;
    QLabel *m_pErrorIcon = nullptr;
    QPushButton *m_pOk = nullptr;
    QPushButton *m_pCancel = nullptr;
    QLabel *m_pSampleCaption = nullptr;
    QLabel *m_pSampleValue = nullptr;
    QString m_propertyName;
    QString m_jobPrefix;
    QString m_flowId;
    QString m_objectId;
    int m_referenceStart = 0;
    int m_referenceEnd = 0;
    QString m_viewReference;
    QString m_pendingText;
    int m_timerId = 0;
    int m_sampleDelay = kSampleDelay;
};

} // namespace GuiLib
