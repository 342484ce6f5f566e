#include "guilib/valuedialogs/emailinfodialog.h"

#include "guilib/valuedialogs/dialogframe.h"

#include "core/flow/validators.h"
#include "core/flow/xmlkey.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

using DVCore::EmailInform;

namespace GuiLib {

namespace {

const QString kAllKey = QStringLiteral("<all>");

// Addresses one per line, as the editor shows them.
QString addressesAsLines(const QString &sendTo)
{
    QString lines = sendTo;
    lines.replace(QLatin1Char(';'), QLatin1Char('\n'));
    return lines;
}

// Whether the addresses joined with ";" pass the address list check.
bool addressesAcceptable(const QString &addresses)
{
    const DVCore::EmailsValidator validator(QStringLiteral(";"));
    QString text = addresses;
    int position = 0;
    return validator.validate(text, position) == QValidator::Acceptable;
}

} // namespace

EmailInfoDialog::EmailInfoDialog(QWidget *parent, const QString &title,
                                 const QList<EmailInform> &entries, const QString &itemType,
                                 bool mapMode, const QString &name)
    : QDialog(parent)
    , m_mapMode(mapMode)
    , m_name(name)
{
    setWindowTitle(title);

    m_ok = new QPushButton(tr("Ok"), this);
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_body = new QTextEdit(this);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setAcceptRichText(false);
    m_addresses = new QTextEdit(this);
    m_addresses->setObjectName(QStringLiteral("addresses"));
    m_addresses->setAcceptRichText(false);
    m_addresses->setFixedHeight(80);
    m_addresses->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_defineVariables = new QPushButton(tr("Define variables"), this);
    m_defineVariables->setObjectName(QStringLiteral("defineVariables"));
    const int defineWidth =
        int(QFontMetrics(m_defineVariables->font()).horizontalAdvance(m_defineVariables->text())
            * 1.5);
    m_defineVariables->setMinimumWidth(defineWidth);
    m_defineVariables->setMaximumWidth(defineWidth);
    m_errorIcon = makeErrorIcon(this);
    m_errorIcon->setObjectName(QStringLiteral("errorIcon"));
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->hide();
    m_invalidAddress = new QLabel(tr("Invalid email address defined"), this);
    m_invalidAddress->setObjectName(QStringLiteral("invalidAddress"));
    m_invalidAddress->hide();

    connect(m_defineVariables, &QPushButton::clicked, this,
            &EmailInfoDialog::defineVarBtnClicked);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_addresses, &QTextEdit::textChanged, this, &EmailInfoDialog::updateDialog);
    // After accept: the last edits are stored before exec() returns.
    connect(m_ok, &QPushButton::clicked, this, &EmailInfoDialog::okClicked);

    auto *editorColumn = new QVBoxLayout;
    if (m_mapMode) {
        m_keyLabel = new QLabel(tr("Map key"), this);
        m_keyField = new QLineEdit(this);
        m_keyField->setObjectName(QStringLiteral("keyField"));
        m_keyList = new QListWidget(this);
        m_keyList->setObjectName(QStringLiteral("keyList"));
        m_keyList->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Expanding);
        m_add = new QPushButton(tr("Add"), this);
        m_add->setObjectName(QStringLiteral("add"));
        m_remove = new QPushButton(tr("Remove"), this);
        m_remove->setObjectName(QStringLiteral("remove"));
        connect(m_keyList, &QListWidget::itemSelectionChanged, this,
                &EmailInfoDialog::itemSelectionChanged);
        connect(m_keyField, &QLineEdit::textChanged, this, &EmailInfoDialog::updateDialog);
        connect(m_add, &QPushButton::clicked, this, &EmailInfoDialog::addClicked);
        connect(m_remove, &QPushButton::clicked, this, &EmailInfoDialog::removeClicked);

        auto *keyRow = new QHBoxLayout;
        keyRow->setContentsMargins(0, 0, 0, 0);
        keyRow->addWidget(m_keyLabel);
        keyRow->addWidget(m_keyField);
        editorColumn->addLayout(keyRow);
    }
    auto *addressesLabel = new QLabel(tr("Enter one or more email adresses, one per line"), this);
    addressesLabel->setWordWrap(true);
    editorColumn->addWidget(addressesLabel);
    editorColumn->addWidget(m_addresses);
    auto *bodyLabel = new QLabel(tr("Body text: enter one or more paragraphs."), this);
    bodyLabel->setWordWrap(true);
    editorColumn->addWidget(bodyLabel);
    editorColumn->addWidget(m_body);
    auto *defineRow = new QHBoxLayout;
    defineRow->addStretch();
    defineRow->addWidget(m_defineVariables);
    editorColumn->addLayout(defineRow);

    auto *layout = new QVBoxLayout(this);
    if (m_mapMode) {
        auto *leftColumn = new QVBoxLayout;
        leftColumn->addWidget(m_keyList);
        auto *listButtons = new QHBoxLayout;
        listButtons->addStretch();
        listButtons->addWidget(m_add);
        listButtons->addWidget(m_remove);
        leftColumn->addLayout(listButtons);
        auto *top = new QHBoxLayout;
        top->addLayout(leftColumn, 0);
        top->addWidget(makeSeparator(this, true));
        top->addLayout(editorColumn, 1);
        layout->addLayout(top);
        resize(720, 520);
        setMinimumSize(720, 520);
    } else {
        layout->addLayout(editorColumn);
        resize(680, 420);
        setMinimumSize(680, 420);
        m_defineVariables->setVisible(itemType != DVCore::XMLKey::UP_USERPREFERENCES);
    }
    addButtonRow(layout, this, {m_errorIcon, m_invalidAddress, m_message}, {m_ok, m_cancel});

    // Loading.
    m_allKey = tr("<all>");
    if (m_mapMode) {
        // A repeated key must not take a number that a later entry brings.
        const auto keyOf = [this](const EmailInform &entry) {
            return entry.subfolderName.toLower() == kAllKey ? m_allKey : entry.subfolderName;
        };
        QSet<QString> incoming;
        for (const EmailInform &entry : entries)
            incoming.insert(keyOf(entry));
        for (const EmailInform &entry : entries) {
            EmailInform copy = entry;
            QString key = keyOf(entry);
            if (m_entries.contains(key))
                key = generateNumberedKey(incoming);
            copy.subfolderName = key;
            m_entries.insert(key, copy);
            m_keyList->addItem(key);
        }
        if (m_keyList->count() > 0)
            m_keyList->item(0)->setSelected(true);
    } else {
        if (!entries.isEmpty()) {
            m_addresses->setPlainText(addressesAsLines(entries.first().sendTo));
            m_body->setPlainText(entries.first().body);
        }
        m_addresses->setFocus();
    }
    updateDialog();
    finishValueDialog(this);
}

EmailInfoDialog::~EmailInfoDialog() = default;

QList<EmailInform> EmailInfoDialog::getCurrentInfo() const
{
    if (!m_mapMode)
        return {m_single};
    QList<EmailInform> result;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        EmailInform entry = it.value();
        entry.subfolderName = it.key() == m_allKey ? kAllKey : it.key();
        result.append(entry);
    }
    return result;
}

void EmailInfoDialog::showEmailInfo(const EmailInform &info)
{
    m_addresses->setPlainText(addressesAsLines(info.sendTo));
    m_body->setPlainText(info.body);
    if (m_mapMode) {
        m_keyField->setText(info.subfolderName);
        m_currentKey = info.subfolderName;
        m_hasCurrentKey = true;
    }
}

QString EmailInfoDialog::editedAddresses() const
{
    QStringList pieces = m_addresses->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &piece : pieces)
        piece = piece.trimmed();
    return pieces.join(QLatin1Char(';'));
}

void EmailInfoDialog::submitCurrentInfo()
{
    EmailInform entry;
    entry.sendTo = editedAddresses();
    entry.body = m_body->toPlainText();
    entry.subfolderName = m_mapMode ? m_keyField->text() : QString();
    entry.useHtml = false;
    if (!m_mapMode) {
        m_single = entry;
        return;
    }
    if (!m_hasCurrentKey)
        return;
    m_entries.remove(m_currentKey);
    // A rename to an empty key or to another entry's key is refused.
    if (entry.subfolderName.isEmpty() || keyExists(entry.subfolderName))
        entry.subfolderName = m_currentKey;
    const QList<QListWidgetItem *> items =
        m_keyList->findItems(m_currentKey, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (items.size() != 1)
        return;
    items.first()->setText(entry.subfolderName);
    m_entries.insert(entry.subfolderName, entry);
    m_currentKey = entry.subfolderName;
}

bool EmailInfoDialog::keyExists(const QString &key) const
{
    return !key.isEmpty() && m_entries.contains(key);
}

QString EmailInfoDialog::generateKey() const
{
    if (!keyExists(m_allKey) && !keyExists(kAllKey))
        return m_allKey;
    return generateNumberedKey();
}

QString EmailInfoDialog::generateNumberedKey(const QSet<QString> &reserved) const
{
    return firstFreeNumbered(tr("key "), [this, &reserved](const QString &key) {
        return keyExists(key) || reserved.contains(key);
    });
}

void EmailInfoDialog::itemSelectionChanged()
{
    const QList<QListWidgetItem *> selected = m_keyList->selectedItems();
    if (selected.size() == 1) {
        submitCurrentInfo();
        showEmailInfo(m_entries.value(selected.first()->text()));
    } else {
        m_currentKey.clear();
        m_hasCurrentKey = false;
    }
    updateDialog();
}

void EmailInfoDialog::addClicked()
{
    submitCurrentInfo();
    EmailInform entry;
    entry.subfolderName = generateKey();
    m_entries.insert(entry.subfolderName, entry);
    m_keyList->clearSelection();
    auto *item = new QListWidgetItem(entry.subfolderName, m_keyList);
    item->setSelected(true);
}

void EmailInfoDialog::removeClicked()
{
    const QList<QListWidgetItem *> selected = m_keyList->selectedItems();
    if (selected.size() == 1) {
        QListWidgetItem *item = selected.first();
        const QString key = item->text();
        // The shown entry goes: nothing may store the editors under its
        // key while the list changes.
        m_currentKey.clear();
        m_hasCurrentKey = false;
        m_entries.remove(key);
        delete m_keyList->takeItem(m_keyList->row(item));
        if (m_keyList->count() == 0) {
            m_body->clear();
            m_addresses->clear();
            m_keyField->clear();
        }
    }
    updateDialog();
}

void EmailInfoDialog::okClicked()
{
    submitCurrentInfo();
}

void EmailInfoDialog::updateDialog()
{
    QStringList missingKeys;
    bool allValid = true;
    bool someInvalid = false;
    int invalidCount = 0;
    const QString edited = m_addresses->toPlainText();

    if (m_mapMode) {
        const bool one = m_keyList->selectedItems().size() == 1;
        m_remove->setEnabled(one);
        m_body->setEnabled(one);
        m_defineVariables->setEnabled(one);
        m_addresses->setEnabled(one);
        m_keyField->setEnabled(one);
        for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
            if (m_hasCurrentKey && it.key() == m_currentKey) {
                if (edited.isEmpty())
                    missingKeys.append(QStringLiteral(" '") + it.key() + QLatin1Char('\''));
                continue;
            }
            if (it.value().sendTo.isEmpty()) {
                missingKeys.append(QStringLiteral(" '") + it.key() + QLatin1Char('\''));
            } else if (!addressesAcceptable(it.value().sendTo)) {
                // Stored addresses are checked as stored, untrimmed.
                ++invalidCount;
                allValid = false;
                someInvalid = true;
            }
        }
    }

    if (!edited.isEmpty() && !addressesAcceptable(editedAddresses())) {
        if (m_mapMode) {
            ++invalidCount;
            allValid = false;
            someInvalid = true;
        } else {
            m_errorIcon->show();
            m_invalidAddress->show();
            allValid = false;
        }
    }

    bool okEnabled = missingKeys.isEmpty();
    QString message;
    if (m_mapMode && !missingKeys.isEmpty()) {
        message = (missingKeys.size() == 1 ? tr("Email address is not defined for key:")
                                           : tr("Email address is not defined for keys:"))
                  + missingKeys.join(QLatin1Char(','));
    }
    if (someInvalid) {
        if (!message.isEmpty())
            message += QStringLiteral("; ");
        message += invalidCount == 1 ? tr("Invalid email address for the key")
                                     : tr("Invalid email address defined for one of the keys");
        okEnabled = false;
    }
    m_message->setText(message);
    if (allValid) {
        m_errorIcon->hide();
        m_invalidAddress->hide();
    }
    m_ok->setEnabled(okEnabled);
    m_errorIcon->setVisible(!okEnabled || !allValid);
    m_message->setVisible(!okEnabled);
}

void EmailInfoDialog::defineVarBtnClicked()
{
    const QString inserted = askTextWithVariables(this, tr("Define text with variables"),
                                                  QStringLiteral("EmailBodyText"), m_name);
    if (!inserted.isEmpty())
        m_body->insertPlainText(inserted);
}

} // namespace GuiLib
