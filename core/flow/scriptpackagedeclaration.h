#pragma once
#include "core/karnel_export.h"
#include <QDomDocument>
#include <QString>
#include <QStringList>

namespace DVCore {

// The declaration of a script package: the element's name, connections,
// execution, entry points and the fields of the element ("ElementFields")
// and of its outgoing connections ("ConnectionFields"). Turns them into the
// element's default-properties document and its injected-properties
// document. Copies share the document. One thread at a time.
class KARNEL_EXPORT ScriptPackageDeclaration
{
public:
    ScriptPackageDeclaration();
    // Reads the declaration out of the package, unpacked below `baseFolder`
    // (a temporary folder, removed again, when it is empty).
    ScriptPackageDeclaration(const QString &packagePath, const QString &baseFolder);

    bool isValid() const { return m_isValid; }
    // The package's stored author password (a hash, or an older clear value).
    QString getPassword() const { return m_password; }
    // Whether `typed` is the package author's password.
    bool checkPassword(const QString &typed) const;

    bool setFileName(const QString &path);
    bool setContents(const QString &xml);
    // Takes the first "ElementFields" (required) and "ConnectionFields"
    // below the root; false, nothing changed, without "ElementFields".
    bool setXMLDocument(const QDomDocument &document);
    QString getText() const; // indent 1

    // `section` is "ElementFields" or "ConnectionFields"; any depth inside it.
    bool hasField(const QString &section, const QString &name) const;
    QString getField(const QString &section, const QString &name) const;

    QString getFormalName() const;   // "Name": prefix "~" name
    QString getFullName() const;     // the first "~" as a blank
    QString getShortName() const;    // after the first "~"
    QString getExecutionMode() const;
    QString getExecutionGroup() const; // the formal name when empty
    QString getElementPanePosition() const;
    // 1 JavaScript ("ScriptFunctions"), 2 VBScript, 4 AppleScript.
    int getScriptLanguages() const;
    QStringList getFunctionsList() const;
    QString getFlowElementDescription() const;
    QString getInjectedProperties() const;

private:
    QDomElement section(const QString &name) const;

    bool m_isValid = false;
    QString m_password;
    QDomDocument m_document;
    QDomElement m_elementFields;
    QDomElement m_connectionFields;
};

} // namespace DVCore
