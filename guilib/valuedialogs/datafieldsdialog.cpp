#include "guilib/valuedialogs/datafieldsdialog.h"

#include "guilib/property/ipeappproxy.h"
#include "guilib/valuedialogs/datafieldsframe_p.h"
#include "guilib/valuedialogs/dialogframe.h"

#include "core/flow/xmlvalues.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

using DVCore::UniversalData;

namespace GuiLib {

namespace {

// A dataset model: the button text (also the record's `scope`), the file
// pattern of the chooser and the setting that remembers the last file.
struct MetadataModel
{
    const char *name;
    const char *pattern;
};

const MetadataModel kModels[] = {
    {"XML", "*.xml"},
    {"JDF", "*.jdf"},
    {"XMP", "*.xmp"},
    {"Opaque", "*"},
};

QString lastPathKey(const QString &model)
{
    return QStringLiteral("Editors/Metadata_") + model + QStringLiteral("_LastPath");
}

} // namespace

DataFieldsDialog::DataFieldsDialog(QWidget *parent, const QString &title,
                                   const QList<UniversalData> &fields, const QString &editorId)
    : QDialog(parent)
    , m_editorId(editorId)
    , m_metadata(editorId == DVCore::XMLValues::EDITOR_METADATAFIELDS)
    , m_chooser(chooseOpenFile)
{
    setWindowTitle(title);

    m_tagList = new QListWidget(this);
    m_tagList->setObjectName(QStringLiteral("tagList"));
    m_tagList->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
    m_tagList->setMaximumWidth(170);
    m_add = new QPushButton(tr("Add"), this);
    m_add->setObjectName(QStringLiteral("add"));
    m_remove = new QPushButton(tr("Remove"), this);
    m_remove->setObjectName(QStringLiteral("remove"));
    m_recordHeading = DataFieldsFrame::makeHeading(QString(), this);
    m_recordHeading->setObjectName(QStringLiteral("recordHeading"));
    m_tagEdit = new QLineEdit(this);
    m_tagEdit->setObjectName(QStringLiteral("tagEdit"));
    m_valueEdit = new QTextEdit(this);
    m_valueEdit->setObjectName(QStringLiteral("valueEdit"));
    m_valueEdit->setAcceptRichText(false);
    m_valueEdit->setMinimumHeight(50);
    m_valueEdit->setReadOnly(m_metadata);
    m_errorIcon = makeErrorIcon(this, ErrorIconResource::OmvikaProperties);
    m_errorLabel = new QLabel(tr("Invalid metadata field definition"), this);
    m_errorLabel->hide();
    m_ok = new QPushButton(tr("Ok"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_cancel = new QPushButton(tr("Cancel"), this);

    m_defaultPalette = m_tagEdit->palette();
    m_errorPalette = DataFieldsFrame::errorPalette(m_defaultPalette);

    auto *tagLabel = new QLabel(tr("Tag"), this);
    auto *valueLabel = new QLabel(tr("Value"), this);
    valueLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QList<QLabel *> rowLabels{tagLabel, valueLabel};

    auto *right = new QVBoxLayout;
    right->addWidget(m_recordHeading);
    auto *tagRow = new QHBoxLayout;
    tagRow->addWidget(tagLabel);
    tagRow->addWidget(m_tagEdit);
    tagRow->addStretch();
    right->addLayout(tagRow);
    if (m_metadata) {
        auto *modelLabel = new QLabel(tr("Model"), this);
        auto *modelRow = new QHBoxLayout;
        modelRow->addWidget(modelLabel);
        for (const MetadataModel &model : kModels) {
            // The model names are data (the record's scope), not
            // translated.
            auto *button = new QRadioButton(QString::fromLatin1(model.name), this);
            button->setObjectName(QStringLiteral("model") + QString::fromLatin1(model.name));
            m_models.append(button);
            modelRow->addWidget(button);
        }
        m_models.first()->setChecked(true);
        modelRow->addStretch();
        right->addLayout(modelRow);

        auto *datasetLabel = new QLabel(tr("Dataset"), this);
        m_chooseFile = new QPushButton(tr("Choose metadata backing file..."), this);
        m_chooseFile->setObjectName(QStringLiteral("chooseFile"));
        auto *datasetRow = new QHBoxLayout;
        datasetRow->addWidget(datasetLabel);
        datasetRow->addWidget(m_chooseFile);
        datasetRow->addStretch();
        right->addLayout(datasetRow);
        rowLabels << modelLabel << datasetLabel;
    }
    auto *valueRow = new QHBoxLayout;
    valueRow->addWidget(valueLabel);
    valueRow->addWidget(m_valueEdit);
    right->addLayout(valueRow);
    DataFieldsFrame::alignRowLabels(rowLabels, rowLabels, tagLabel);

    QHBoxLayout *main =
        DataFieldsFrame::makeMainRow(this, tr("Tags"), m_tagList, m_add, m_remove, right);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(main);
    addButtonRow(layout, this, {m_errorIcon, m_errorLabel}, {m_ok, m_cancel});

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ok, &QPushButton::clicked, this, &DataFieldsDialog::okClicked);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_tagList, &QListWidget::itemSelectionChanged, this,
            &DataFieldsDialog::itemSelectionChanged);
    connect(m_add, &QPushButton::clicked, this, &DataFieldsDialog::addClicked);
    connect(m_remove, &QPushButton::clicked, this, &DataFieldsDialog::removeClicked);
    connect(m_tagEdit, &QLineEdit::textChanged, this, &DataFieldsDialog::validateLabelEdit);
    connect(m_valueEdit, &QTextEdit::textChanged, this, &DataFieldsDialog::updateDialog);
    if (m_chooseFile)
        connect(m_chooseFile, &QPushButton::clicked, this,
                &DataFieldsDialog::chooseMetadataClicked);

    // Filling. A default tag given to a repeated or empty tag must not be
    // one that a later record brings.
    QSet<QString> incoming;
    for (const UniversalData &field : fields)
        incoming.insert(field.tag);
    for (const UniversalData &field : fields) {
        UniversalData record = field;
        if (record.tag.isEmpty() || keyExists(record.tag))
            record.tag = generateKey(incoming);
        m_records.insert(record.tag, record);
        m_tagList->addItem(record.tag);
    }
    if (m_tagList->count() > 0)
        m_tagList->item(0)->setSelected(true);
    updateDialog();

    const QSize size(m_metadata ? 550 : 450, 260);
    resize(size);
    setMinimumSize(size);
    finishValueDialog(this);
}

DataFieldsDialog::~DataFieldsDialog() = default;

void DataFieldsDialog::setFileChooser(OpenFileChooser chooser)
{
    m_chooser = std::move(chooser);
}

QList<UniversalData> DataFieldsDialog::getCurrentFields() const
{
    QList<UniversalData> fields;
    for (int row = 0; row < m_tagList->count(); ++row)
        fields.append(m_records.value(m_tagList->item(row)->text()));
    return fields;
}

bool DataFieldsDialog::keyExists(const QString &text) const
{
    return !text.isEmpty() && m_records.contains(text);
}

QString DataFieldsDialog::generateKey(const QSet<QString> &reserved) const
{
    const QString prefix = m_metadata ? tr("XML") : tr("MyTag");
    return firstFreeNumbered(prefix, [this, &reserved](const QString &tag) {
        return keyExists(tag) || reserved.contains(tag);
    });
}

QRadioButton *DataFieldsDialog::checkedModel() const
{
    for (QRadioButton *button : m_models) {
        if (button->isChecked())
            return button;
    }
    return nullptr;
}

void DataFieldsDialog::uncheckModels()
{
    for (QRadioButton *button : m_models) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

void DataFieldsDialog::showField(const UniversalData &record)
{
    m_recordHeading->setText(record.tag);
    m_tagEdit->setText(record.tag);
    m_valueEdit->setPlainText(record.value);
    for (QRadioButton *button : m_models) {
        if (button->text() == record.scope)
            button->setChecked(true);
    }
    m_currentKey = record.tag;
}

void DataFieldsDialog::submitCurrentField()
{
    UniversalData record;
    record.tag = m_tagEdit->text().trimmed();
    record.value = m_valueEdit->toPlainText().trimmed();
    if (m_metadata) {
        if (QRadioButton *model = checkedModel())
            record.scope = model->text();
    }
    if (m_currentKey.isEmpty())
        return;
    m_records.remove(m_currentKey);
    // An unusable tag is not applied; the value and model are.
    if (record.tag.isEmpty() || keyExists(record.tag))
        record.tag = m_currentKey;
    const QList<QListWidgetItem *> rows =
        m_tagList->findItems(m_currentKey, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (rows.size() != 1)
        return;
    rows.first()->setText(record.tag);
    m_records.insert(record.tag, record);
    m_currentKey = record.tag;
}

void DataFieldsDialog::itemSelectionChanged()
{
    const QList<QListWidgetItem *> selected = m_tagList->selectedItems();
    if (selected.size() == 1) {
        submitCurrentField();
        showField(m_records.value(selected.first()->text()));
    } else {
        m_currentKey.clear();
    }
    updateDialog();
}

void DataFieldsDialog::addClicked()
{
    submitCurrentField();
    UniversalData record;
    record.tag = generateKey();
    m_records.insert(record.tag, record);
    auto *row = new QListWidgetItem(record.tag, m_tagList);
    m_tagList->clearSelection();
    row->setSelected(true);
}

void DataFieldsDialog::removeClicked()
{
    const QList<QListWidgetItem *> selected = m_tagList->selectedItems();
    if (selected.size() == 1) {
        QListWidgetItem *row = selected.first();
        // The shown record goes: nothing may save the edit fields under its
        // tag while the list changes.
        m_currentKey.clear();
        m_records.remove(row->text());
        delete m_tagList->takeItem(m_tagList->row(row));
        if (m_tagList->count() == 0) {
            m_recordHeading->clear();
            m_tagEdit->clear();
            m_valueEdit->clear();
            uncheckModels();
        }
    }
    updateDialog();
}

void DataFieldsDialog::okClicked()
{
    submitCurrentField();
}

void DataFieldsDialog::updateDialog()
{
    const bool one = m_tagList->selectedItems().size() == 1;
    m_remove->setEnabled(one);
    m_tagEdit->setEnabled(one);
    m_valueEdit->setEnabled(one);
    for (QRadioButton *button : m_models)
        button->setEnabled(one);
    if (m_chooseFile)
        m_chooseFile->setEnabled(one);
    m_ok->setEnabled(true);
    m_errorIcon->hide();
    m_errorLabel->hide();
    validateLabelEdit();
}

void DataFieldsDialog::moveUpDownClicked()
{
    // Records keep the order in which they were given or added.
}

void DataFieldsDialog::validateLabelEdit()
{
    const QString tag = m_tagEdit->text().trimmed();
    const bool unusable = (keyExists(tag) && tag != m_currentKey) || tag.isEmpty();
    m_tagEdit->setPalette(unusable ? m_errorPalette : m_defaultPalette);
}

void DataFieldsDialog::chooseMetadataClicked()
{
    const QRadioButton *model = checkedModel();
    IPEAppProxy *host = IPEAppProxy::m_pInstance;
    if (!model || !host || !m_chooser)
        return;
    QString pattern;
    for (const MetadataModel &known : kModels) {
        if (model->text() == QLatin1String(known.name))
            pattern = QString::fromLatin1(known.pattern);
    }
    const QString key = lastPathKey(model->text());
    const QString start = host->getValue(key, host->getMyDocumentsPath()).toString();
    const QString path = m_chooser(this, tr("Choose metadata backing file"), start,
                                   tr("Metadata files") + QStringLiteral(" (") + pattern
                                       + QLatin1Char(')'));
    if (path.isEmpty())
        return;
    host->setValue(key, path);
    m_valueEdit->setPlainText(path);
}

} // namespace GuiLib
