// The e-mail and client-field datasets the metadata manager builds.
#include "core/environment/logging.h"
#include "core/flow/xmlvalues.h"
#include "core/metadata/metadatamanager.h"
#include <QDomDocument>
#include <QRegularExpression>

namespace DVCore {

namespace {

void appendTextElement(QDomDocument *doc, QDomElement &parent, const QString &name,
                       const QString &text)
{
    QDomElement element = doc->createElement(name);
    element.appendChild(doc->createTextNode(text));
    parent.appendChild(element);
}

} // namespace

QStringList MetadataManager::extractEmailAddresses(const QString &text)
{
    // \w covers letters of every script, as in the address syntax the mail
    // clients of the users write.
    static const QRegularExpression address(
        QStringLiteral("[a-zA-Z][\\w\\.-]*[a-zA-Z0-9]@[a-zA-Z0-9][\\w\\.-]*[a-zA-Z0-9]"
                       "\\.[a-zA-Z][a-zA-Z\\.]*[a-zA-Z]"),
        QRegularExpression::UseUnicodePropertiesOption);
    QStringList list;
    QRegularExpressionMatchIterator it = address.globalMatch(text);
    while (it.hasNext())
        list.append(it.next().captured(0));
    return list;
}

QDomDocument *MetadataManager::createEmailMetadata(const EmailData &email)
{
    auto *doc = new QDomDocument;
    QDomElement root = doc->createElement(QStringLiteral("email"));
    doc->appendChild(root);
    const QString separator = QStringLiteral(", ");

    auto plain = [&](const QString &name, const QString &value) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty())
            appendTextElement(doc, root, name, trimmed);
    };
    auto addresses = [&](const QString &name, const QString &value) {
        const QString trimmed = value.trimmed();
        if (!trimmed.isEmpty())
            appendTextElement(doc, root, name, extractEmailAddresses(trimmed).join(separator));
    };

    plain(QStringLiteral("message-id"), email.messageId);
    plain(QStringLiteral("subject"), email.subject);
    plain(QStringLiteral("date"), email.date);
    addresses(QStringLiteral("from"), email.from);
    const QString senderText = email.sender.trimmed().isEmpty() ? email.from.trimmed()
                                                                : email.sender.trimmed();
    if (!senderText.isEmpty()) {
        const QStringList found = extractEmailAddresses(senderText);
        if (!found.isEmpty())
            appendTextElement(doc, root, QStringLiteral("sender"), found.first());
    }
    addresses(QStringLiteral("reply-to"), email.replyTo);
    addresses(QStringLiteral("to"), email.to);
    addresses(QStringLiteral("cc"), email.cc);
    if (!email.body.isEmpty())
        appendTextElement(doc, root, QStringLiteral("body"), email.body);
    return doc;
}

QDomDocument *MetadataManager::createMiraboMetadata(const QList<MetadataToFill> &fields)
{
    auto *doc = new QDomDocument;
    QDomElement root = doc->createElement(QStringLiteral("field-list"));
    doc->appendChild(root);
    const QString &editorTypeBool = XMLValues::EDITORTYPE_BOOL;
    const QString &editorTypeEnum = XMLValues::EDITORTYPE_ENUM;
    const QString &editorTypeString = XMLValues::EDITORTYPE_STRING;
    for (const MetadataToFill &field : fields) {
        QDomElement element = doc->createElement(QStringLiteral("field"));
        root.appendChild(element);
        const QString type = field.dataType.trimmed();
        appendTextElement(doc, element, QStringLiteral("tag"), field.label.trimmed());
        QString typeText = type;
        if (type == editorTypeBool)
            typeText = QStringLiteral("boolean");
        else if (type.contains(editorTypeEnum))
            typeText = QStringLiteral("choice");
        appendTextElement(doc, element, QStringLiteral("type"), typeText);

        if (type == editorTypeString) {
            const QString format = field.dataFormat.trimmed();
            if (!format.isEmpty())
                appendTextElement(doc, element, QStringLiteral("format"), format);
            appendTextElement(doc, element, QStringLiteral("required"),
                              field.required ? QStringLiteral("true") : QStringLiteral("false"));
            appendTextElement(doc, element, QStringLiteral("value"), field.value.trimmed());
        } else if (type == editorTypeBool) {
            const QString value = field.value.trimmed();
            const bool yes = value == XMLValues::YES || value == QLatin1String("true");
            appendTextElement(doc, element, QStringLiteral("value"),
                              yes ? QStringLiteral("true") : QStringLiteral("false"));
        } else if (type.contains(editorTypeEnum)) {
            QDomElement items = doc->createElement(QStringLiteral("items"));
            element.appendChild(items);
            QString choices = type;
            choices.remove(QStringLiteral("enum:"));
            const QStringList lines = choices.split(QLatin1Char('\n'));
            for (const QString &line : lines)
                appendTextElement(doc, items, QStringLiteral("item"), line);
            appendTextElement(doc, element, QStringLiteral("value"), field.value.trimmed());
        } else {
            log_assert(QStringLiteral("Invalid data type: ") + type,
                       QStringLiteral("MetadataManager::createMiraboMetadata"));
        }
    }
    return doc;
}

} // namespace DVCore
