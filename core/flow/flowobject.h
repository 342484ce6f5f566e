#pragma once
#include "core/flow/flowobjectfield.h"
#include "core/karnel_export.h"
#include <QDomElement>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class QFileInfo;

namespace DVCore {

class Flow;
class IJT;
class ILogInterface;
struct CachedFieldText;
struct EmailInfo;

// A handle on one "Object" element of a flow: a flow element or a
// connection. Its properties are the child elements of "Fields". Copies share
// the element; destroying a handle never removes it; only clone() and
// clone2() copy XML. Every operation holds the flow model's lock.
//
// getFieldAsString and what builds on it keep the job-independent texts of
// the fields read (fieldtextcache_p.h) until the next change made through
// any handle; a value evaluated for a job is worked out on every read.
//
// The class also keeps the process-wide caches of element and connection
// defaults: a field that an object lacks, asked for with creation on, is
// copied from its type's default into the object before it is returned.
class KARNEL_EXPORT FlowObject
{
public:
    FlowObject();
    // A handle on an element its maker holds. The maker may change that
    // document behind the handles, so reads of it are no longer cached.
    explicit FlowObject(const QDomElement &element);
    FlowObject(const FlowObject &other);
    FlowObject &operator=(const FlowObject &other);
    virtual ~FlowObject();

    bool isNull() const;
    // Attributes of the "Object" element; empty when absent.
    QString getProperty(const QString &name) const;
    void setProperty(const QString &name, const QString &value);
    // A flow over the document that owns the element (shared document).
    Flow getFlow() const;
    // The flow's "Id", "_" and the object's "Id".
    QString getUniqueId() const;

    QList<FlowObjectField> getFields() const;
    // With an empty name: whether the object has any field at all.
    bool hasField(const QString &name) const;
    // The first field of that name. A missing field with `create` set is
    // first copied from the defaults of the object's type (a connection:
    // of its source element's type and its own connection type); a null
    // field when there is none.
    FlowObjectField getField(const QString &name, bool create = false) const;
    // Appends an empty field; a second field when the name exists.
    FlowObjectField createField(const QString &name);
    // Appends a deep copy; false (nothing added) when the name exists.
    bool addField(const FlowObjectField &field);
    void removeField(const QString &name); // every field of that name
    void removeAllFields();               // "Fields" itself stays
    // Fields whose "Dependency" names `field` and whose ";"-list
    // "Dependencyvalue" holds `value`, once per matching item.
    QList<FlowObjectField> getFieldsDepended(const QString &field, const QString &value) const;
    // Deep copies, attached nowhere; clone() is owned by the caller.
    FlowObject *clone() const;
    FlowObject clone2() const;
    QString toXmlString() const;

    // The field's value for a job; a missing field reads as its type's
    // default and is never added to the flow. Without a ticket, or when the field has
    // neither "Subtype" nor "Editor", the stored text is returned. With a
    // ticket: a script expression ("scriptexp") is evaluated by the
    // registered IScriptExpressionEvaluator (the stored text when none is
    // registered; a null text when the value holds no expression); a text
    // with variables is evaluated by the registered IVariableEvaluator
    // while the flow is active (state neither empty nor "Ready"), a
    // "conditionwithvar" value in every state ("true" or "false"); without
    // a registered variable evaluator the stored text is returned. The
    // evaluators are called without the flow model's lock, so callers must
    // not hold it either.
    QString getFieldAsString(const QString &name, const IJT *ticket = nullptr,
                             ILogInterface *log = nullptr) const;
    // As getFieldAsString; without a ticket an empty ticket is made for the
    // call (so that values are evaluated as for a job) and deleted after it.
    QString getFieldAsStringOptionalIJT(const QString &name, const IJT *ticket = nullptr,
                                        ILogInterface *log = nullptr) const;
    // The values of a structured value ("ValueDescription" XML) read with
    // getFieldAsString: `type` receives its "Type"; for "types" the items
    // of every "patterns" attribute (split at ";", empty items kept), else
    // the text of every "Value" element, in document order. `ok` (required)
    // is false and the list empty when the value is no such XML.
    QStringList getFieldAsValues(const QString &name, QString &type, bool *ok,
                                 const IJT *ticket = nullptr, ILogInterface *log = nullptr) const;
    // As getFieldAsValues, with the temporary empty ticket of
    // getFieldAsStringOptionalIJT when no ticket is given.
    QStringList getFieldAsValuesOptionalIJT(const QString &name, QString &type, bool *ok,
                                            const IJT *ticket = nullptr, ILogInterface *log = nullptr) const;
    // getFieldAsString read as a flag: "yes" or "true" in any letter case,
    // or exactly "1".
    bool getFieldAsBool(const QString &name, const IJT *ticket = nullptr,
                        ILogInterface *log = nullptr) const;
    // getFieldAsString as a number; `ok` (may be null) tells whether it was
    // one. Integers are decimal.
    double getFieldAsDouble(const QString &name, bool *ok = nullptr, const IJT *ticket = nullptr,
                            ILogInterface *log = nullptr) const;
    int getFieldAsInt(const QString &name, bool *ok = nullptr, const IJT *ticket = nullptr,
                      ILogInterface *log = nullptr) const;
    // The entries of the "EmailInfo" field (its stored "ValueDescription"):
    // one per "Value" child, addresses from "SendTo", the HTML flag from
    // "UseHtml" and the body evaluated for the job by the registered
    // IVariableEvaluator (also when `ticket` is null; the stored text when
    // none is registered). Empty, with an assertion, when the value is no
    // such XML. The second form keeps only the entries whose
    // "SubfolderName" equals `subfolderName`.
    QList<EmailInfo> getEmailInfo(const IJT *ticket = nullptr, ILogInterface *log = nullptr) const;
    QList<EmailInfo> getEmailInfo(const QString &subfolderName, const IJT *ticket = nullptr,
                                  ILogInterface *log = nullptr) const;
    // The texts of the "Value" children of the "POP3Accounts" field's
    // "ValueDescription"; empty (with an assertion) when it is no such XML.
    QStringList getPOP3Accounts() const;
    // The expression of a script-expression value: the text of the first
    // "Value" child of a root "ValueDescription" whose "Type" is
    // "scriptexp". `ok` (required) tells whether one was found; a text that
    // does not parse or is no script expression is asserted.
    static QString getScriptExpressionBody(const QString &xml, bool *ok);
    // The folder path of a folder element: "Path", or its "AutomanagedPath"
    // attribute when "Path" is "#automanaged#". An empty result is asserted
    // unless `noAssert` is set.
    QString getFolderPath(bool noAssert) const;

    // The filter decisions of a connection or element (bodies with the
    // filters, FlowObjectFilters). Call without holding the flow lock.
    bool checkFileFilters(const QFileInfo &fileInfo) const;
    bool checkFolderFilters(const QFileInfo &fileInfo, const QString &relativePath,
                            bool jobIsFolder, const QList<FlowObject> *otherConnections) const;
    // `itemIsDir`: see FlowObjectFilters::checkFileFilters.
    bool canTransmitFile(const QFileInfo &fileInfo, const QString &relativePath, bool jobIsFolder,
                         const QList<FlowObject> *otherConnections,
                         const bool *itemIsDir = nullptr) const;
    bool acceptFile() const;

    // Adds every field of an "Object" given as XML; stops at the first
    // refused field. False on a parse error, a root other than "Object" or
    // a refusal.
    bool injectPropertiesFromXML(const QString &xml);
    // "Type" (the object's or its default's) carries "Uses3rdPartyApplication" true.
    bool uses3rdPartyApplication() const;

    // Element and connection defaults. Objects returned by loadObject and
    // loadConnection are owned by the caller; those of getStaticObject and
    // getStaticConnection by the caches, valid until finalize().
    static FlowObject *loadObject(const QString &type, const QString &prefix, bool defaults);
    static FlowObject *loadConnection(const QString &elementType, const QString &connectionType);
    static FlowObject *getStaticObject(const QString &type);
    static FlowObject *getStaticConnection(const QString &elementType,
                                           const QString &connectionType);
    // Registers a plug-in's element default and the default of its own
    // connection type with its injected fields. False on a parse error or
    // when the default names no connection type (the element default is
    // registered all the same).
    static bool setStaticPlugin(const QString &defaultsXml, const QString &injectedXml);
    // Deletes every cached default; the server calls it at shutdown.
    static void finalize();

    // Script elements. A default object built from a script package, owned
    // by the caller; null without a "ScriptElement" default.
    static std::unique_ptr<FlowObject> getScriptStaticObject(const QString &packagePath);
    // Rebuilds the fields from `baseXml` and the package's declared element
    // fields, keeping the package, position (and, without a package, the
    // name). False when the declaration is missing, broken or a field is
    // refused.
    bool injectScriptProperties(const QString &packagePath, const QString &baseXml,
                                const QString &tempDir);
    // Adds a package's declared connection fields to this connection.
    bool injectScriptConnectProp(const QString &packagePath, const QString &tempDir);

private:
    friend class Flow;
    friend class FlowObjectFilters; // the filters read the cached field texts
    // A handle on an element of a document that only handles change (a
    // flow's, a default's, a copy made here).
    enum class Controlled { Document };
    FlowObject(const QDomElement &element, Controlled);
    void setElement(const QDomElement &element); // lock held
    // The job-independent texts of a field read by getFieldAsString: the
    // cached ones, valid until this thread reads another field, or those
    // read now into `uncached` (and kept where allowed).
    const CachedFieldText &fieldText(const QString &name, CachedFieldText &uncached) const;
    QList<EmailInfo> readEmailInfo(const QString *subfolderName, const IJT *ticket, ILogInterface *log) const;
    FlowObjectField findField(const QString &name) const; // no creation; lock held
    QDomElement fieldsElement() const;                     // lock held
    FlowObjectField createFromDefaults(const QString &name) const; // lock held
    static FlowObject *loadFromGroups(const QString &type, bool defaults);
    static bool addFieldsOf(FlowObject *target, const QDomElement &root, bool stopAtRefusal);

    QDomDocument m_document; // keeps the element's document alive
    QDomElement m_element;
    // The element's identity (domNodeIdentity), for reads from the cache
    // without the flow model's lock; written under it.
    std::atomic<const void *> m_identity{nullptr};
    mutable bool m_creating = false; // a creation from the defaults is under way

    // The cached defaults, guarded by the flow model's lock; never
    // destroyed, so what finalize() has not deleted stays reachable until
    // the process ends.
    struct DefaultsCache;
    static DefaultsCache &defaultsCache();
};

} // namespace DVCore
