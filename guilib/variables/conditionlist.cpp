#include "guilib/variables/conditionlist.h"

#include "guilib/valuedialogs/datafieldsframe_p.h"
#include "guilib/valuedialogs/dialogframe.h"
#include "guilib/variables/variablesview.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

namespace GuiLib {

namespace {

const int kRowSpacing = 9;
const int kRowMargin = 3;

struct OperationName
{
    VariableOperation operation;
    const char *name;
};

const OperationName kOperations[] = {
    {VariableOperation::Equal, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Equal to")},
    {VariableOperation::NotEqual, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Not equal to")},
    {VariableOperation::Contains, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Contains")},
    {VariableOperation::DoesNotContain, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Does not contain")},
    {VariableOperation::StartsWith, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Starts with")},
    {VariableOperation::DoesNotStartWith,
     QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Does not start with")},
    {VariableOperation::MatchesRegExp, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Matches")},
    {VariableOperation::DoesNotMatchRegExp, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Does not match")},
    {VariableOperation::IsTrue, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "True")},
    {VariableOperation::IsFalse, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "False")},
    {VariableOperation::LessThan, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Less than")},
    {VariableOperation::LessThanOrEqual, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Less than or equal")},
    {VariableOperation::GreaterThan, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Greater than")},
    {VariableOperation::GreaterThanOrEqual,
     QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Greater than or equal")},
    {VariableOperation::EarlierThan, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Earlier than")},
    {VariableOperation::EarlierThanOrSame,
     QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Earlier than or same")},
    {VariableOperation::LaterThan, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Later than")},
    {VariableOperation::LaterThanOrSame, QT_TRANSLATE_NOOP("GuiLib::ConditionRow", "Later than or same")},
};

QStringList operationNames(std::initializer_list<VariableOperation> operations)
{
    QStringList names;
    for (VariableOperation operation : operations)
        names.append(ConditionRow::getComparisonOperationName(operation));
    return names;
}

bool isRegExpOperation(const QString &name)
{
    const VariableOperation operation = ConditionRow::getComparisonOperation(name);
    return operation == VariableOperation::MatchesRegExp
        || operation == VariableOperation::DoesNotMatchRegExp;
}

QPair<QString, QString> splitName(const QString &name)
{
    const QStringList parts = name.split(QLatin1Char('.'));
    return {parts.value(0), parts.value(1)};
}

} // namespace

// --- Event filter ---------------------------------------------------------------

bool ConditionRowEventFilter::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        auto *widget = qobject_cast<QWidget *>(object);
        auto *row = widget ? qobject_cast<ConditionRow *>(widget->parentWidget()) : nullptr;
        if (row && row->objectName() == QLatin1String("ConditionRow"))
            row->setRowSelected(true);
    }
    return false;
}

// --- Row ------------------------------------------------------------------------------

ConditionRow::ConditionRow(QWidget *parent, VariablesView *view, RowType type)
    : QWidget(parent)
    , m_pView(view)
    , m_type(type)
{
    setObjectName(QStringLiteral("ConditionRow"));
    auto *filter = new ConditionRowEventFilter(this);

    m_pRadio = new QRadioButton(this);
    m_pRadio->setFixedWidth(30);
    m_pRadio->setChecked(type == FirstRow);

    m_pOperator = new QComboBox(this);
    m_pOperator->setEditable(false);
    m_pOperator->addItems({tr("----"), tr("AND"), tr("OR")});
    connect(m_pOperator, &QComboBox::currentTextChanged, this,
            &ConditionRow::rowManipulatorChanged);
    const int operatorWidth = m_pOperator->sizeHint().width();
    m_pOperator->setFixedWidth(operatorWidth - 15);

    m_pManipulatorIndent = new QLabel(this);
    m_pManipulatorIndent->setFixedWidth(19);
    m_pFirstRowIndent = new QLabel(this);
    m_pFirstRowIndent->setFixedWidth(operatorWidth - 21);
    m_pFiller = new QLabel(this);
    m_pFiller->setMinimumWidth(500);

    m_pGroup = new QComboBox(this);
    m_pGroup->setFixedWidth(135);
    m_pVariable = new QComboBox(this);
    m_pVariable->setFixedWidth(185);
    if (m_pView) {
        m_pGroup->addItems(m_pView->getGroupList());
        if (!m_pGroup->currentText().isEmpty())
            m_pVariable->addItems(m_pView->getVarList(m_pGroup->currentText()));
    }
    m_pOperation = new QComboBox(this);
    m_pOperation->setMinimumWidth(130);
    m_pOperation->setEditable(false);
    m_pValue = new QLineEdit(this);
    m_pValue->setMinimumWidth(130);
    m_pType = new QLabel(this);
    m_pType->setMinimumWidth(50);
    m_invalidPalette = DataFieldsFrame::errorPalette(m_pValue->palette());

    using O = VariableOperation;
    m_comparisons.insert(VariablesView::getVariableTypeName(VariableType::Text),
                         operationNames({O::Equal, O::NotEqual, O::Contains, O::DoesNotContain,
                                         O::StartsWith, O::DoesNotStartWith, O::MatchesRegExp,
                                         O::DoesNotMatchRegExp}));
    m_comparisons.insert(VariablesView::getVariableTypeName(VariableType::Boolean),
                         operationNames({O::IsTrue, O::IsFalse}));
    const QStringList numeric = operationNames({O::Equal, O::NotEqual, O::LessThan,
                                                O::LessThanOrEqual, O::GreaterThan,
                                                O::GreaterThanOrEqual});
    m_comparisons.insert(VariablesView::getVariableTypeName(VariableType::Integer), numeric);
    m_comparisons.insert(VariablesView::getVariableTypeName(VariableType::Rational), numeric);
    m_comparisons.insert(VariablesView::getVariableTypeName(VariableType::Date),
                         operationNames({O::Equal, O::NotEqual, O::EarlierThan,
                                         O::EarlierThanOrSame, O::LaterThan, O::LaterThanOrSame}));
    const QString typeName = currentTypeName();
    if (m_pView && !m_pGroup->currentText().isEmpty() && !m_pVariable->currentText().isEmpty())
        m_pOperation->addItems(m_comparisons.value(typeName));
    m_pType->setText(typeName);
    m_pValue->setEnabled(typeName != VariablesView::getVariableTypeName(VariableType::Boolean));

    for (QComboBox *box : {m_pOperator, m_pGroup, m_pVariable, m_pOperation})
        connect(box, &QComboBox::activated, this, [this] { setRowSelected(); });
    connect(m_pGroup, &QComboBox::currentIndexChanged, this,
            &ConditionRow::currentGroupChangedHandler);
    connect(m_pVariable, &QComboBox::currentIndexChanged, this,
            &ConditionRow::currentVarChangedHandler);
    m_operationConnection = connect(m_pOperation, &QComboBox::currentIndexChanged, this,
                                    &ConditionRow::operationChangedHandler);
    connect(m_pValue, &QLineEdit::textChanged, this, &ConditionRow::validateValueEdit);
    connect(m_pValue, &QLineEdit::textEdited, this, &ConditionRow::emitListConditionChanged);
    connect(m_pRadio, &QRadioButton::toggled, this, &ConditionRow::setRowSelected);
    for (QWidget *w : std::initializer_list<QWidget *>{m_pOperator, m_pGroup, m_pVariable,
                                                       m_pOperation, m_pValue, m_pType})
        w->installEventFilter(filter);

    auto *layout = new QHBoxLayout(this);
    layout->setSpacing(kRowSpacing);
    layout->setContentsMargins(kRowMargin, kRowMargin, kRowMargin, kRowMargin);
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_pRadio, m_pManipulatorIndent, m_pFirstRowIndent, m_pOperator, m_pFiller, m_pGroup,
             m_pVariable, m_pOperation, m_pValue, m_pType})
        layout->addWidget(w);
    m_rowShift = operatorWidth - 21 + 2 * kRowSpacing + kRowMargin + 19;

    setRowType(type);
    resetVariable();
}

ConditionRow::~ConditionRow() = default;

void ConditionRow::emitListConditionChanged()
{
    if (auto *list = qobject_cast<ConditionList *>(parentWidget()))
        list->emitConditionChanged();
}

QString ConditionRow::currentTypeName() const
{
    return m_pView ? m_pView->getVarTypeAsString(m_pGroup->currentText(), m_pVariable->currentText())
                   : QString();
}

void ConditionRow::resetVariable()
{
    m_variable.clear();
    m_variable.name = m_pGroup->currentText() + QLatin1Char('.') + m_pVariable->currentText();
    m_variable.arguments = getRequiredArgsWithEmptyValue(m_variable.name);
}

QList<Argument> ConditionRow::getRequiredArgsWithEmptyValue(const QString &name) const
{
    QList<Argument> arguments;
    for (const QString &required : VariablesView::getVarRequiredArgs(name))
        arguments.append(Argument{required, QString()});
    return arguments;
}

void ConditionRow::setRowType(RowType type)
{
    m_type = type;
    const bool manipulator = type == ManipulatorRow;
    m_pRadio->setVisible(!manipulator);
    m_pManipulatorIndent->setVisible(manipulator);
    m_pFirstRowIndent->setVisible(type == FirstRow);
    m_pOperator->setVisible(type != FirstRow);
    m_pFiller->setVisible(manipulator);
    for (QWidget *w : std::initializer_list<QWidget *>{m_pGroup, m_pVariable, m_pOperation,
                                                       m_pValue, m_pType})
        w->setVisible(!manipulator);
}

void ConditionRow::refillOperations(const QString &typeName)
{
    disconnect(m_operationConnection);
    m_pOperation->clear();
    m_pOperation->addItems(m_comparisons.value(typeName));
    m_operationConnection = connect(m_pOperation, &QComboBox::currentIndexChanged, this,
                                    &ConditionRow::operationChangedHandler);
}

void ConditionRow::currentGroupChangedHandler(int index)
{
    if (index < 0)
        return;
    {
        // The refill reaches the variable handler through its own index
        // change, which already does the rest once; it is done again below
        // for a group without variables.
        m_pVariable->clear();
        if (m_pView)
            m_pVariable->addItems(m_pView->getVarList(m_pGroup->currentText()));
    }
    currentVarChangedHandler(m_pVariable->currentIndex() < 0 ? 0 : m_pVariable->currentIndex());
}

void ConditionRow::currentVarChangedHandler(int index)
{
    if (index < 0)
        return;
    const QString typeName = currentTypeName();
    m_pType->setText(typeName);
    m_pValue->setEnabled(typeName != VariablesView::getVariableTypeName(VariableType::Boolean));
    refillOperations(typeName);
    resetVariable();
    validateValueEdit();
}

void ConditionRow::operationChangedHandler(int index)
{
    if (index < 0)
        return;
    m_pType->setText(isRegExpOperation(m_pOperation->currentText())
                         ? QStringLiteral("RegExp")
                         : (m_pView ? m_pView->getVarTypeAsString(splitName(m_variable.name).first,
                                                                  splitName(m_variable.name).second)
                                    : QString()));
    emitListConditionChanged();
}

void ConditionRow::setRowSelected(bool checked)
{
    if (!checked || m_type == ManipulatorRow)
        return;
    emit synchronize(m_variable);
    m_pRadio->setChecked(true);
}

void ConditionRow::validateValueEdit(const QString &)
{
    bool invalid = false;
    if (m_pView) {
        const auto [group, name] = splitName(m_variable.name);
        const VariableType type =
            VariablesView::getVariableType(m_pView->getVarTypeAsString(group, name));
        invalid = (type == VariableType::Integer || type == VariableType::Rational
                   || type == VariableType::Date)
            && m_pValue->text().isEmpty();
    }
    m_pValue->setPalette(invalid ? m_invalidPalette : QApplication::palette(m_pValue));
}

void ConditionRow::syncWithVariablesView(const Variable &variable)
{
    const auto [group, name] = splitName(variable.name);
    if (!group.isEmpty() && group != m_pGroup->currentText()) {
        const int index = m_pGroup->findText(group);
        if (index >= 0)
            m_pGroup->setCurrentIndex(index);
    }
    if (!name.isEmpty() && name != m_pVariable->currentText()) {
        const int index = m_pVariable->findText(name);
        if (index >= 0)
            m_pVariable->setCurrentIndex(index);
    }
    m_variable = variable;
    validateValueEdit();
}

void ConditionRow::fillRow(const ConditionItem &item, const VariableOperator &op)
{
    if (m_type != FirstRow)
        m_pOperator->setCurrentText(op == VariableOperator::Or ? tr("OR") : tr("AND"));
    const auto [group, name] = splitName(item.variable.name);
    if (const int index = m_pGroup->findText(group); index >= 0)
        m_pGroup->setCurrentIndex(index);
    if (const int index = m_pVariable->findText(name); index >= 0)
        m_pVariable->setCurrentIndex(index);
    m_pValue->setText(item.comparisonValue);
    const QString operation = getComparisonOperationName(item.operation);
    if (const int index = m_pOperation->findText(operation); index >= 0)
        m_pOperation->setCurrentIndex(index);
    m_pType->setText(isRegExpOperation(operation) ? QStringLiteral("RegExp")
                                                  : VariablesView::getVariableTypeName(item.type));
    m_variable = item.variable;
    validateValueEdit();
}

ConditionItem ConditionRow::getConditionItem() const
{
    ConditionItem item;
    item.variable = m_variable;
    item.operation = getComparisonOperation(m_pOperation->currentText());
    if (m_pType->text() != VariablesView::getVariableTypeName(VariableType::Boolean))
        item.comparisonValue = m_pValue->text();
    if (m_pView) {
        const auto [group, name] = splitName(m_variable.name);
        item.type = VariablesView::getVariableType(m_pView->getVarTypeAsString(group, name));
    }
    return item;
}

VariableOperator ConditionRow::getVariableOperator() const
{
    return m_pOperator->currentText() == tr("OR") ? VariableOperator::Or : VariableOperator::And;
}

VariableOperation ConditionRow::getComparisonOperation(const QString &name)
{
    for (const OperationName &entry : kOperations) {
        if (name == tr(entry.name))
            return entry.operation;
    }
    return VariableOperation::None;
}

QString ConditionRow::getComparisonOperationName(const VariableOperation &operation)
{
    for (const OperationName &entry : kOperations) {
        if (entry.operation == operation)
            return tr(entry.name);
    }
    return tr("Unknown");
}

// --- List ------------------------------------------------------------------------------

ConditionList::ConditionList(QWidget *parent, VariablesView *view, const Condition &condition)
    : QWidget(parent)
    , m_pView(view)
{
    m_pButtons = new QButtonGroup(this);
    m_pButtons->setExclusive(true);
    m_pLayout = new QVBoxLayout(this);
    m_pLayout->setSpacing(0);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    addRow(false);
    addRow(false);
    initConditionList(condition);
}

ConditionList::~ConditionList()
{
    qDeleteAll(m_removed);
}

void ConditionList::emitConditionChanged()
{
    emit conditionChanged();
}

void ConditionList::addRow(bool adjust)
{
    auto *row = new ConditionRow(this, m_pView, m_rows.isEmpty() ? FirstRow : ManipulatorRow);
    if (m_rows.size() > 1)
        m_rows.last()->setRowType(FollowingRow);
    connect(row, &ConditionRow::rowManipulatorChanged, this,
            [this, row](const QString &text) {
                if (m_rows.contains(row))
                    rowManipulatorFrom(row, text);
            });
    if (m_pView)
        connect(row, &ConditionRow::synchronize, m_pView, &VariablesView::syncWithConditionRow);
    m_pButtons->addButton(row->radioButton());
    m_pLayout->addWidget(row);
    m_rows.append(row);
    if (adjust)
        emit adjustHeight(row->height());
}

void ConditionList::rowManipulator(const QString &text)
{
    if (auto *row = qobject_cast<ConditionRow *>(sender()))
        rowManipulatorFrom(row, text);
}

void ConditionList::rowManipulatorFrom(ConditionRow *row, const QString &text)
{
    if (!row->isVisible())
        return;
    if (text == ConditionRow::tr("----")) {
        removeRow(row);
    } else if (row == m_rows.last()) {
        addRow(true);
        m_operators.append(text);
    } else {
        const int index = m_rows.indexOf(row) - 1;
        if (index >= 0 && index < m_operators.size())
            m_operators[index] = text;
    }
    emit showPrecedenceSection(m_operators.contains(ConditionRow::tr("OR"))
                               && m_operators.contains(ConditionRow::tr("AND")));
    emit conditionChanged();
}

void ConditionList::removeRow(ConditionRow *row)
{
    // A removed row is destroyed at the next removal: it is the sender of
    // the signal being handled.
    qDeleteAll(m_removed);
    m_removed.clear();
    if (!row || row == m_rows.last() || !m_rows.contains(row) || row == m_rows.first())
        return;
    row->hide();
    m_pLayout->removeWidget(row);
    const int index = m_rows.indexOf(row) - 1;
    if (index >= 0 && index < m_operators.size())
        m_operators.removeAt(index);
    disconnect(row, nullptr, this, nullptr);
    if (m_pView)
        disconnect(row, nullptr, m_pView, nullptr);
    const bool wasChecked = row->radioButton()->isChecked();
    m_pButtons->removeButton(row->radioButton());
    m_rows.removeOne(row);
    m_removed.append(row);
    if (wasChecked)
        m_rows.first()->radioButton()->setChecked(true);
    emit adjustHeight(-row->height());
}

Condition ConditionList::getCondition() const
{
    Condition condition;
    const int n = m_rows.size() - 1;
    for (int i = 0; i < n; ++i) {
        condition.items.append(m_rows.at(i)->getConditionItem());
        if (i > 0)
            condition.operators.append(m_rows.at(i)->getVariableOperator());
    }
    if (n > 1)
        condition.precedence = m_rows.at(1)->getVariableOperator();
    return condition;
}

void ConditionList::initConditionList(const Condition &condition)
{
    if (!condition.items.isEmpty() && condition.operators.size() == condition.items.size() - 1) {
        m_rows.first()->fillRow(condition.items.first(), VariableOperator::And);
        for (int i = 1; i < condition.items.size(); ++i) {
            addRow(false);
            ConditionRow *row = m_rows.at(i);
            row->show();
            const VariableOperator op = condition.operators.at(i - 1);
            row->fillRow(condition.items.at(i), op);
            m_operators.append(op == VariableOperator::Or ? ConditionRow::tr("OR")
                                                          : ConditionRow::tr("AND"));
        }
    }
    m_rows.first()->setRowSelected(true);
}

int ConditionList::getRowShift() const
{
    return m_rows.size() > 1 ? m_rows.first()->rowShift() : 0;
}

void ConditionList::syncWithVariablesViewHandler(const Variable &variable)
{
    for (ConditionRow *row : m_rows) {
        if (row->radioButton()->isChecked()) {
            row->syncWithVariablesView(variable);
            return;
        }
    }
}

// --- Precedence ------------------------------------------------------------------

PrecedenceSection::PrecedenceSection(QWidget *parent, const VariableOperator &precedence)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(makeSeparator(this));
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(tr("Operator precedence:"), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label->text()) + 24);
    row->addWidget(label, 0, Qt::AlignTop);
    auto *buttons = new QVBoxLayout;
    m_pOrThenAnd = new QRadioButton(tr("OR then AND   (A OR B) AND C"), this);
    m_pAndThenOr = new QRadioButton(tr("AND then OR   A OR (B AND C)"), this);
    auto *group = new QButtonGroup(this);
    for (QRadioButton *button : {m_pOrThenAnd, m_pAndThenOr}) {
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
        group->addButton(button);
        buttons->addWidget(button);
        connect(button, &QRadioButton::toggled, this, &PrecedenceSection::precedenceChanged);
    }
    row->addLayout(buttons);
    row->addStretch();
    outer->addLayout(row);
    if (precedence == VariableOperator::Or)
        m_pOrThenAnd->setChecked(true);
    else
        m_pAndThenOr->setChecked(true);
}

VariableOperator PrecedenceSection::getValue() const
{
    return m_pOrThenAnd->isChecked() ? VariableOperator::Or : VariableOperator::And;
}

} // namespace GuiLib
