#include "guilib/valuedialogs/globaldatafieldsdialog.h"

#include "guilib/valuedialogs/datafieldsframe_p.h"
#include "guilib/valuedialogs/dialogframe.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

using DVCore::UniversalData;

namespace GuiLib {

namespace {

const QString kNewScope = QStringLiteral("myScript");

QString keyOf(const QString &scope, const QString &tag)
{
    return scope + tag;
}

QString keyOf(const QTreeWidgetItem *row)
{
    return keyOf(row->text(0), row->text(1));
}

} // namespace

GlobalDataFieldsDialog::GlobalDataFieldsDialog(QWidget *parent, const QString &title,
                                               const QList<UniversalData> &fields)
    : QDialog(parent)
{
    setWindowTitle(title);

    m_rows = new QTreeWidget(this);
    m_rows->setObjectName(QStringLiteral("rows"));
    m_rows->setColumnCount(2);
    m_rows->setHeaderLabels({tr("Scope"), tr("Tag")});
    m_rows->setRootIsDecorated(false);
    m_rows->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    m_rows->setMaximumWidth(170);
    m_add = new QPushButton(tr("Add"), this);
    m_add->setObjectName(QStringLiteral("add"));
    m_remove = new QPushButton(tr("Remove"), this);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_recordHeading = DataFieldsFrame::makeHeading(QString(), this);
    m_recordHeading->setObjectName(QStringLiteral("recordHeading"));
    m_scopeEdit = new QLineEdit(this);
    m_scopeEdit->setObjectName(QStringLiteral("scopeEdit"));
    m_tagEdit = new QLineEdit(this);
    m_tagEdit->setObjectName(QStringLiteral("tagEdit"));
    m_valueEdit = new QTextEdit(this);
    m_valueEdit->setObjectName(QStringLiteral("valueEdit"));
    m_valueEdit->setAcceptRichText(false);
    m_valueEdit->setMinimumHeight(50);
    m_errorIcon = makeErrorIcon(this, ErrorIconResource::OmvikaProperties);
    m_errorLabel = new QLabel(tr("Invalid metadata field definition"), this);
    m_errorLabel->hide();
    m_ok = new QPushButton(tr("Ok"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_cancel = new QPushButton(tr("Cancel"), this);

    m_defaultPalette = m_tagEdit->palette();
    m_errorPalette = DataFieldsFrame::errorPalette(m_defaultPalette);

    auto *scopeLabel = new QLabel(tr("Scope"), this);
    auto *tagLabel = new QLabel(tr("Tag"), this);
    auto *valueLabel = new QLabel(tr("Value"), this);
    valueLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    DataFieldsFrame::alignRowLabels({scopeLabel, tagLabel, valueLabel}, {tagLabel, valueLabel},
                                    tagLabel);

    auto *right = new QVBoxLayout;
    right->addWidget(m_recordHeading);
    auto *scopeRow = new QHBoxLayout;
    scopeRow->addWidget(scopeLabel);
    scopeRow->addWidget(m_scopeEdit);
    scopeRow->addStretch();
    right->addLayout(scopeRow);
    auto *tagRow = new QHBoxLayout;
    tagRow->addWidget(tagLabel);
    tagRow->addWidget(m_tagEdit);
    tagRow->addStretch();
    right->addLayout(tagRow);
    auto *valueRow = new QHBoxLayout;
    valueRow->addWidget(valueLabel);
    valueRow->addWidget(m_valueEdit);
    right->addLayout(valueRow);

    QHBoxLayout *main =
        DataFieldsFrame::makeMainRow(this, tr("Tags"), m_rows, m_add, m_remove, right);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(main);
    addButtonRow(layout, this, {m_errorIcon, m_errorLabel}, {m_ok, m_cancel});

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ok, &QPushButton::clicked, this, &GlobalDataFieldsDialog::okClicked);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_rows, &QTreeWidget::itemSelectionChanged, this,
            &GlobalDataFieldsDialog::itemSelectionChanged);
    connect(m_add, &QPushButton::clicked, this, &GlobalDataFieldsDialog::addClicked);
    connect(m_remove, &QPushButton::clicked, this, &GlobalDataFieldsDialog::removeClicked);
    connect(m_scopeEdit, &QLineEdit::textChanged, this,
            &GlobalDataFieldsDialog::validateLabelEdit);
    connect(m_tagEdit, &QLineEdit::textChanged, this, &GlobalDataFieldsDialog::validateLabelEdit);
    connect(m_valueEdit, &QTextEdit::textChanged, this, &GlobalDataFieldsDialog::updateDialog);

    // Filling. A default tag given to a repeated or empty key must not
    // make a key that a later record brings.
    QSet<QString> incoming;
    for (const UniversalData &field : fields)
        incoming.insert(keyOf(field.scope, field.tag));
    for (const UniversalData &field : fields) {
        UniversalData record = field;
        const QString key = keyOf(record.scope, record.tag);
        if (key.isEmpty() || keyExists(key)) {
            if (record.scope.isEmpty())
                record.scope = kNewScope;
            record.tag = generateTag(record.scope, incoming);
        }
        m_records.insert(keyOf(record.scope, record.tag), record);
        new QTreeWidgetItem(m_rows, {record.scope, record.tag});
    }
    if (m_rows->topLevelItemCount() > 0)
        m_rows->topLevelItem(0)->setSelected(true);
    updateDialog();

    resize(450, 260);
    setMinimumSize(450, 260);
    finishValueDialog(this);
}

GlobalDataFieldsDialog::~GlobalDataFieldsDialog() = default;

QList<UniversalData> GlobalDataFieldsDialog::getCurrentFields() const
{
    QList<UniversalData> fields;
    for (int index = 0; index < m_rows->topLevelItemCount(); ++index)
        fields.append(m_records.value(keyOf(m_rows->topLevelItem(index))));
    return fields;
}

bool GlobalDataFieldsDialog::keyExists(const QString &key) const
{
    return !key.isEmpty() && m_records.contains(key);
}

QString GlobalDataFieldsDialog::generateKey() const
{
    return generateTag(kNewScope, {});
}

QString GlobalDataFieldsDialog::generateTag(const QString &scope,
                                            const QSet<QString> &reserved) const
{
    return firstFreeNumbered(tr("MyTag"), [this, &scope, &reserved](const QString &tag) {
        const QString key = keyOf(scope, tag);
        return keyExists(key) || reserved.contains(key);
    });
}

void GlobalDataFieldsDialog::showField(const UniversalData &record)
{
    m_recordHeading->setText(record.scope);
    m_scopeEdit->setText(record.scope);
    m_tagEdit->setText(record.tag);
    m_valueEdit->setPlainText(record.value);
    m_currentScope = record.scope;
    m_currentTag = record.tag;
    m_hasCurrent = true;
}

void GlobalDataFieldsDialog::submitCurrentField()
{
    UniversalData record;
    record.scope = m_scopeEdit->text().trimmed();
    record.tag = m_tagEdit->text().trimmed();
    record.value = m_valueEdit->toPlainText().trimmed();
    if (!m_hasCurrent)
        return;
    m_records.remove(keyOf(m_currentScope, m_currentTag));
    // A key that is empty or taken is not applied; the value is.
    const QString key = keyOf(record.scope, record.tag);
    if (key.isEmpty() || keyExists(key)) {
        record.scope = m_currentScope;
        record.tag = m_currentTag;
    }
    QList<QTreeWidgetItem *> rows;
    for (int index = 0; index < m_rows->topLevelItemCount(); ++index) {
        QTreeWidgetItem *row = m_rows->topLevelItem(index);
        if (row->text(0) == m_currentScope && row->text(1) == m_currentTag)
            rows.append(row);
    }
    if (rows.size() != 1)
        return;
    rows.first()->setText(1, record.tag);
    rows.first()->setText(0, record.scope);
    m_records.insert(keyOf(record.scope, record.tag), record);
    m_currentScope = record.scope;
    m_currentTag = record.tag;
}

void GlobalDataFieldsDialog::itemSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = m_rows->selectedItems();
    if (selected.size() == 1) {
        submitCurrentField();
        showField(m_records.value(keyOf(selected.first())));
    } else {
        m_hasCurrent = false;
        m_currentScope.clear();
        m_currentTag.clear();
    }
    updateDialog();
}

void GlobalDataFieldsDialog::addClicked()
{
    submitCurrentField();
    UniversalData record;
    record.scope = kNewScope;
    record.tag = generateKey();
    m_records.insert(keyOf(record.scope, record.tag), record);
    auto *row = new QTreeWidgetItem(m_rows, {record.scope, record.tag});
    m_rows->clearSelection();
    row->setSelected(true);
}

void GlobalDataFieldsDialog::removeClicked()
{
    const QList<QTreeWidgetItem *> selected = m_rows->selectedItems();
    if (selected.size() == 1) {
        QTreeWidgetItem *row = selected.first();
        const int index = m_rows->indexOfTopLevelItem(row);
        // The shown record goes: nothing may save the edit fields under its
        // key while the rows change.
        m_hasCurrent = false;
        m_records.remove(keyOf(row));
        delete m_rows->takeTopLevelItem(index);
        if (m_rows->topLevelItemCount() == 0) {
            m_recordHeading->clear();
            m_scopeEdit->clear();
            m_tagEdit->clear();
            m_valueEdit->clear();
        }
        const int next = index > 0 ? index - 1 : 0;
        if (QTreeWidgetItem *neighbour = m_rows->topLevelItem(next)) {
            m_rows->clearSelection();
            neighbour->setSelected(true);
        }
    }
    updateDialog();
}

void GlobalDataFieldsDialog::okClicked()
{
    submitCurrentField();
}

void GlobalDataFieldsDialog::updateDialog()
{
    const bool one = m_rows->selectedItems().size() == 1;
    m_remove->setEnabled(one);
    m_scopeEdit->setEnabled(one);
    m_tagEdit->setEnabled(one);
    m_valueEdit->setEnabled(one);
    m_ok->setEnabled(true);
    m_errorIcon->hide();
    m_errorLabel->hide();
    validateLabelEdit();
}

void GlobalDataFieldsDialog::moveUpDownClicked()
{
    // Records keep the order in which they were given or added.
}

void GlobalDataFieldsDialog::validateLabelEdit()
{
    const QString scope = m_scopeEdit->text().trimmed();
    const QString tag = m_tagEdit->text().trimmed();
    const bool taken = keyExists(keyOf(scope, tag));
    const bool tagBad = (taken && tag != m_currentTag) || tag.isEmpty();
    const bool scopeBad = (taken && scope != m_currentScope) || scope.isEmpty();
    m_tagEdit->setPalette(tagBad ? m_errorPalette : m_defaultPalette);
    m_scopeEdit->setPalette(scopeBad ? m_errorPalette : m_defaultPalette);
}

} // namespace GuiLib
