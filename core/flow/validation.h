#pragma once
#include "core/environment/lifegate.h"
#include "core/karnel_export.h"
#include <QMap>
#include <QString>
#include <QStringList>

namespace DVCore {

class Flow;
class FlowObject;
class FlowObjectField;

// Decides whether a property's value is acceptable: at design time the
// value stored in the flow, at run time a value computed for one job.
// Keeps the known file types (for the "filetype" and "types" editors) and
// the libraries offered by "askplugin" and "askplugin2" properties. The
// shared instance belongs to the designer's interface thread; the server
// makes a private instance per check. An object is used by one thread at a
// time.
class KARNEL_EXPORT Validation
{
public:
    // With `loadFileTypes` the default file types are read from the
    // resource and "Macromedia Freehand (*.fh;*.fh?)" is appended.
    explicit Validation(bool loadFileTypes);
    Validation(const Validation &other);
    Validation &operator=(const Validation &) = default;
    ~Validation();

    // The shared instance, made with the file types on first use.
    static Validation *instance();
    // Deletes the shared instance once the calls inside it have ended; a
    // later instance() makes a new one. The checks of a pointer from before
    // it answer false (the file types: none) and change nothing.
    static void finalize();

    // Stores the entries an "askplugin" property offers; a note among them
    // (see libraryNote) is dropped.
    void setLibraryForProperty(const QString &name, const QStringList &library);
    // Whether a library was stored under `name` (an empty one counts).
    bool hasLibraryForProperty(const QString &name) const;
    // The design-time check when `value` is null, else the run-time check.
    bool isValid(const FlowObjectField &field, const QString *value);
    bool isStandard(const FlowObjectField &field);
    bool isRunTimeStandard(const FlowObjectField &field, const QString &value);

    QStringList getFileTypes() const;

    // What the shop reads when the design-time check refuses a property:
    // the property (its "LocalizedTagName", else its name) and the element
    // or connection `objectName` named, whether the value is empty or what
    // is wrong with it, and what to do, e.g. "The property 'Automator
    // workflow' of 'Proof' is empty: choose the folder to use". The
    // designer's check and the server's activation both give this text.
    // Translated (context "DVCore::Validation"). Any thread.
    static QString problemText(const FlowObjectField &field, const QString &objectName);
    // The name problemText gives an object of `flow`: an element's "Name";
    // a connection without a name of its own is named by its two ends
    // ("Source -> Target").
    static QString objectTitle(const FlowObject &object, const Flow *flow);

    // The property whose library the "askplugin" checks use; the designer
    // sets it before a check, the design-time check fills it when empty.
    QString m_libraryProperty;

private:
    static SingletonSlot<Validation> &slot();
    QStringList library() const;
    bool isFileType(const QString &value) const;
    bool checkStandard(const FlowObjectField &field);
    bool checkRunTimeStandard(const FlowObjectField &field, const QString &value);

    QStringList m_fileTypes;
    QMap<QString, QStringList> m_libraries;
};

} // namespace DVCore
