/*
 * Carries metadata fields between the editors' MetadataField and the core library's
 * AttributedText, and leaves the parsing and writing of the XML to DVCore::XMLValueProcessor.
 * Attributes and text are copied over unchanged in both directions, in list order.
 */
#include "guilib/scriptinggui/metadatafield.h"

#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalueprocessor.h"
#include "core/flow/xmlvalues.h"

using DVCore::XMLKey;
using DVCore::XMLValues;

namespace ScriptingGui {

MetadataField::MetadataField() = default;

MetadataField::MetadataField(bool readField)
{
    m_attributes.insert(XMLKey::MD_LABEL, QString());
    m_attributes.insert(XMLKey::MD_DESCRIPTION, QString());
    m_attributes.insert(XMLKey::MD_DATATYPE, XMLValues::EDITORTYPE_STRING);
    if (readField) {
        m_attributes.insert(XMLKey::MD_DEFINEVARIABLES, XMLValues::NO);
    } else {
        m_attributes.insert(XMLKey::MD_DATAFORMAT, QString());
        m_attributes.insert(XMLKey::MD_REMEMBERLASTVALUE, XMLValues::NO);
        m_attributes.insert(XMLKey::MD_VALUEISREQUIRED, XMLValues::NO);
    }
}

XMLValueProcessor::XMLValueProcessor(const QString &xml)
{
    const DVCore::XMLValueProcessor reader(xml);
    m_type = reader.m_type;
    m_values = reader.m_values;
    m_cutShort = reader.m_cutShort;
    // The XML has no place for m_valid, so a field read here keeps the member's default, true,
    // until the dialog checks it.
    for (const DVCore::AttributedText &element : reader.m_metadataFields) {
        MetadataField field;
        field.m_attributes = element.attributes;
        field.m_value = element.text;
        m_fields.append(field);
    }
}

QString XMLValueProcessor::generateXMLValue(const QString &type, const QStringList &values)
{
    return DVCore::XMLValueProcessor::generateXMLValue(type, values);
}

QString XMLValueProcessor::generateXMLValue(const QString &type,
                                            const QList<MetadataField> &fields)
{
    // Only attributes and text go into the elements, and m_valid is dropped. An empty field list
    // passes an empty element list on to the core writer.
    QList<DVCore::AttributedText> elements;
    for (const MetadataField &field : fields)
        elements.append(DVCore::AttributedText{field.m_attributes, field.m_value});
    return DVCore::XMLValueProcessor::generateXMLValue(type, elements);
}

} // namespace ScriptingGui
