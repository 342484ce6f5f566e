#pragma once
#include "core/karnel_export.h"
#include <QDomDocument>
#include <QMap>
#include <QString>

namespace DVCore {

// One data file of an exported flow: where it lies (`location`), its kind
// ("file" or "plugin"), the element type whose configurator made plug-in
// data, and the property value it stood for in the exported flow (`path`,
// the key).
class KARNEL_EXPORT PropertySet
{
public:
    PropertySet();
    // `location` and `path` both `path`, type "file".
    explicit PropertySet(const QString &path);
    PropertySet(const QString &path, const QString &location, const QString &type,
                const QString &plugin);

    QString location;
    QString type;
    QString plugin;
    QString path;
};

// The "manifest.xml" of a flow export package: what produced the package
// and where each referenced data file lies inside it. One thread at a time.
class KARNEL_EXPORT Manifest
{
public:
    Manifest(); // an empty root "Manifest"
    // Reads the file; a missing or broken file leaves an empty document.
    explicit Manifest(const QString &fileName);

    // Replaces the text of the first element of that name below the root,
    // or appends a new element.
    void setField(const QString &name, const QString &value);
    QString getField(const QString &name) const; // empty when missing
    void setOperatingSystemName();
    // Appends a "PropertySet" ("Path" from the set, "InternalPath" from the
    // argument) to "PropertySets", made at the end of the root when missing.
    void addPropertySet(const PropertySet &propertySet, const QString &internalPath);
    // Entries with both "Path" and "InternalPath", keyed by "Path" (a later
    // entry replaces an earlier one); an empty "PropertyType" reads "file".
    QMap<QString, PropertySet> getPropertySets() const;

    QDomDocument getDocument() const { return m_document; }
    // Writes the manifest through a temporary file and an exchange.
    bool save(const QString &path) const;

    // The file of an "InternalPath" inside the unpacked package folder, or
    // an empty text (with an assertion) when the path is absolute or leaves
    // the folder. Imports resolve every internal path through it.
    static QString internalFilePath(const QString &packageFolder, const QString &internalPath);

private:
    QDomDocument m_document;
    QDomElement m_root;
};

} // namespace DVCore
