#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QXmlStreamAttributes;

namespace DVCore {

// One e-mail entry of an "einfoedit" or "mapeinfoedit" value.
struct KARNEL_EXPORT EmailInform
{
    QString body;          // the text of the "Value" element
    QString sendTo;        // "SendTo"
    QString subfolderName; // "SubfolderName"
    bool useHtml = false;  // "UseHtml" is exactly "Yes"

    bool isEmpty() const { return sendTo.isEmpty() && body.isEmpty(); }
};

// One data-field definition: "globaldatafield" (tag, scope), "userdatafield"
// (tag) or "scriptermetadatafield" (tag, model in `scope`).
struct KARNEL_EXPORT UniversalData
{
    QString tag;
    QString scope;
    QString value; // the element's text (also written as "Default")
};

// One "MetadataField" element of a metadata-field list: every attribute by
// its qualified name, and the element's text.
struct KARNEL_EXPORT AttributedText
{
    QMap<QString, QString> attributes;
    QString text;
};

// Reads and writes structured property values: a "ValueDescription" whose
// "Type" names the editor that wrote it, with one "Value" (or data-field)
// element per entry; also the designer's "DefaultLocations" documents.
// Construct it with the text and read the public results; one object per
// text, used by one thread. A text that is not well-formed XML stops the
// reading at the error and the results keep what was read before it.
class KARNEL_EXPORT XMLValueProcessor
{
public:
    explicit XMLValueProcessor(const QString &xml);
    virtual ~XMLValueProcessor();
    XMLValueProcessor(const XMLValueProcessor &) = delete;
    XMLValueProcessor &operator=(const XMLValueProcessor &) = delete;

    // Writers: a document without XML declaration, one space of indent per
    // level. For the type "types" each "Value" also gets "patterns": the
    // text inside the last "(...)" of the entry, or the whole entry.
    static QString generateXMLValue(const QString &type, const QStringList &values);
    static QString generateXMLValue(const QString &type, const QList<EmailInform> &emails);
    // Writes entries only for "globaldatafieldsedit", "userdatafieldsedit"
    // and "scriptermetadatafieldsedit".
    static QString generateXMLValue(const QString &type, const QList<UniversalData> &fields);
    // A metadata-field list: one "MetadataField" per entry with its
    // attributes and text. Line feeds, carriage returns and tabs in
    // attribute values are written as character references, so that a
    // reader gets them back instead of blanks.
    static QString generateXMLValue(const QString &type, const QList<AttributedText> &fields);

    QString m_type;                     // "Type" of "ValueDescription"
    QStringList m_values;               // "Value" texts, except e-mail types
    QList<EmailInform> m_emails;        // "einfoedit" and "mapeinfoedit"
    QList<UniversalData> m_dataFields;  // data-field elements
    QMap<QString, QString> m_locations; // children of "DefaultLocations"
    QList<AttributedText> m_metadataFields; // "MetadataField" elements
    // False when the text was XML but stopped before its end (truncated or
    // damaged): the results then hold only what came before the error. An
    // empty text, or one with no element at all, is not "cut short".
    bool m_cutShort = false;

private:
    void startElement(const QString &name, const QXmlStreamAttributes &attributes);
    void endElement(const QString &name);
    bool isEmailType() const;

    QString m_text;
    EmailInform m_email;
    UniversalData m_data;
    AttributedText m_field;
    QString m_locationKey;
    bool m_inLocations = false;
};

} // namespace DVCore
