/*
 * Edits a list of metadata-field definitions one at a time, with widgets that depend on read or
 * edit mode. m_definitions holds the committed fields, the list widget holds their order, and
 * m_currentKey names the field now in the editors. A change of row commits the editors through
 * submitCurrentField, loads the new field through showField and then runs updateDialog, which
 * recomputes enabling, visibility and validity. A field's label is at once its map key, its row
 * text and an attribute, so a rename must change these together with m_currentKey.
 */
#include "guilib/scriptinggui/metadatafieldsdialog.h"

#include "core/flow/variablemanager.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "guilib/property/ipeappproxy.h"
#include "guilib/scriptinggui/scripteditorhost_p.h"
#include "guilib/scriptinggui/scriptinggui.h"
#include "guilib/scriptinggui/scriptvalidator.h"
#include "guilib/valuedialogs/datafieldsframe_p.h"
#include "guilib/valuedialogs/dialogframe.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegExp>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

using DVCore::XMLKey;
using DVCore::XMLValues;

namespace ScriptingGui {

namespace {

// The attributes store these words instead of booleans. showField compares with XMLValues::YES
// exactly, so another spelling loads as an unchecked box.
QString yesNo(bool yes)
{
    return yes ? XMLValues::YES : XMLValues::NO;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBackgroundRole(QPalette::Dark);
    label->setForegroundRole(QPalette::Light);
    // A label does not paint its own background by default, so without this the dark role set
    // above would not show and the light text would stand on the dialog's colour.
    label->setAutoFillBackground(true);
    label->setMargin(4);
    QFont font = label->font();
    font.setPointSize(12);
    font.setBold(true);
    label->setFont(font);
    return label;
}

bool scriptIsValid(const QString &script)
{
    // QValidator::validate takes its text and position by non-const reference, hence the local
    // copies. A result of Intermediate counts as invalid here, since just Acceptable passes.
    ScriptValidator validator;
    QString text = script;
    int position = 0;
    return validator.validate(text, position) == QValidator::Acceptable;
}

// The values of a choice field: trimmed, carriage returns made line feeds,
// no empty lines between values.
QString normaliseValues(const QString &text)
{
    QString values = text.trimmed();
    values.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // One pass only halves a run of line feeds, so it repeats until no pair is left. For example
    // "a\r\n\r\nb" has become four line feeds between a and b; the first pass leaves two, the
    // second one. Values that differ in blank lines alone thus give the same list.
    while (values.contains(QLatin1String("\n\n")))
        values.replace(QLatin1String("\n\n"), QLatin1String("\n"));
    return values;
}

} // namespace

// `readMode` decides which widgets are created. The data format, required, default value, choice
// box and remember widgets exist in edit mode only, and the three source buttons and the condition
// summary in read mode only, so code that touches them must test m_readMode first. The last
// parameter is unnamed and has no effect.
MetadataFieldsDialog::MetadataFieldsDialog(QWidget *parent, const QString &title,
                                           const QList<MetadataField> &fields,
                                           const QString &propertyName, bool readMode, bool)
    : QDialog(parent)
    , m_readMode(readMode)
    , m_propertyName(propertyName)
{
    setWindowTitle(title);
    m_errorPalette = GuiLib::DataFieldsFrame::errorPalette(palette());

    m_pHeader = caption(QString(), this);
    m_pOk = new QPushButton(tr("Ok"), this);
    m_pCancel = new QPushButton(tr("Cancel"), this);
    m_pMoveUp = new QPushButton(tr("Move Up"), this);
    m_pMoveDown = new QPushButton(tr("Move Down"), this);
    m_pAdd = new QPushButton(tr("Add"), this);
    m_pRemove = new QPushButton(tr("Remove"), this);
    // In a QDialog push buttons are auto-default, so Return in a line edit would click one of
    // them. Turning this off lets Return just finish the label edit.
    for (QPushButton *button : {m_pOk, m_pCancel, m_pMoveUp, m_pMoveDown, m_pAdd, m_pRemove})
        button->setAutoDefault(false);
    m_pFieldList = new QListWidget(this);
    m_pFieldList->setMaximumWidth(170);
    m_pFieldList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_pErrorText = new QLabel(tr("Invalid metadata field definition"), this);
    m_pErrorText->setTextFormat(Qt::PlainText);
    m_pErrorText->setWordWrap(true);
    m_pErrorText->setMinimumWidth(340);
    m_pErrorIcon = GuiLib::makeErrorIcon(this);
    m_pDamagedNote = new QLabel(damagedValueNote(), this);
    m_pDamagedNote->setWordWrap(true);
    m_pDamagedNote->hide();
    m_pLabelEdit = new QLineEdit(this);
    m_pDescriptionEdit = new QTextEdit(this);
    m_pDescriptionEdit->setAcceptRichText(false);
    m_pDescriptionEdit->setMinimumHeight(40);
    m_pDescriptionEdit->setMaximumHeight(50);
    m_pString = new QRadioButton(tr("String"), this);
    m_pBoolean = new QRadioButton(tr("Boolean"), this);
    m_pChoice = new QRadioButton(tr("Choice"), this);
    // The button is created in both modes and merely hidden in read mode, so loops and checks over
    // the three type buttons need no mode test.
    m_pChoice->setVisible(!readMode);
    m_pScriptEditor = new QPlainTextEdit(this);
    m_host = std::make_unique<ScriptEditorHost>(true);
    m_pDefineVariables = new QPushButton(tr("Define variables"), this);
    m_pDefineVariables->setAutoDefault(false);
    m_pDefineVariables->setFixedWidth(130);
    m_pDefineVariables->setEnabled(false);

    auto *labelCaption = new QLabel(tr("Label"), this);
    auto *descriptionCaption = new QLabel(tr("Description"), this);
    descriptionCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto *typeCaption = new QLabel(tr("Data type"), this);
    QList<QLabel *> rowCaptions{labelCaption, descriptionCaption, typeCaption};
    // `measured` holds the captions whose text sets the common column width, while `rowCaptions`
    // holds those that receive it. They start equal and part in edit mode, where the two-line data
    // format caption and the empty spacers get the width without being measured.
    QList<QLabel *> measured = rowCaptions;

    auto *right = new QVBoxLayout;
    right->addWidget(m_pHeader);
    right->addWidget(m_pDamagedNote);
    auto *labelRow = new QHBoxLayout;
    labelRow->addWidget(labelCaption);
    labelRow->addWidget(m_pLabelEdit);
    labelRow->addStretch();
    right->addLayout(labelRow);
    auto *descriptionRow = new QHBoxLayout;
    descriptionRow->addWidget(descriptionCaption);
    descriptionRow->addWidget(m_pDescriptionEdit);
    right->addLayout(descriptionRow);
    auto *typeRow = new QHBoxLayout;
    typeRow->addWidget(typeCaption);
    for (QRadioButton *button : {m_pString, m_pBoolean, m_pChoice})
        typeRow->addWidget(button);
    typeRow->addStretch();
    right->addLayout(typeRow);

    if (readMode) {
        auto *sourceRow = new QHBoxLayout;
        sourceRow->addWidget(new QLabel(tr("Calculated value:"), this));
        m_pSourceScript = new QRadioButton(tr("script expression"), this);
        m_pSourceText = new QRadioButton(tr("text with variables"), this);
        m_pSourceCondition = new QRadioButton(tr("condition with variables"), this);
        // Radio buttons with the same parent exclude each other by default. The group makes the
        // sources a set of their own; without it, choosing a source would uncheck the data type.
        auto *sources = new QButtonGroup(this);
        for (QRadioButton *button : {m_pSourceScript, m_pSourceText, m_pSourceCondition}) {
            sources->addButton(button);
            sourceRow->addWidget(button);
        }
        m_pSourceScript->setChecked(true);
        sourceRow->addStretch();
        right->addLayout(sourceRow);
        right->addWidget(m_pScriptEditor);
        m_pConditionSummary = new QLabel(this);
        m_pConditionSummary->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_pConditionSummary->setAlignment(Qt::AlignCenter);
        m_pConditionSummary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_pConditionSummary->hide();
        right->addWidget(m_pConditionSummary);
        auto *defineRow = new QHBoxLayout;
        defineRow->addStretch();
        defineRow->addWidget(m_pDefineVariables);
        right->addLayout(defineRow);
    } else {
        m_pDataFormatCaption = new QLabel(tr("Data format\n(regexp)"), this);
        m_pDataFormatCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_pDataFormatEdit = new QTextEdit(this);
        m_pDataFormatEdit->setAcceptRichText(false);
        auto *formatRow = new QHBoxLayout;
        formatRow->addWidget(m_pDataFormatCaption);
        formatRow->addWidget(m_pDataFormatEdit);
        right->addLayout(formatRow);
        m_pSpacer = new QLabel(this);
        m_pRequired = new QCheckBox(tr("Value is required"), this);
        auto *requiredRow = new QHBoxLayout;
        requiredRow->addWidget(m_pSpacer);
        requiredRow->addWidget(m_pRequired);
        requiredRow->addStretch();
        right->addLayout(requiredRow);
        auto *defaultCaption = new QLabel(tr("Default value"), this);
        m_pDefaultValueEdit = new QLineEdit(this);
        m_pDefaultValueEdit->setMinimumWidth(130);
        m_pDefaultValueEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_pDefineAsScript = new QCheckBox(tr("Define as script expression"), this);
        m_pSetTrue = new QCheckBox(tr("Set value as 'true'"), this);
        m_pSetTrue->hide();
        m_pChoiceBox = new QComboBox(this);
        m_pChoiceBox->setEditable(false);
        m_pChoiceBox->setMinimumWidth(128);
        m_pChoiceBox->hide();
        auto *defaultRow = new QHBoxLayout;
        // These widgets share one row, and updateEditorLayout shows just those that fit the data
        // type: the line edit and its variables button or the script box for String, the 'true'
        // box for Boolean, the combo box for Choice.
        for (QWidget *w : std::initializer_list<QWidget *>{defaultCaption, m_pDefaultValueEdit,
                                                           m_pDefineAsScript, m_pDefineVariables,
                                                           m_pSetTrue, m_pChoiceBox})
            defaultRow->addWidget(w);
        defaultRow->addStretch();
        right->addLayout(defaultRow);
        m_pScriptEditor->hide();
        right->addWidget(m_pScriptEditor);
        m_pSpacer2 = new QLabel(this);
        m_pRemember = new QCheckBox(tr("Remember last value"), this);
        auto *rememberRow = new QHBoxLayout;
        rememberRow->addWidget(m_pSpacer2);
        rememberRow->addWidget(m_pRemember);
        rememberRow->addStretch();
        right->addLayout(rememberRow);
        measured.append(defaultCaption);
        rowCaptions << m_pDataFormatCaption << defaultCaption << m_pSpacer << m_pSpacer2;
    }
    right->addStretch();

    // The widest measured caption plus 12 becomes the minimum width of each row caption, so the
    // editors line up in one column. If the widest text takes 80 pixels, the captions get at least
    // 92.
    const QFontMetrics metrics(labelCaption->font());
    int width = 0;
    for (const QLabel *label : measured)
        width = std::max(width, metrics.horizontalAdvance(label->text()));
    for (QLabel *label : rowCaptions)
        label->setMinimumWidth(width + 12);

    auto *left = new QVBoxLayout;
    left->addWidget(caption(tr("Fields"), this));
    left->addWidget(m_pFieldList);
    auto *moveRow = new QHBoxLayout;
    moveRow->addWidget(m_pMoveDown);
    moveRow->addStretch();
    moveRow->addWidget(m_pMoveUp);
    left->addLayout(moveRow);
    auto *addRow = new QHBoxLayout;
    addRow->addWidget(m_pAdd);
    addRow->addStretch();
    addRow->addWidget(m_pRemove);
    left->addLayout(addRow);

    auto *columns = new QHBoxLayout;
    columns->addLayout(left, 0);
    columns->addWidget(GuiLib::makeSeparator(this, true));
    columns->addLayout(right, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    GuiLib::addButtonRow(layout, this, {m_pErrorIcon, m_pErrorText}, {m_pOk, m_pCancel});

    // Signals are connected only now that the widgets exist, because updateDialog reads widgets
    // from all over the dialog. Typing in the label merely recolours it; the field is renamed when
    // the edit is finished, so half-typed labels do not become keys.
    connect(m_pLabelEdit, &QLineEdit::textChanged, this, &MetadataFieldsDialog::validateLabelEdit);
    connect(m_pLabelEdit, &QLineEdit::editingFinished, this,
            &MetadataFieldsDialog::updateFildListItem);
    connect(m_pScriptEditor, &QPlainTextEdit::textChanged, this,
            &MetadataFieldsDialog::updateDialog);
    for (QRadioButton *button : {m_pString, m_pBoolean, m_pChoice})
        connect(button, &QRadioButton::toggled, this, &MetadataFieldsDialog::updateDialog);
    if (readMode) {
        for (QRadioButton *button : {m_pSourceScript, m_pSourceText, m_pSourceCondition})
            connect(button, &QRadioButton::toggled, this, &MetadataFieldsDialog::updateDialog);
    } else {
        connect(m_pDataFormatEdit, &QTextEdit::textChanged, this,
                &MetadataFieldsDialog::updateDialog);
        connect(m_pRequired, &QCheckBox::toggled, this, &MetadataFieldsDialog::updateDialog);
        connect(m_pDefaultValueEdit, &QLineEdit::textChanged, this,
                &MetadataFieldsDialog::updateDialog);
        // The argument claims that a field is shown. removeClicked can uncheck this box with an
        // empty list, and the updateDialog call at its end then puts the enabled state right.
        connect(m_pDefineAsScript, &QCheckBox::toggled, this,
                [this] { updateEditorLayout(true); });
    }
    connect(m_pDefineVariables, &QPushButton::clicked, this,
            &MetadataFieldsDialog::defineVarBtnClicked);
    connect(m_pOk, &QPushButton::clicked, this, &MetadataFieldsDialog::okButtonClicked);
    connect(m_pCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_pFieldList, &QListWidget::currentItemChanged, this,
            &MetadataFieldsDialog::currentItemChanged);
    connect(m_pAdd, &QPushButton::clicked, this, &MetadataFieldsDialog::addClicked);
    connect(m_pRemove, &QPushButton::clicked, this, &MetadataFieldsDialog::removeClicked);
    // Both buttons share one slot, which tells them apart by sender(), so it has to be reached
    // through these connections.
    connect(m_pMoveUp, &QPushButton::clicked, this, &MetadataFieldsDialog::moveUpDownClicked);
    connect(m_pMoveDown, &QPushButton::clicked, this, &MetadataFieldsDialog::moveUpDownClicked);

    setMinimumSize(840, 560);
    resize(840, 560);
    setSizeGripEnabled(true);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // An empty key means that the editors belong to no field. The first row change below then has
    // submitCurrentField return before it stores the still blank editors.
    m_currentKey.clear();

    for (MetadataField field : fields) {
        // A repeated label would hide the earlier field: the repeat is kept
        // under the next free generated label.
        QString label = field.attribute(XMLKey::MD_LABEL);
        if (m_definitions.contains(label)) {
            label = generateKey();
            field.m_attributes.insert(XMLKey::MD_LABEL, label);
        }
        // The map, the row text and the label attribute receive the same label here. Fields are
        // tested in order against those already loaded, so if a later field already bears a label
        // generated for an earlier one, it is the later one that gets a new label.
        m_definitions.insert(label, field);
        m_pFieldList->addItem(label);
    }
    // The list's signal is already connected, so selecting the first row loads it into the editors
    // through currentItemChanged.
    if (m_pFieldList->count() > 0)
        m_pFieldList->setCurrentRow(0);
    // With no fields no row change is signalled, and this call alone puts the widgets into their
    // disabled state.
    updateDialog();
    if (IPEAppProxy *host = IPEAppProxy::m_pInstance)
        host->alignDialogToWindow(this);
}

MetadataFieldsDialog::~MetadataFieldsDialog()
{
    // Hiding the dialog moves the focus; the editors must not reach this
    // half-destroyed dialog then.
    const QList<QWidget *> children = findChildren<QWidget *>();
    // The members of this class, m_definitions among them, are destroyed before the base class
    // deletes the child widgets. A signal sent in between would run a slot on members that no
    // longer exist.
    for (QWidget *child : children)
        disconnect(child, nullptr, this, nullptr);
}

// The flag outlives the visible note: okButtonClicked asks for confirmation while it is set,
// before the fields are accepted.
void MetadataFieldsDialog::setDamagedValue(bool damaged)
{
    m_damaged = damaged;
    m_pDamagedNote->setVisible(damaged);
}

// The order comes from the rows because the map sorts by label: rows "B", "A" give B first, while
// walking the map would give A first. Only committed fields are returned, so text still in the
// editors is missing until submitCurrentField has run.
QList<MetadataField> MetadataFieldsDialog::getCurrentFields() const
{
    QList<MetadataField> result;
    for (int row = 0; row < m_pFieldList->count(); ++row)
        result.append(m_definitions.value(m_pFieldList->item(row)->text()));
    return result;
}

// An empty key does not count as existing, even if the map holds an entry under it. Callers that
// must refuse an empty label test for it themselves.
bool MetadataFieldsDialog::keyExists(const QString &key) const
{
    return !key.isEmpty() && m_definitions.contains(key);
}

// The numbering asks keyExists about each candidate, so the result depends on the map's state at
// the time of the call. Insert the key before asking for another, or the same one may come back.
QString MetadataFieldsDialog::generateKey() const
{
    return GuiLib::firstFreeNumbered(tr("Metadata Field "),
                                     [this](const QString &key) { return keyExists(key); });
}

bool MetadataFieldsDialog::hasVariable(const QString &text)
{
    // The static operations know no variable until the manager exists.
    DVCore::VariableManager::instance();
    Variable reference;
    QList<VariableError> errors;
    QList<Variable> references;
    int start = 0;
    int end = 0;
    // Three things must hold: the text passes validation, it refers to at least one variable, and
    // the check for unknown variables reports none. Plain text such as "abc" fails the second test
    // even if it validates.
    return DVCore::VariableManager::validateTextProperty(text, 0, reference, errors, start, end,
                                                         references)
        && !references.isEmpty() && !DVCore::VariableManager::checkForUnknownVariables(references);
}

// Returns the last matching row, or null with a count of 0. Callers go on only when the count is
// exactly 1, so neither a missing nor an ambiguous label leads to a change in the list.
QListWidgetItem *MetadataFieldsDialog::itemWithText(const QString &text, int *count) const
{
    QListWidgetItem *found = nullptr;
    *count = 0;
    for (int row = 0; row < m_pFieldList->count(); ++row) {
        if (m_pFieldList->item(row)->text() == text) {
            found = m_pFieldList->item(row);
            ++*count;
        }
    }
    return found;
}

void MetadataFieldsDialog::currentItemChanged(QListWidgetItem *current, QListWidgetItem *)
{
    if (current) {
        // The editors still show the field being left, and m_currentKey still names it, so the
        // commit must come before showField overwrites both.
        submitCurrentField();
        showField(m_definitions.value(current->text()));
    } else {
        // With no current row the editors belong to nothing, and the empty key keeps later commits
        // from storing them.
        m_currentKey.clear();
    }
    // showField sets widgets one by one, and their signals run updateDialog on a half-loaded field
    // while m_currentKey is still the old one. This last call settles validity, colours and layout
    // on the finished state.
    updateDialog();
}

void MetadataFieldsDialog::addClicked()
{
    // Committing first puts a label just typed into the map, so generateKey sees it as taken.
    submitCurrentField();
    MetadataField field(m_readMode);
    const QString key = generateKey();
    field.m_attributes.insert(XMLKey::MD_LABEL, key);
    m_definitions.insert(key, field);
    m_pFieldList->addItem(key);
    // Selecting the new row is what loads it: currentItemChanged commits the old field once more,
    // which changes nothing, and shows the new one. The label gets the focus only afterwards, when
    // its edit is enabled.
    m_pFieldList->setCurrentRow(m_pFieldList->count() - 1);
    m_pLabelEdit->setFocus(Qt::ShortcutFocusReason);
}

void MetadataFieldsDialog::removeClicked()
{
    if (QListWidgetItem *item = m_pFieldList->currentItem()) {
        const QString key = item->text();
        // takeItem hands the item over to the caller, so it must be deleted here. Taking the
        // current row also makes a neighbour current, and currentItemChanged then commits the
        // editors under the key that is being removed.
        delete m_pFieldList->takeItem(m_pFieldList->row(item));
        // This has to follow takeItem, because the commit made during the row change stores the
        // definition again. Removed earlier, it would come back without a row, and if invalid
        // would keep OK disabled.
        m_definitions.remove(key);
        // With another row left, showField has already filled the editors from it. Only an emptied
        // list needs them blanked by hand.
        if (m_pFieldList->count() == 0) {
            m_currentKey.clear();
            m_pHeader->clear();
            m_pLabelEdit->clear();
            m_pDescriptionEdit->clear();
            m_pScriptEditor->clear();
            for (QRadioButton *button : {m_pString, m_pBoolean, m_pChoice}) {
                // An exclusive set does not let its checked button be unchecked, so exclusivity is
                // lifted for the moment it takes to leave no type chosen.
                button->setAutoExclusive(false);
                button->setChecked(false);
                button->setAutoExclusive(true);
            }
            if (!m_readMode) {
                m_pDataFormatCaption->setText(tr("Data format\n(regexp)"));
                m_pDataFormatEdit->clear();
                m_pDefaultValueEdit->clear();
                m_pChoiceBox->setCurrentIndex(0);
                for (QCheckBox *box : {m_pDefineAsScript, m_pSetTrue, m_pRequired, m_pRemember})
                    box->setChecked(false);
            }
        }
    }
    updateDialog();
}

void MetadataFieldsDialog::okButtonClicked()
{
    // Declining leaves the dialog open with nothing committed. The question comes before accept so
    // that the user can still cancel.
    if (m_damaged && !confirmReplacingDamagedValue(this))
        return;
    accept();
    // accept hides the dialog, but a modal exec() returns only after this slot has finished. The
    // field in the editors is therefore committed by the time the code after exec() calls
    // getCurrentFields.
    okClicked();
}

void MetadataFieldsDialog::okClicked()
{
    submitCurrentField();
}

void MetadataFieldsDialog::moveUpDownClicked()
{
    const int row = m_pFieldList->currentRow();
    if (row < 0)
        return;
    // Rows count from the top, so moving up means the next lower index. At either end the target
    // falls outside the list and the call does nothing.
    const int target = sender() == m_pMoveUp ? row - 1 : row + 1;
    if (target < 0 || target >= m_pFieldList->count())
        return;
    {
        // Taking the item out makes another current; nothing is committed
        // or shown for that passing change.
        const QSignalBlocker blocker(m_pFieldList);
        QListWidgetItem *item = m_pFieldList->takeItem(row);
        m_pFieldList->insertItem(target, item);
    }
    // The signals are live again here, so this row change commits the editors and reloads the
    // moved field. m_currentKey was not touched during the move and still names that field, so its
    // unsaved edits are kept.
    m_pFieldList->setCurrentRow(target);
    updateDialog();
}

// Returns true when the label must be refused, the opposite of what the name suggests. A label is
// refused if it is empty after trimming or belongs to another field; the field's own present label
// is accepted.
bool MetadataFieldsDialog::validateLabelEdit()
{
    const QString label = m_pLabelEdit->text().trimmed();
    const bool unacceptable = label.isEmpty() || (keyExists(label) && label != m_currentKey);
    // Without the reset to the application's palette for this widget, the error colours would stay
    // after the label is corrected.
    m_pLabelEdit->setPalette(unacceptable ? m_errorPalette : QApplication::palette(m_pLabelEdit));
    return unacceptable;
}

// Runs when the label edit is finished, by Return or by loss of focus. A refused label leaves the
// field under its old name, with the rejected text still in the edit.
void MetadataFieldsDialog::updateFildListItem()
{
    const QString label = m_pLabelEdit->text().trimmed();
    if (validateLabelEdit() || label == m_currentKey)
        return;
    int count = 0;
    QListWidgetItem *item = itemWithText(m_currentKey, &count);
    if (count != 1)
        return;
    item->setText(label);
    // A map key cannot be changed in place, so the entry is taken out and put back under the new
    // label. Row text, attribute, key, m_currentKey and header change together; if m_currentKey
    // lagged behind, the next commit would look for a row that is gone.
    MetadataField field = m_definitions.take(m_currentKey);
    field.m_attributes.insert(XMLKey::MD_LABEL, label);
    m_definitions.insert(label, field);
    m_currentKey = label;
    m_pHeader->setText(label);
}

void MetadataFieldsDialog::showField(const MetadataField &field)
{
    const QString label = field.attribute(XMLKey::MD_LABEL);
    m_pHeader->setText(label);
    m_pLabelEdit->setText(label);
    m_pDescriptionEdit->setPlainText(field.attribute(XMLKey::MD_DESCRIPTION));
    // A choice type carries its values in the same attribute, after the type word and a colon, so
    // it is recognised by containing the word instead of by equality. Read mode does not offer
    // Choice, and such a field is shown there as String.
    const QString dataType = field.attribute(XMLKey::MD_DATATYPE);
    if (dataType == XMLValues::EDITORTYPE_STRING)
        m_pString->setChecked(true);
    else if (dataType == XMLValues::EDITORTYPE_BOOL)
        m_pBoolean->setChecked(true);
    else if (dataType.contains(XMLValues::EDITORTYPE_ENUM))
        (m_readMode ? m_pString : m_pChoice)->setChecked(true);

    if (m_readMode) {
        // Lower-casing makes the comparison independent of case. A stored "Yes" is treated as text
        // with variables, and a value that matches none of the three words as a script expression.
        const QString source = field.attribute(XMLKey::MD_DEFINEVARIABLES).toLower();
        if (source == QLatin1String("yes") || source == XMLValues::EDITOR_SLTEXTWITHVAR
            || source == XMLValues::EDITOR_CONDITIONWITHVAR) {
            // A condition is kept in m_condition, outside the text editor, and just a summary is
            // shown. This needs the Boolean type: a String field with a condition source goes to
            // the other branch and shows its value as plain text.
            if (m_pBoolean->isChecked() && source == XMLValues::EDITOR_CONDITIONWITHVAR) {
                m_pSourceCondition->setChecked(true);
                m_condition = field.m_value;
                m_pConditionSummary->setText(
                    m_condition.isEmpty() ? QString() : tr("Condition with variables defined"));
                m_pConditionSummary->show();
            } else {
                m_pSourceText->setChecked(true);
                m_condition.clear();
                m_pScriptEditor->setPlainText(field.m_value);
                m_pConditionSummary->hide();
            }
        } else {
            m_pSourceScript->setChecked(true);
            m_condition.clear();
            m_pScriptEditor->setPlainText(field.m_value);
            m_pConditionSummary->hide();
        }
    } else {
        // Each branch also resets the widgets of the other types. Otherwise a default value or
        // script of the previous field would stay in a hidden editor and reappear when the user
        // switches the type.
        if (m_pString->isChecked()) {
            m_pDataFormatEdit->setPlainText(field.attribute(XMLKey::MD_DATAFORMAT));
            m_pRequired->setChecked(field.attribute(XMLKey::MD_VALUEISREQUIRED) == XMLValues::YES);
            if (field.attribute(XMLKey::MD_DEFINEASSCRIPTEXP) == XMLValues::YES) {
                m_pDefineAsScript->setChecked(true);
                m_pScriptEditor->setPlainText(field.m_value);
                m_pDefaultValueEdit->clear();
            } else {
                m_pDefineAsScript->setChecked(false);
                m_pDefaultValueEdit->setText(field.m_value);
                m_pScriptEditor->clear();
            }
            m_pSetTrue->setChecked(false);
            m_pChoiceBox->setCurrentIndex(0);
        } else if (m_pBoolean->isChecked()) {
            m_pDataFormatEdit->clear();
            m_pDefaultValueEdit->clear();
            m_pScriptEditor->clear();
            m_pRequired->setChecked(false);
            m_pSetTrue->setChecked(field.m_value == XMLValues::VAL_TRUE);
            m_pChoiceBox->setCurrentIndex(0);
        } else if (m_pChoice->isChecked()) {
            // What follows the type word and colon is one value per line, so removing that prefix
            // leaves the text the user edits as data values.
            QString values = dataType;
            values.remove(XMLValues::EDITORTYPE_ENUM + QLatin1Char(':'));
            m_pDataFormatEdit->setPlainText(values);
            m_pRequired->setChecked(true);
            m_pDefaultValueEdit->clear();
            m_pScriptEditor->clear();
            m_pSetTrue->setChecked(false);
            if (m_pChoiceBox->count() == 0)
                m_pChoiceBox->addItem(QString());
            // The stored default is written over the first item so that it becomes the current
            // text. The next updateDialog rebuilds the items and finds it again by that text: with
            // values a and b and default b, the box passes through b, b and ends as a, b with b
            // selected.
            m_pChoiceBox->setItemText(0, field.m_value);
            m_pChoiceBox->setCurrentIndex(0);
        }
        m_pRemember->setChecked(field.attribute(XMLKey::MD_REMEMBERLASTVALUE) == XMLValues::YES);
    }
    // From here on the editors belong to this field, and submitCurrentField and updateFildListItem
    // write to the entry under this key.
    m_currentKey = label;
}

QString MetadataFieldsDialog::normalisedValues() const
{
    // The data format edit exists only in edit mode, hence the null test and the empty result in
    // read mode.
    return m_pDataFormatEdit ? normaliseValues(m_pDataFormatEdit->toPlainText()) : QString();
}

// Judges the widgets, not the stored definition, so it gives the state of unsaved edits.
// submitCurrentField stores its result in m_valid, which stands for the field once another is
// shown.
bool MetadataFieldsDialog::currentFieldIsValid() const
{
    // In read mode only a script expression is checked; text and conditions with variables pass as
    // they are.
    if (m_readMode)
        return !m_pSourceScript->isChecked() || scriptIsValid(m_pScriptEditor->toPlainText());
    if (m_pString->isChecked()) {
        if (m_pDefineAsScript->isChecked())
            return scriptIsValid(m_pScriptEditor->toPlainText());
        const QString format = m_pDataFormatEdit->toPlainText().trimmed();
        const QString value = m_pDefaultValueEdit->text().trimmed();
        // A default that refers to known variables cannot be matched yet, because its final text
        // is unknown here. An empty format or an empty default is accepted too.
        if (format.isEmpty() || hasVariable(value) || value.isEmpty())
            return true;
        // The whole value has to match: format "[0-9]+" accepts "12" but not "12a". A malformed
        // expression matches nothing, so it is reported through the same result.
        return QRegExp(format).exactMatch(value);
    }
    if (m_pChoice->isChecked())
        return !m_pDataFormatEdit->toPlainText().trimmed().isEmpty();
    return true;
}

// Builds the field anew from the widgets and stores it under m_currentKey. It must run while the
// editors still show that field, which is why row changes, adding and OK call it first.
void MetadataFieldsDialog::submitCurrentField()
{
    // The constructor supplies the mode's default attributes, and the code below replaces those
    // the widgets decide. A script source in read mode, for instance, just keeps "DefineVariables"
    // = "No".
    MetadataField field(m_readMode);
    field.m_attributes.insert(XMLKey::MD_LABEL, m_pLabelEdit->text().trimmed());
    field.m_attributes.insert(XMLKey::MD_DESCRIPTION, m_pDescriptionEdit->toPlainText());
    QString dataType = XMLValues::EDITORTYPE_STRING;
    if (m_pBoolean->isChecked())
        dataType = XMLValues::EDITORTYPE_BOOL;
    else if (m_pChoice->isChecked())
        dataType = XMLValues::EDITORTYPE_ENUM + QLatin1Char(':') + normalisedValues();
    field.m_attributes.insert(XMLKey::MD_DATATYPE, dataType);

    if (m_readMode) {
        // Only a Boolean field takes its value from m_condition; for other types the text editor
        // supplies it.
        const bool condition = m_pBoolean->isChecked() && m_pSourceCondition->isChecked();
        field.m_value = condition ? m_condition : m_pScriptEditor->toPlainText();
        if (m_pSourceText->isChecked())
            field.m_attributes.insert(XMLKey::MD_DEFINEVARIABLES, XMLValues::EDITOR_SLTEXTWITHVAR);
        else if (m_pSourceCondition->isChecked())
            field.m_attributes.insert(XMLKey::MD_DEFINEVARIABLES,
                                      XMLValues::EDITOR_CONDITIONWITHVAR);
    } else {
        if (m_pString->isChecked()) {
            field.m_value = m_pDefineAsScript->isChecked() ? m_pScriptEditor->toPlainText()
                                                           : m_pDefaultValueEdit->text().trimmed();
            field.m_attributes.insert(XMLKey::MD_DATAFORMAT,
                                      m_pDataFormatEdit->toPlainText().trimmed());
            field.m_attributes.insert(XMLKey::MD_VALUEISREQUIRED, yesNo(m_pRequired->isChecked()));
            field.m_attributes.insert(XMLKey::MD_DEFINEASSCRIPTEXP,
                                      yesNo(m_pDefineAsScript->isChecked()));
        } else if (m_pBoolean->isChecked()) {
            field.m_value = m_pSetTrue->isChecked() ? XMLValues::VAL_TRUE : XMLValues::VAL_FALSE;
        } else if (m_pChoice->isChecked()) {
            field.m_value =
                m_pChoiceBox->currentIndex() >= 0 ? m_pChoiceBox->currentText().trimmed() : QString();
            field.m_attributes.insert(XMLKey::MD_DATAFORMAT, QString());
            // A choice is marked as required without asking, in line with showField, which checks
            // the box for this type. Its data format stays empty because the values travel in the
            // data type.
            field.m_attributes.insert(XMLKey::MD_VALUEISREQUIRED, XMLValues::YES);
        }
        field.m_attributes.insert(XMLKey::MD_REMEMBERLASTVALUE, yesNo(m_pRemember->isChecked()));
    }
    // Must be worked out now, as it reads the editors, which will soon show another field.
    field.m_valid = currentFieldIsValid();

    if (m_currentKey.isEmpty())
        return;
    // The old entry goes first so that the field's own unchanged label does not count as taken in
    // the test below.
    m_definitions.remove(m_currentKey);
    const QString label = field.attribute(XMLKey::MD_LABEL);
    // An unusable label falls back to the old key: if A is relabelled "B" while a field B exists,
    // it stays "A" and B is not overwritten.
    if (label.isEmpty() || keyExists(label))
        field.m_attributes.insert(XMLKey::MD_LABEL, m_currentKey);
    int count = 0;
    QListWidgetItem *item = itemWithText(m_currentKey, &count);
    if (count != 1)
        return;
    const QString stored = field.attribute(XMLKey::MD_LABEL);
    item->setText(stored);
    m_definitions.insert(stored, field);
    m_currentKey = stored;
}

void MetadataFieldsDialog::updateEditorLayout(bool fieldIsShown)
{
    if (m_readMode)
        return;
    const bool isString = m_pString->isChecked();
    const bool isBoolean = m_pBoolean->isChecked();
    const bool isChoice = m_pChoice->isChecked();
    // The same edit holds the regular expression of a String and the value list of a Choice, so it
    // is enabled for both; a Boolean has no use for it.
    m_pDataFormatEdit->setEnabled(fieldIsShown && (isString || isChoice));
    m_pRequired->setEnabled(fieldIsShown && isString);
    for (QWidget *w : std::initializer_list<QWidget *>{m_pDefaultValueEdit, m_pDefineVariables,
                                                       m_pDefineAsScript, m_pScriptEditor,
                                                       m_pSetTrue, m_pRemember})
        w->setEnabled(fieldIsShown);
    // With no type chosen, as after the last field is removed, the widgets keep their visibility
    // and are only disabled.
    if (!isString && !isBoolean && !isChoice)
        return;
    m_pDataFormatCaption->setText(isChoice ? tr("Data values") : tr("Data format\n(regexp)"));
    // For a String, the script box swaps the line edit and its variables button for the script
    // editor, so just one of the two editors for the default value is visible.
    const bool script = m_pDefineAsScript->isChecked();
    m_pDefineAsScript->setVisible(isString);
    m_pDefaultValueEdit->setVisible(isString && !script);
    m_pDefineVariables->setVisible(isString && !script);
    m_pScriptEditor->setVisible(isString && script);
    m_pSetTrue->setVisible(isBoolean);
    m_pChoiceBox->setVisible(isChoice);
    m_pSpacer->setVisible(isString);
    m_pRequired->setVisible(isString);
    if (isString && m_pScriptEditor->isVisible() && m_pScriptEditor->width() < 80)
        resize(600, 400);
}

// Brings the whole dialog in line with the current row and the editor contents. Slots for nearly
// each edit end here, so it must not commit fields or change the current row, or it would set
// itself off again.
void MetadataFieldsDialog::updateDialog()
{
    QListWidgetItem *current = m_pFieldList->currentItem();
    const int row = current ? m_pFieldList->row(current) : -1;
    // The first row cannot move up and the last cannot move down, so a single row has both buttons
    // disabled.
    m_pMoveUp->setEnabled(current && row > 0);
    m_pMoveDown->setEnabled(current && row < m_pFieldList->count() - 1);
    for (QWidget *w : std::initializer_list<QWidget *>{m_pRemove, m_pLabelEdit,
                                                       m_pDescriptionEdit, m_pString, m_pBoolean,
                                                       m_pChoice})
        w->setEnabled(current != nullptr);
    const bool shown = current != nullptr;
    if (m_readMode) {
        m_pScriptEditor->setEnabled(shown);
        m_pSourceScript->setEnabled(shown);
        m_pSourceText->setEnabled(shown);
        // The condition source is offered for Boolean fields only. If the type changes to String
        // while it is checked, the branch below shows the text editor instead of the summary.
        m_pSourceCondition->setEnabled(shown && m_pBoolean->isChecked());
        m_pDefineVariables->setEnabled(
            shown && (m_pSourceText->isChecked() || m_pSourceCondition->isChecked()));
        if (m_pSourceCondition->isChecked() && m_pBoolean->isChecked()) {
            m_pConditionSummary->setText(
                m_condition.isEmpty() ? QString() : tr("Condition with variables defined"));
            m_pConditionSummary->show();
            m_pScriptEditor->hide();
        } else {
            m_pConditionSummary->hide();
            m_pScriptEditor->show();
        }
    } else {
        updateEditorLayout(shown);
    }

    // Collects the labels whose last commit was invalid. For the current field that flag may be
    // out of date, so the live result replaces it below.
    QStringList invalid;
    for (auto it = m_definitions.cbegin(); it != m_definitions.cend(); ++it) {
        if (!it.value().m_valid)
            invalid.append(it.key());
    }
    bool allValid = invalid.isEmpty();

    const bool currentValid = !shown || currentFieldIsValid();
    if (!m_readMode) {
        if (m_pChoice->isChecked()) {
            // The items follow the edited value list, so they are rebuilt on each call. The
            // selection is carried over by text, since inserting a line above would shift its
            // index.
            const QString previous = m_pChoiceBox->currentText();
            const QSignalBlocker blocker(m_pChoiceBox);
            m_pChoiceBox->clear();
            // Splitting an empty string still yields one empty entry, so the box has a blank item
            // at index 0 even when no values are defined.
            m_pChoiceBox->addItems(normalisedValues().split(QLatin1Char('\n')));
            const int index = m_pChoiceBox->findText(previous, Qt::MatchExactly | Qt::MatchCaseSensitive);
            // If the selected value was deleted or altered, the first one becomes the default.
            m_pChoiceBox->setCurrentIndex(index >= 0 ? index : 0);
        } else {
            m_pChoiceBox->clear();
        }
    }
    if (currentValid) {
        // Example: stored invalid labels A and C, and A is now edited into a valid state. A is
        // dropped, C remains, and OK stays disabled because of C.
        invalid.removeAll(m_currentKey);
        allValid = invalid.isEmpty();
    } else {
        if (!invalid.contains(m_currentKey))
            invalid.append(m_currentKey);
        allValid = false;
    }
    // The map delivers labels in order, but the current one may have been appended at the end.
    std::sort(invalid.begin(), invalid.end());

    if (!allValid) {
        const QString labels = invalid.join(QStringLiteral(", "));
        // The wording follows the mode and the state of the current field, while the labels can
        // name other fields. Read mode names none, as only a script expression can be invalid
        // there.
        if (m_readMode)
            m_pErrorText->setText(tr("Script expression is invalid for one of the fields."));
        else if (m_pChoice->isChecked() && !currentValid)
            m_pErrorText->setText(tr("Items are not defined: %1").arg(labels));
        else if (m_pDefineAsScript->isChecked())
            m_pErrorText->setText(
                tr("Script expression or regular expression is invalid for field(s): %1").arg(labels));
        else
            m_pErrorText->setText(tr("Regular expression is invalid or default value doesn't "
                                     "match the data format for field(s): %1")
                                      .arg(labels));
    }
    // One invalid field anywhere in the list blocks OK, not just the one shown.
    m_pOk->setEnabled(allValid);
    m_pErrorText->setVisible(!allValid);
    m_pErrorIcon->setVisible(!allValid);
    // A refused label is only coloured and does not disable OK, because submitCurrentField then
    // keeps the old label.
    validateLabelEdit();
}

void MetadataFieldsDialog::defineVarBtnClicked()
{
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    // The variable editors are provided by the host application, so without one the button does
    // nothing.
    if (!host)
        return;
    bool cancelled = false;
    QMap<QString, QString> related;
    if (m_readMode && m_pBoolean->isChecked() && m_pSourceCondition->isChecked()) {
        m_condition = host->invokeEditor(
            XMLValues::EDITOR_CONDITIONWITHVAR, m_condition, tr("Define condition with variables"),
            QString(), cancelled, &related, XMLValues::EDITORTYPE_BOOL,
            XMLValues::EDITOR_CONDITIONWITHVAR, QString(), XMLValues::EDITOR_METADADTAFIELDSEDIT,
            QString(), m_propertyName, nullptr, this);
        // m_condition is a plain member and sends no signal when it changes, so the summary is
        // refreshed here by hand.
        m_pConditionSummary->setText(
            m_condition.isEmpty() ? QString() : tr("Condition with variables defined"));
        return;
    }
    const QString current =
        m_readMode ? m_pScriptEditor->toPlainText() : m_pDefaultValueEdit->text();
    const QString result = host->invokeEditor(
        XMLValues::EDITOR_SLTEXTWITHVAR, current, tr("Define text with variables"), QString(),
        cancelled, &related, XMLValues::EDITORTYPE_STRING, XMLValues::EDITOR_SLTEXTWITHVAR,
        QString(),
        m_readMode ? XMLValues::EDITOR_METADADTAFIELDSEDIT : XMLValues::EDITOR_METADADTAFIELDSREAD,
        QString(), m_propertyName, nullptr, this);
    // Setting the text in either widget fires textChanged when the content changes, and
    // updateDialog then checks the field again. The value reaches m_definitions only at the next
    // commit.
    if (m_readMode)
        m_pScriptEditor->setPlainText(result);
    else
        m_pDefaultValueEdit->setText(result);
}

} // namespace ScriptingGui
