#pragma once
#include "core/karnel_export.h"
#include <QDomDocument>
#include <QList>
#include <QString>

namespace DVCore {

// One program of a script package: its language ("JavaScript", "VBScript"
// or "AppleScript") and the file name of its text inside the package.
class KARNEL_EXPORT ScriptProgramFiles
{
public:
    ScriptProgramFiles() = default;
    ScriptProgramFiles(const QString &language, const QString &fileName);

    QString language;
    QString fileName;
};

// The "manifest.xml" of a script package: root "Manifest" with the package
// name, format version, author password, declaration file, programs, icon
// and compiled AppleScript. One thread at a time.
//
// The author password is stored as a salted hash; hashPassword,
// checkPassword and setPassword handle it, and save() replaces a clear
// password left by an older package with its hash.
class KARNEL_EXPORT ScriptPackageManifest
{
public:
    ScriptPackageManifest(); // an empty root "Manifest"
    // Reads the file; the root is null when it is missing or not XML.
    explicit ScriptPackageManifest(const QString &path);

    bool isNull() const { return m_root.isNull(); }
    QString getField(const QString &name) const; // first element of that name
    void setField(const QString &name, const QString &value);
    QList<ScriptProgramFiles> getScriptProgramFiles() const;
    void addScriptProgramFiles(const ScriptProgramFiles &entry);

    // Stores the hash of `password` (an empty password: no protection) in
    // "ScripterPassword". False, nothing changed, when no hash could be made.
    bool setPassword(const QString &password);
    // Whether `typed` opens the package (hashed or older clear value).
    bool checkPassword(const QString &typed) const;
    // Replaces a clear "ScripterPassword" by its hash; true when it did.
    bool rehashPassword();
    // Rehashes, then writes the manifest through a temporary file and an
    // exchange.
    bool save(const QString &path);

    static QString hashPassword(const QString &password); // null on failure
    static bool checkPassword(const QString &stored, const QString &typed);

    QDomDocument getDocument() const { return m_document; }

private:
    QDomDocument m_document;
    QDomElement m_root;
};

} // namespace DVCore
