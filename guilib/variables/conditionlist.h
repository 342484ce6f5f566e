#pragma once
#include "core/flow/condition.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;

namespace GuiLib {

class VariablesView;

enum RowType { FirstRow = 0, FollowingRow = 1, ManipulatorRow = 2 };

// Selects its row when the operator presses a mouse button in one of the
// row's widgets; never consumes the event.
class ConditionRowEventFilter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject *object, QEvent *event) override;
};

// One comparison of a condition with variables: the operator joining it
// to the rows above, the variable (group and name), the operation and the
// comparison value; or, as the last row, only the operator box that adds a
// row. It follows the variables view while it is selected. GUI thread only.
class ConditionRow : public QWidget
{
    Q_OBJECT
public:
    ConditionRow(QWidget *parent, VariablesView *view, RowType type);
    ~ConditionRow() override;

    RowType rowType() const { return m_type; }
    void setRowType(RowType type);
    void fillRow(const ConditionItem &item, const VariableOperator &op);
    ConditionItem getConditionItem() const;
    VariableOperator getVariableOperator() const;
    void syncWithVariablesView(const Variable &variable);
    QList<Argument> getRequiredArgsWithEmptyValue(const QString &name) const;
    static VariableOperation getComparisonOperation(const QString &name);
    static QString getComparisonOperationName(const VariableOperation &operation);
    Variable variable() const { return m_variable; }
    int rowShift() const { return m_rowShift; }

    QRadioButton *radioButton() const { return m_pRadio; }
    QComboBox *operatorBox() const { return m_pOperator; }
    QComboBox *groupBox() const { return m_pGroup; }
    QComboBox *variableBox() const { return m_pVariable; }
    QComboBox *operationBox() const { return m_pOperation; }
    QLineEdit *valueEdit() const { return m_pValue; }
    QLabel *typeLabel() const { return m_pType; }

signals:
    void rowManipulatorChanged(const QString &text);
    void synchronize(const Variable &variable);

public slots:
    void currentGroupChangedHandler(int index);
    void currentVarChangedHandler(int index);
    void operationChangedHandler(int index);
    void setRowSelected(bool checked = true);
    void validateValueEdit(const QString &text = QString());

private:
    void refillOperations(const QString &typeName);
    void resetVariable();
    QString currentTypeName() const;
    void emitListConditionChanged();

    VariablesView *m_pView;
    RowType m_type;
    QRadioButton *m_pRadio;
    QComboBox *m_pOperator;
    QComboBox *m_pGroup;
    QComboBox *m_pVariable;
    QComboBox *m_pOperation;
    QLineEdit *m_pValue;
    QLabel *m_pType;
    QLabel *m_pManipulatorIndent;
    QLabel *m_pFirstRowIndent;
    QLabel *m_pFiller;
    QPalette m_invalidPalette;
    Variable m_variable;
    int m_rowShift = 0;
    QMap<QString, QStringList> m_comparisons;
    QMetaObject::Connection m_operationConnection;
};

// The rows of a condition with variables, the last always the manipulator
// row. Builds a Condition from the rows and fills the rows from one.
class ConditionList : public QWidget
{
    Q_OBJECT
public:
    ConditionList(QWidget *parent, VariablesView *view, const Condition &condition);
    ~ConditionList() override;

    Condition getCondition() const;
    int getRowShift() const;
    void addRow(bool adjust);
    void removeRow(ConditionRow *row);
    void initConditionList(const Condition &condition);

    QList<ConditionRow *> rows() const { return m_rows; }
    QStringList operatorTexts() const { return m_operators; }

signals:
    void conditionChanged();
    void showPrecedenceSection(bool ok);
    void adjustHeight(int increase);

public slots:
    void emitConditionChanged();
    void rowManipulator(const QString &text);
    void syncWithVariablesViewHandler(const Variable &variable);

private:
    void rowManipulatorFrom(ConditionRow *row, const QString &text);

    QButtonGroup *m_pButtons;
    QList<ConditionRow *> m_rows;
    QList<ConditionRow *> m_removed;
    QVBoxLayout *m_pLayout;
    VariablesView *m_pView;
    QStringList m_operators;
};

// Which of OR and AND binds first.
class PrecedenceSection : public QWidget
{
    Q_OBJECT
public:
    PrecedenceSection(QWidget *parent, const VariableOperator &precedence);
    // Or (1) when "OR then AND" is checked, And (0) otherwise.
    VariableOperator getValue() const;

    QRadioButton *orThenAndButton() const { return m_pOrThenAnd; }
    QRadioButton *andThenOrButton() const { return m_pAndThenOr; }

signals:
    void precedenceChanged();

private:
    QRadioButton *m_pOrThenAnd;
    QRadioButton *m_pAndThenOr;
};

} // namespace GuiLib
