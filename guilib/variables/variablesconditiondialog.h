#pragma once
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace GuiLib {

class ConditionList;
class PrecedenceSection;
class SampleJobsView;
class VariablesView;

// Edits a condition with variables: the sample jobs of the flow, the
// variables view in condition mode, the condition rows and the precedence
// section. It checks the condition 200 ms after the last change (an
// ill-formed one disables Ok) and, while a job is chosen, has the server
// compute the selected variable's sample value and the condition's result.
// getValue() gives the condition XML. GUI thread only.
class VariablesConditionDialog : public QDialog
{
    Q_OBJECT
public:
    VariablesConditionDialog(QWidget *parent, const QString &title, const QString &condition,
                             const QString &propertyName);
    ~VariablesConditionDialog() override;

    // The rows' condition with the precedence section's value, as XML.
    QString getValue() const;

    static constexpr int kDelay = 200;
    // The wait after the last change before a check or a computation.
    void setDelay(int milliseconds) { m_delay = milliseconds; }

    SampleJobsView *sampleJobsView() const { return m_pJobsView; }
    VariablesView *variablesView() const { return m_pVariablesView; }
    ConditionList *conditionList() const { return m_pList; }
    PrecedenceSection *precedenceSection() const { return m_pPrecedence; }
    QLabel *errorText() const { return m_pErrorText; }
    QLabel *errorIcon() const { return m_pErrorIcon; }
    QPushButton *okButton() const { return m_pOk; }
    QLabel *sampleCaption() const { return m_pSampleCaption; }
    QLabel *sampleValueLabel() const { return m_pSampleValue; }

protected:
    void timerEvent(QTimerEvent *event) override;

protected slots:
    void conditionChangedHandler();
    void currentVarChangedHandler(const QString &variable);
    void currentJobChangedHandler(const QString &prefix, const QString &objectId);
    void adjustHeightHandler(int increase);
    void showPrecedenceSectionHandler(bool ok);

private:
    void updateCalculatedValues(const QString &variable, const QString &condition);
    bool isVariableValid(const QString &variable);
    bool isConditionValid(const QString &condition);
    void scheduleEvaluation();
    void scheduleValidation();

    SampleJobsView *m_pJobsView = nullptr;
    VariablesView *m_pVariablesView = nullptr;
    QLabel *m_pErrorText = nullptr;
    QLabel *m_pErrorIcon = nullptr;
    QPushButton *m_pOk = nullptr;
    QPushButton *m_pCancel = nullptr;
    QLabel *m_pSampleCaption = nullptr;
    QLabel *m_pSampleValue = nullptr;
    ConditionList *m_pList = nullptr;
    PrecedenceSection *m_pPrecedence = nullptr;
    QString m_propertyName;
    QString m_jobPrefix;
    QString m_flowId;
    QString m_objectId;
    QString m_variable;
    QString m_condition;
    int m_evaluationTimer = 0;
    int m_validationTimer = 0;
    int m_delay = kDelay;
};

} // namespace GuiLib
