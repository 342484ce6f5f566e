#pragma once
#include "core/flow/variabletypes.h"
#include "guilib/variables/argumentswidget.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QSplitter;
class QTextEdit;

namespace GuiLib {

// Keeps a list from making its first item current merely because it got
// the keyboard focus: every focus-in event is consumed.
class NameListEventFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject *object, QEvent *event) override;
};

// The browser of the variable depot: groups, the variables of the current
// group, the description, a sample value and the arguments editor. It
// builds the reference text of the selection ("[Group.Variable:Arg="v"]")
// and selects the group and variable of a given reference. In text mode a
// button inserts or updates the reference; in condition mode the view only
// reports its selection. Settings go through the host
// ("Editors/VariablesView_SplitterState"). GUI thread only.
class VariablesView : public QWidget
{
    Q_OBJECT
public:
    VariablesView(QWidget *parent, bool conditionMode);
    ~VariablesView() override;

    void loadData();
    // Empty while no group or no variable is current.
    QString getCurVariableAsString() const;
    Variable getVariable() const;
    void displayVariable(const Variable &variable);
    bool isExistVariable(const Variable &variable) const;
    void setCalculatedValue(const QString &value);
    QStringList getGroupList() const;
    QStringList getVarList(const QString &group) const;
    QString getVarTypeAsString(const QString &group, const QString &name) const;
    static QStringList getVarRequiredArgs(const QString &name);
    static QString getVariableTypeName(const VariableType &type);
    static VariableType getVariableType(const QString &typeName);

    // The parts, for tests and the owning dialogs.
    QListWidget *groupsList() const { return m_pGroups; }
    QListWidget *variablesList() const { return m_pVariables; }
    QLabel *variablesHeader() const { return m_pVariablesHeader; }
    QLabel *variableLabel() const { return m_pVariableLabel; }
    QTextEdit *descriptionBox() const { return m_pDescription; }
    QTextEdit *sampleBox() const { return m_pSample; }
    QSplitter *splitter() const { return m_pSplitter; }
    ArgumentsWidget *argumentsWidget() const { return m_pArguments; }
    QPushButton *insertButton() const { return m_pInsertButton; }

signals:
    void synchronize(const Variable &variable);
    void variableChanged(const QString &reference);
    void insertUpdateVariable(const QString &reference);
    void restoreSelection();

public slots:
    void currentGroupChangedHandler(int row);
    void currentVarChangedHandler(int row);
    void argumentChangedHandler(const QString &text);
    void syncWithConditionRow(const Variable &variable);
    void buidLocationPathHandler();

private slots:
    void insertButtonClick();

private:
    QString currentGroupKey() const;
    VarContent content(const QString &group, const QString &name) const;

    bool m_conditionMode;
    QListWidget *m_pGroups;
    QListWidget *m_pVariables;
    QLabel *m_pVariablesHeader;
    QLabel *m_pVariableLabel;
    QSplitter *m_pSplitter;
    QTextEdit *m_pDescription;
    QTextEdit *m_pSample;
    ArgumentsWidget *m_pArguments;
    QPushButton *m_pInsertButton;
    QMap<QString, QMap<QString, VarContent>> m_variables;
    QMap<QString, QString> m_groupDescriptions;
    bool m_syncing = false;
};

} // namespace GuiLib
