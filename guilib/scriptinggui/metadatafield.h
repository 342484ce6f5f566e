#pragma once
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace ScriptingGui {

// One metadata-field definition: the attributes of its "MetadataField"
// element (keys it does not know are kept and written back), its text
// (default value, script expression, text with variables or condition XML)
// and whether the metadata fields dialog found it valid (never written).
class MetadataField
{
public:
    // Empty attributes and value; valid.
    MetadataField();
    // A new definition of a read field (`readField`) or an edit field:
    // "Label", "Description", "DataType" = "string", then "DefineVariables"
    // = "No" for a read field, or "DataFormat", "RememberLastValue" = "No"
    // and "ValueIsRequired" = "No" for an edit field.
    explicit MetadataField(bool readField);

    QString attribute(const QString &key) const { return m_attributes.value(key); }

    QMap<QString, QString> m_attributes;
    QString m_value;
    bool m_valid = true;
};

// Reads and writes the value XML of the script and metadata-field editors
// ("ValueDescription" with "Value" or "MetadataField" children) with the
// core library's reader and writer, so both read what either writes.
class XMLValueProcessor
{
public:
    explicit XMLValueProcessor(const QString &xml);

    static QString generateXMLValue(const QString &type, const QStringList &values);
    static QString generateXMLValue(const QString &type, const QList<MetadataField> &fields);

    QString m_type;
    QStringList m_values;
    QList<MetadataField> m_fields;
    // The text was value XML that stopped before its end: the lists hold
    // only what came before the damage.
    bool m_cutShort = false;
};

} // namespace ScriptingGui
