#pragma once
#include "core/karnel_export.h"
#include "core/metadata/xmlfwd.h"
#include <QByteArray>
#include <QMap>
#include <QRecursiveMutex>
#include <QString>

class QDomDocument;

namespace DVCore {

// The kind of a dataset; the number is stored in job tickets. Other values
// name no kind.
enum MetadataType : int {
    MetadataXML = 0,
    MetadataJDF = 1,
    MetadataXMP = 2,
    MetadataOpaque = 3,
};

// Namespace prefix -> URI, iterated in ascending order of the prefix. The
// empty prefix may stand for a document's default namespace.
class KARNEL_EXPORT PrefixMap
{
public:
    PrefixMap() = default;
    explicit PrefixMap(const QMap<QString, QString> &map);

    // A null string when the prefix is absent.
    QString get(const QString &prefix) const { return m_Map.value(prefix); }
    void put(const QString &prefix, const QString &uri) { m_Map.insert(prefix, uri); }
    bool contains(const QString &prefix) const { return m_Map.contains(prefix); }
    const QMap<QString, QString> &map() const { return m_Map; }

private:
    QMap<QString, QString> m_Map;
};

// One metadata field a remote user fills in at a submit point or
// checkpoint, with the value given.
struct KARNEL_EXPORT MetadataToFill
{
    QString label;
    QString description;
    QString dataType;   // "string", "bool", a text holding "enum", others
    QString dataFormat; // a string value's format, may be empty
    bool required = false;
    bool rememberLastValue = false;
    QString value;
};

// A piece of metadata that travels with a job, bound to one file. Each
// object has its own recursive lock; every public operation holds it, so a
// dataset may be shared between threads. Created by the metadata manager
// and owned by whoever asked for it; the file itself is neither locked nor
// owned.
class KARNEL_EXPORT Metadata
{
public:
    Metadata() = default;
    explicit Metadata(const QString &path);
    virtual ~Metadata();
    Metadata(const Metadata &) = delete;
    Metadata &operator=(const Metadata &) = delete;

    virtual MetadataType getType() const = 0;
    // Binds the dataset to the file; reads nothing. Always true.
    virtual bool loadFromFile(const QString &path);
    // Replaces the dataset file by the document (indented by 4), written
    // through a temporary file.
    virtual bool attachQDomDocument(QDomDocument *doc);
    virtual QString getDatasetAsString() = 0;
    virtual QByteArray getDatasetAsByteArray() = 0;
    virtual QString getErrorString();
    virtual QString getPath() const;
    // The map evaluations use when the caller passes none; owned by the
    // caller.
    virtual PrefixMap *createDefaultMap();
    virtual bool isEmbedded();
    virtual bool isWritable();
    virtual bool isValid() = 0;

    bool hasValidData();
    // "XML", "JDF", "XMP", "Opaque"; a null string for other kinds.
    QString getModel() const;
    static QString modelName(int type);
    // The file name part of the path, the dataset's name in job tickets.
    QString getDatasetName() const;
    PrefixMap *createEmptyMap();
    // From the node over its following siblings, depth first: the first
    // declaration of each prefix wins; the first default namespace is also
    // put under "default_wendro_ns".
    void collectNamespaces(xmlNode *node, PrefixMap *map);

protected:
    // The namespaces declared in the dataset file.
    virtual PrefixMap *createDefaultMapPrivate();
    void setErrorString(const QString &text);

    mutable QRecursiveMutex m_Lock; // guards the fields of every kind

private:
    QString m_Path;        // guarded by m_Lock
    QString m_ErrorString; // guarded by m_Lock
};

} // namespace DVCore
