#include "core/flow/xmlvalueprocessor.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include <QDomDocument>
#include <QXmlStreamReader>

namespace DVCore {

namespace {

QString patternsOf(const QString &entry)
{
    if (!entry.contains(QLatin1Char('(')) || !entry.contains(QLatin1Char(')')))
        return entry;
    const QStringList parts = entry.split(QLatin1Char('('), Qt::SkipEmptyParts);
    QString last = parts.isEmpty() ? QString() : parts.last();
    return last.remove(QLatin1Char(')'));
}

QDomElement startDocument(QDomDocument &document, const QString &type)
{
    QDomElement root = document.createElement(XMLKey::VALUEDESCRIPTION);
    root.setAttribute(XMLKey::TYPE, type);
    document.appendChild(root);
    return root;
}

QDomElement textElement(QDomDocument &document, const QString &name, const QString &text)
{
    QDomElement element = document.createElement(name);
    element.appendChild(document.createTextNode(text));
    return element;
}

} // namespace

XMLValueProcessor::XMLValueProcessor(const QString &xml)
{
    QXmlStreamReader reader(xml);
    bool sawElement = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            sawElement = true;
            startElement(reader.qualifiedName().toString(), reader.attributes());
            break;
        case QXmlStreamReader::EndElement:
            endElement(reader.qualifiedName().toString());
            break;
        case QXmlStreamReader::Characters:
            m_text += reader.text();
            break;
        default:
            break;
        }
    }
    m_cutShort = sawElement && reader.hasError();
    m_text.clear();
}

XMLValueProcessor::~XMLValueProcessor() = default;

bool XMLValueProcessor::isEmailType() const
{
    return m_type == XMLValues::EDITOR_EINFOEDIT || m_type == XMLValues::EDITOR_MAPEINFOEDIT;
}

void XMLValueProcessor::startElement(const QString &name, const QXmlStreamAttributes &attributes)
{
    if (name == XMLKey::VALUEDESCRIPTION) {
        m_type = attributes.value(XMLKey::TYPE).toString();
        m_emails.clear();
    } else if (name == XMLKey::VALUE) {
        if (isEmailType()) {
            m_email = EmailInform();
            m_email.subfolderName = attributes.value(XMLKey::SUBFOLDERNAME).toString();
            m_email.sendTo = attributes.value(XMLKey::SENDTO).toString();
            m_email.useHtml = attributes.value(XMLKey::USEHTML) == XMLValues::YES;
        }
        m_text.clear();
    } else if (name == XMLKey::SCR_GLOBALDATAFIELD || name == XMLKey::SCR_USERDATAFIELD
               || name == XMLKey::SCR_METADATAFIELD) {
        m_data = UniversalData();
        if (name == XMLKey::SCR_GLOBALDATAFIELD)
            m_data.scope = attributes.value(XMLKey::SCR_SCOPE).toString();
        else if (name == XMLKey::SCR_METADATAFIELD)
            m_data.scope = attributes.value(XMLKey::SCR_MODEL).toString();
        m_data.tag = attributes.value(XMLKey::SCR_TAG).toString();
        m_data.value = attributes.value(XMLKey::DEFAULT).toString();
        m_text.clear();
    } else if (name == XMLKey::MD_METADATFIELD) {
        m_field = AttributedText();
        for (const QXmlStreamAttribute &attribute : attributes)
            m_field.attributes.insert(attribute.qualifiedName().toString(),
                                      attribute.value().toString());
        m_text.clear();
    } else if (name == XMLKey::DEFAULTLOCATIONS) {
        m_inLocations = true;
        m_locationKey.clear();
    } else if (m_inLocations) {
        m_locationKey = name;
        m_text.clear();
    }
}

void XMLValueProcessor::endElement(const QString &name)
{
    if (name == XMLKey::VALUE) {
        if (isEmailType()) {
            m_email.body = m_text;
            m_emails.append(m_email);
        } else {
            m_values.append(m_text);
        }
    } else if (name == XMLKey::SCR_GLOBALDATAFIELD || name == XMLKey::SCR_USERDATAFIELD
               || name == XMLKey::SCR_METADATAFIELD) {
        m_data.value = m_text;
        m_dataFields.append(m_data);
    } else if (name == XMLKey::MD_METADATFIELD) {
        m_field.text = m_text;
        m_metadataFields.append(m_field);
    } else if (name == XMLKey::DEFAULTLOCATIONS) {
        m_inLocations = false;
    } else if (m_inLocations) {
        m_locations.insert(m_locationKey, m_text);
    }
}

QString XMLValueProcessor::generateXMLValue(const QString &type, const QStringList &values)
{
    QDomDocument document;
    QDomElement root = startDocument(document, type);
    for (const QString &value : values) {
        QDomElement element = textElement(document, XMLKey::VALUE, value);
        if (type == XMLValues::EDITOR_TYPES)
            element.setAttribute(QStringLiteral("patterns"), patternsOf(value));
        root.appendChild(element);
    }
    return document.toString(1);
}

QString XMLValueProcessor::generateXMLValue(const QString &type, const QList<EmailInform> &emails)
{
    QDomDocument document;
    QDomElement root = startDocument(document, type);
    for (const EmailInform &email : emails) {
        QDomElement element = textElement(document, XMLKey::VALUE, email.body);
        element.setAttribute(XMLKey::SUBFOLDERNAME, email.subfolderName);
        element.setAttribute(XMLKey::SENDTO, email.sendTo);
        element.setAttribute(XMLKey::USEHTML, email.useHtml ? XMLValues::YES : XMLValues::NO);
        root.appendChild(element);
    }
    return document.toString(1);
}

QString XMLValueProcessor::generateXMLValue(const QString &type, const QList<UniversalData> &fields)
{
    QDomDocument document;
    QDomElement root = startDocument(document, type);
    QString elementName;
    if (type == XMLValues::EDITOR_GLOBALDATAFIELDS)
        elementName = XMLKey::SCR_GLOBALDATAFIELD;
    else if (type == XMLValues::EDITOR_USERDATAFIELDS)
        elementName = XMLKey::SCR_USERDATAFIELD;
    else if (type == XMLValues::EDITOR_METADATAFIELDS)
        elementName = XMLKey::SCR_METADATAFIELD;
    else
        return document.toString(1);
    for (const UniversalData &field : fields) {
        QDomElement element = textElement(document, elementName, field.value);
        if (elementName == XMLKey::SCR_GLOBALDATAFIELD)
            element.setAttribute(XMLKey::SCR_SCOPE, field.scope);
        else if (elementName == XMLKey::SCR_METADATAFIELD)
            element.setAttribute(XMLKey::SCR_MODEL, field.scope);
        element.setAttribute(XMLKey::SCR_TAG, field.tag);
        element.setAttribute(XMLKey::DEFAULT, field.value);
        root.appendChild(element);
    }
    return document.toString(1);
}

QString XMLValueProcessor::generateXMLValue(const QString &type,
                                            const QList<AttributedText> &fields)
{
    QDomDocument document;
    QDomElement root = startDocument(document, type);
    for (const AttributedText &field : fields) {
        QDomElement element = textElement(document, XMLKey::MD_METADATFIELD, field.text);
        for (auto it = field.attributes.cbegin(); it != field.attributes.cend(); ++it)
            element.setAttribute(it.key(), it.value());
        root.appendChild(element);
    }
    return document.toString(1);
}

} // namespace DVCore
