/*
 * Shows the variable groups, the variables of the chosen group and the arguments of the chosen
 * variable, and turns the selection into a reference such as [Job.Size]. loadData() fills
 * m_variables from the manager's definitions; a group change then refills the variables list, and
 * a variable change sets up the arguments. Both handlers emit variableChanged(), and synchronize()
 * too unless m_syncing is set. displayVariable() works the other way, from a reference to the
 * selection, and sets m_syncing so that its own row changes are not sent back through
 * synchronize(). The definitions and groups are read once, in the constructor.
 */
#include "guilib/variables/variablesview.h"

#include "core/environment/langsupport.h"
#include "core/flow/variablemanager.h"
#include "guilib/datasets/locationinfo.h"
#include "guilib/datasets/locationpathdialog.h"
#include "guilib/property/editordispatch.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/valuedialogs/datafieldsframe_p.h"
#include "guilib/valuedialogs/dialogframe.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

#include <memory>

namespace GuiLib {

namespace {

const QString kSplitterKey = QStringLiteral("Editors/VariablesView_SplitterState");
const char *const kDescriptionContext = "VariableDescriptions";

// The sections list names the IPTC group "IPTC", the definitions "Iptc".
QString applyIptcRule(const QString &group)
{
    // m_variables is keyed by the definitions' spelling, so a lookup with the list's "IPTC" would
    // find nothing without this step.
    return group.toLower() == QLatin1String("iptc") ? QStringLiteral("Iptc") : group;
}

QString translatedDescription(const QString &text)
{
    return Tamsel::LangSupport::Translate(QString::fromLatin1(kDescriptionContext), text);
}

// The group and variable parts of a name Group.Variable[.more].
QPair<QString, QString> splitName(const QString &name)
{
    // value() gives an empty string for a missing part: "Job" becomes ("Job", ""), and
    // "Job.Size.x" becomes ("Job", "Size").
    const QStringList parts = name.split(QLatin1Char('.'));
    return {parts.value(0), parts.value(1)};
}

void panelColours(QTextEdit *box)
{
    QPalette palette = box->palette();
    // Gives the read-only boxes the window's background instead of that of an input field.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Base, palette.color(group, QPalette::Window));
    box->setPalette(palette);
}

// Gives the first matching row, or -1 when there is none.
int findIgnoringCase(const QListWidget *list, const QString &text)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text().compare(text, Qt::CaseInsensitive) == 0)
            return row;
    }
    return -1;
}

} // namespace

// Swallows the focus-in event of the watched list. Qt's item views may make the first row current
// when they gain the focus, which would pick a variable the operator did not choose.
bool NameListEventFilter::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() != QEvent::FocusIn)
        return false;
    if (auto *list = qobject_cast<QListWidget *>(object); list && list->currentRow() < 0)
        event->ignore();
    return true;
}

VariablesView::VariablesView(QWidget *parent, bool conditionMode)
    : QWidget(parent)
    , m_conditionMode(conditionMode)
{
    auto *grid = new QGridLayout(this);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(6);
    grid->setContentsMargins(0, 0, 0, 0);

    const auto heading = [this](const QString &text) {
        QLabel *label = DataFieldsFrame::makeHeading(text, this);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        return label;
    };
    grid->addWidget(heading(tr("Groups")), 0, 0);
    m_pGroups = new QListWidget(this);
    m_pGroups->setFixedWidth(130);
    m_pGroups->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pGroups->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    grid->addWidget(m_pGroups, 1, 0);

    m_pVariablesHeader = heading(tr("Job variables"));
    grid->addWidget(m_pVariablesHeader, 0, 1);
    m_pVariables = new QListWidget(this);
    m_pVariables->setFixedWidth(180);
    m_pVariables->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pVariables->installEventFilter(new NameListEventFilter(this));
    grid->addWidget(m_pVariables, 1, 1);

    // Placeholder text; currentGroupChangedHandler() clears it when loadData() selects the first
    // group.
    m_pVariableLabel = heading(QStringLiteral("Job.Size (Text)"));
    grid->addWidget(m_pVariableLabel, 0, 2, 1, 2);

    m_pSplitter = new QSplitter(Qt::Vertical, this);
    m_pSplitter->setChildrenCollapsible(false);
    m_pDescription = new QTextEdit(tr("Description of the Group/Variable"), m_pSplitter);
    m_pDescription->setReadOnly(true);
    m_pDescription->setLineWrapMode(QTextEdit::WidgetWidth);
    m_pDescription->setFixedWidth(190);
    m_pDescription->setMinimumHeight(90);
    panelColours(m_pDescription);
    m_pSample = new QTextEdit(tr("Sample value"), m_pSplitter);
    m_pSample->setReadOnly(true);
    m_pSample->setLineWrapMode(QTextEdit::WidgetWidth);
    m_pSample->setAcceptRichText(false);
    m_pSample->setFixedWidth(190);
    m_pSample->setMinimumHeight(30);
    m_pSample->resize(190, 31);
    panelColours(m_pSample);
    // Stays hidden until setCalculatedValue() is first called.
    m_pSample->hide();
    m_pSplitter->addWidget(m_pDescription);
    m_pSplitter->addWidget(m_pSample);
    grid->addWidget(m_pSplitter, 1, 2);

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_pArguments = new ArgumentsWidget(this);
    m_pArguments->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(m_pArguments);
    column->addStretch();
    QFrame *line = makeSeparator(this);
    column->addWidget(line);
    m_pInsertButton = new QPushButton(tr("Insert variable"), this);
    m_pInsertButton->setMinimumHeight(35);
    // The width fits both captions, so switching between them does not resize the button. Captions
    // 90 and 95 pixels wide give at least 119.
    const QFontMetrics metrics(m_pInsertButton->font());
    m_pInsertButton->setMinimumWidth(
        std::max({metrics.horizontalAdvance(tr("Insert variable")) + 24,
                  metrics.horizontalAdvance(tr("Update variable")) + 24,
                  m_pInsertButton->sizeHint().width()}));
    connect(m_pInsertButton, &QPushButton::clicked, this, &VariablesView::insertButtonClick);
    column->addWidget(m_pInsertButton);
    grid->addLayout(column, 1, 3);
    grid->setColumnStretch(3, 10);
    if (m_conditionMode) {
        line->hide();
        m_pInsertButton->hide();
    }

    int minimumHeight = m_pVariableLabel->sizeHint().height() + m_pArguments->sizeHint().height();
    if (!m_conditionMode)
        minimumHeight += static_cast<int>(m_pInsertButton->sizeHint().height() * 1.4);
    setMinimumHeight(minimumHeight);
    // 518 equals the fixed column widths 130 + 180 + 190 plus three column gaps of 6, so a change
    // to one of those widths or to the spacing belongs here too.
    setMinimumWidth(std::max(m_pArguments->sizeHint().width(), m_pInsertButton->minimumWidth())
                    + 518);

    // Connected before loadData(), whose selection of the first group relies on
    // currentGroupChangedHandler() to fill the variables list.
    connect(m_pGroups, &QListWidget::currentRowChanged, this,
            &VariablesView::currentGroupChangedHandler);
    connect(m_pVariables, &QListWidget::currentRowChanged, this,
            &VariablesView::currentVarChangedHandler);

    m_syncing = false;
    loadData();
    // With no saved state the byte array is empty and restoreState() leaves the splitter as it is.
    // The destructor saves under the same key, so the view destroyed last decides what the next
    // one starts with.
    if (IPEAppProxy *host = IPEAppProxy::m_pInstance)
        m_pSplitter->restoreState(host->getValue(kSplitterKey, QVariant()).toByteArray());
}

VariablesView::~VariablesView()
{
    if (IPEAppProxy *host = IPEAppProxy::m_pInstance)
        host->setValue(kSplitterKey, m_pSplitter->saveState());
}

void VariablesView::loadData()
{
    // The static operations find nothing until the manager exists.
    DVCore::VariableManager *manager = DVCore::VariableManager::instance();
    for (const VariableDefinition &definition : DVCore::VariableManager::getVariables()) {
        const auto [group, name] = splitName(definition.name);
        VarContent content;
        // Required arguments come first, then the optional ones.
        content.argumentNames = definition.requiredArguments + definition.arguments;
        content.description = definition.description;
        content.indexed = definition.indexed;
        content.typeName = getVariableTypeName(definition.type);
        m_variables[group].insert(name, content);
    }
    if (manager)
        m_groupDescriptions = manager->m_sections;
    m_pGroups->clear();
    // The list shows the manager's sections, not the groups found in the definitions: a definition
    // whose group has no section is stored but cannot be picked here.
    m_pGroups->addItems(m_groupDescriptions.keys());
    if (m_pGroups->count() > 0)
        m_pGroups->setCurrentRow(0);
}

QString VariablesView::currentGroupKey() const
{
    const QListWidgetItem *item = m_pGroups->currentItem();
    return item ? applyIptcRule(item->text()) : QString();
}

VarContent VariablesView::content(const QString &group, const QString &name) const
{
    return m_variables.value(group).value(name);
}

// Leaves the group with no variable selected, so the arguments are hidden and the insert button is
// disabled until one is picked.
void VariablesView::currentGroupChangedHandler(int row)
{
    if (row < 0)
        return;
    const QString shown = m_pGroups->currentItem() ? m_pGroups->currentItem()->text() : QString();
    m_pVariablesHeader->setText(shown + tr(" variables"));
    m_pDescription->setPlainText(translatedDescription(m_groupDescriptions.value(shown)));
    const QString group = applyIptcRule(shown);
    m_pVariableLabel->clear();
    {
        // Clearing and refilling move the current row; the blocker keeps
        // currentVarChangedHandler() from running on a half-changed list.
        const QSignalBlocker blocker(m_pVariables);
        m_pVariables->clear();
        m_pVariables->addItems(m_variables.value(group).keys());
        m_pVariables->setCurrentRow(-1);
    }
    m_pArguments->hideAll();
    m_pInsertButton->setEnabled(false);
    if (!m_syncing)
        emit synchronize(getVariable());
    // No variable is current at this point, so the string is empty; VariablesTextDialog ignores
    // it.
    emit variableChanged(getCurVariableAsString());
    // The flag covers one handler run, which is why displayVariable() sets it again before its
    // second row change.
    m_syncing = false;
}

void VariablesView::currentVarChangedHandler(int row)
{
    if (row < 0 || !m_pVariables->currentItem())
        return;
    const QString group = currentGroupKey();
    const QString name = m_pVariables->currentItem()->text();
    const VarContent varContent = content(group, name);
    m_pVariableLabel->setText(group + QLatin1Char('.') + name + QLatin1String(" (")
                              + varContent.typeName + QLatin1Char(')'));
    m_pDescription->setPlainText(translatedDescription(varContent.description));
    // Must precede the signals below, because getVariable() and getCurVariableAsString() read the
    // arguments from this widget.
    m_pArguments->showAvailableArgs(varContent, group);
    m_pInsertButton->setEnabled(true);
    if (!m_syncing)
        emit synchronize(getVariable());
    emit variableChanged(getCurVariableAsString());
    m_syncing = false;
}

// Empty unless both a group and a variable are selected. Arguments follow a colon: a and b for
// Job.Size give [Job.Size:a,b].
QString VariablesView::getCurVariableAsString() const
{
    if (!m_pGroups->currentItem() || !m_pVariables->currentItem())
        return QString();
    const QString group = currentGroupKey();
    const QString name = m_pVariables->currentItem()->text();
    const VarContent varContent = content(group, name);
    QString text = QLatin1Char('[') + group + QLatin1Char('.') + name;
    const QStringList arguments = m_pArguments->getArgumentsList(
        varContent.typeName, varContent.argumentNames,
        getVarRequiredArgs(group + QLatin1Char('.') + name));
    if (!arguments.isEmpty())
        text += QLatin1Char(':') + arguments.join(QLatin1Char(','));
    return text + QLatin1Char(']');
}

// Unlike getCurVariableAsString(), it gives a name as soon as a group is selected.
Variable VariablesView::getVariable() const
{
    Variable variable;
    if (!m_pGroups->currentItem())
        return variable;
    const QString group = currentGroupKey();
    QString name;
    if (m_pVariables->currentItem()) {
        name = m_pVariables->currentItem()->text();
        const VarContent varContent = content(group, name);
        variable.arguments = m_pArguments->getArguments(
            varContent.typeName, varContent.argumentNames,
            getVarRequiredArgs(group + QLatin1Char('.') + name));
    } else if (m_pVariables->count() > 0) {
        // With no variable selected the group's first one stands in, without arguments, so
        // synchronize() carries a full name after a group change.
        name = m_pVariables->item(0)->text();
    }
    variable.name = group + QLatin1Char('.') + name;
    return variable;
}

// Selects the reference's group and variable, ignoring letter case, and then loads its arguments.
// When the name lacks a part or the group is not listed, the selection stays as it was.
void VariablesView::displayVariable(const Variable &variable)
{
    const auto [group, name] = splitName(variable.name);
    if (group.isEmpty() || name.isEmpty()) {
        m_pInsertButton->setText(tr("Insert variable"));
        m_syncing = false;
        return;
    }
    m_pInsertButton->setText(tr("Update variable"));
    const int groupRow = findIgnoringCase(m_pGroups, group);
    if (groupRow < 0) {
        m_syncing = false;
        return;
    }
    m_syncing = true;
    // A change of row refills the variables list at once through currentGroupChangedHandler(), so
    // the variable can be searched for only after this.
    m_pGroups->setCurrentRow(groupRow);
    const int varRow = findIgnoringCase(m_pVariables, name);
    if (varRow < 0) {
        m_syncing = false;
        return;
    }
    // The group handler has cleared the flag if the group row changed.
    m_syncing = true;
    // If the row changes, currentVarChangedHandler() first sets up the argument fields that are
    // filled next; if it was already current, just the arguments are loaded.
    m_pVariables->setCurrentRow(varRow);
    // The type is looked up under the reference's own spelling: a reference
    // in another letter case loads without a type.
    m_pArguments->loadArguments(variable, content(group, name).typeName);
    // Needed when no row changed: no handler ran to clear the flag, and the operator's next choice
    // would not reach synchronize().
    m_syncing = false;
}

void VariablesView::syncWithConditionRow(const Variable &variable)
{
    displayVariable(variable);
}

// Compares letter case exactly, unlike displayVariable(): with Job.Size defined, "job.size" can be
// displayed but does not exist here.
bool VariablesView::isExistVariable(const Variable &variable) const
{
    const auto [group, name] = splitName(variable.name);
    return !group.isEmpty() && !name.isEmpty() && m_variables.contains(group)
        && m_variables.value(group).contains(name);
}

// An empty value puts the caption "Sample value" back in the box and its tool tip; the box becomes
// visible either way.
void VariablesView::setCalculatedValue(const QString &value)
{
    const QString shown = value.isEmpty() ? tr("Sample value") : value;
    m_pSample->setPlainText(shown);
    m_pSample->setToolTip(shown.left(2048));
    m_pSample->show();
}

QStringList VariablesView::getGroupList() const
{
    return m_variables.keys();
}

QStringList VariablesView::getVarList(const QString &group) const
{
    // The group must be spelled as in the definitions; an unknown one gives an empty list.
    return m_variables.value(group).keys();
}

QString VariablesView::getVarTypeAsString(const QString &group, const QString &name) const
{
    return content(group, name).typeName;
}

QStringList VariablesView::getVarRequiredArgs(const QString &name)
{
    VariableDefinition definition;
    if (!DVCore::VariableManager::getVariableDefinition(name, definition))
        return QStringList();
    return definition.requiredArguments;
}

// The names are translated, and VarContent stores them in that form, so they match again only
// under the same translation.
QString VariablesView::getVariableTypeName(const VariableType &type)
{
    switch (type) {
    case VariableType::Text:
        return tr("Text");
    case VariableType::Boolean:
        return tr("Boolean");
    case VariableType::Integer:
        return tr("Integer");
    case VariableType::Rational:
        return tr("Rational");
    case VariableType::Date:
        return tr("Date");
    }
    return QString();
}

VariableType VariablesView::getVariableType(const QString &typeName)
{
    for (VariableType type : {VariableType::Boolean, VariableType::Integer, VariableType::Rational,
                              VariableType::Date}) {
        if (typeName == getVariableTypeName(type))
            return type;
    }
    // Text is not in the loop above: it is the answer for its own name as well as for an unknown
    // or empty one.
    return VariableType::Text;
}

// The changed argument's text is not used; the whole reference is read again from the widgets.
void VariablesView::argumentChangedHandler(const QString &)
{
    emit synchronize(getVariable());
    emit variableChanged(getCurVariableAsString());
}

void VariablesView::insertButtonClick()
{
    const QString text = getCurVariableAsString();
    if (text.isEmpty())
        return;
    // Set before the signal, so that a displayVariable() call made by a receiver can still switch
    // the caption to "Update variable".
    m_pInsertButton->setText(tr("Insert variable"));
    emit insertUpdateVariable(text);
}

void VariablesView::buidLocationPathHandler()
{
    const Variable reference = getVariable();
    LocationInfo info;
    info.dataset = reference.getArgValue(QStringLiteral("Dataset"));
    info.model = reference.getArgValue(QStringLiteral("Model"));
    info.path = reference.getArgValue(QStringLiteral("Path"));
    info.dataType = splitName(reference.name).second;

    std::unique_ptr<LocationPathDialog> dialog(
        new LocationPathDialog(parentWidget(), tr("Build location path"), info));
    const bool accepted = editorDispatchSeams().runDialog(dialog.get()) == QDialog::Accepted;
    // Read before reset() destroys the dialog. A cancelled dialog or an invalid result changes
    // nothing in the view.
    const LocationInfo result = dialog->getValue();
    dialog.reset();
    if (!accepted || !result.isValidInfo())
        return;

    Variable chosen;
    chosen.name = QStringLiteral("Metadata.") + result.dataType;
    // The arguments keep the order of the definition, and empty values are left out: a path and a
    // model without a dataset give two arguments.
    for (const QString &argument :
         content(QStringLiteral("Metadata"), result.dataType).argumentNames) {
        const QString lower = argument.toLower();
        QString value;
        if (lower == QLatin1String("path"))
            value = result.path;
        else if (lower == QLatin1String("dataset"))
            value = result.dataset;
        else if (lower == QLatin1String("model"))
            value = result.model;
        if (!value.isEmpty())
            chosen.arguments.append(Argument{argument, value});
    }
    displayVariable(chosen);
    // displayVariable() does not send synchronize() for its row changes, so the new reference is
    // announced here: to the condition row in condition mode, otherwise as an insertion into the
    // text.
    if (m_conditionMode)
        argumentChangedHandler(QString());
    else
        insertButtonClick();
    emit restoreSelection();
}

} // namespace GuiLib
