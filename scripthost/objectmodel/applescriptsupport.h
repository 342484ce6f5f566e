#pragma once
#include "scripthost/objectmodel/aedesc.h"
#include "scripthost/objectmodel/aeobjectsupport.h"
#include "scripthost/quarro_export.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class ASRunRegistries;
class Environment;
class Job;
class Wendro;
class QObject;

// The frame of the object model that AppleScript entry points reach the
// objects of their run through: the event and class tables, the current
// objects of the run, installation, and the conversions between
// descriptors and text every class handler uses.

// Rows of the event table, the closing row of zeros counted.
constexpr int kEventTableRows = 89;
// Rows of some events in the event table (slots of the handler tables).
enum : int {
    kEventRowCount = 0,  // 'core'/'cnte'
    kEventRowExists = 1, // 'core'/'doex'
    kEventRowGetData = 4, // 'core'/'getd'
    kEventRowSetData = 5  // 'core'/'setd'
};
constexpr int kClassTableRows = 15;

QUARRO_EXPORT extern const MOSLEventEntry kEventTable[kEventTableRows];
QUARRO_EXPORT extern const MOSLClassEntry kClassTable[kClassTableRows];

// The environment, job and flow-element objects of the AppleScript entry
// point that runs on the calling thread; null outside a run. Each thread
// has its own, so runs on two threads never see each other's objects.
// Only AppleScriptRunObjects sets them; handlers read them and never own
// the objects.
QUARRO_EXPORT extern thread_local Environment *gEnvironmentObject;
QUARRO_EXPORT extern thread_local Job *gJobObject;
QUARRO_EXPORT extern thread_local Wendro *gWendroObject;

// Sets the current objects of the calling thread from the arguments of a
// run for its lifetime and restores what was there before when it ends: a
// Job sets the current job, a Wendro the current wendro and environment,
// another Environment the current environment. The run also gets registries
// of its own (ASRunRegistries), so the unique ids and names it hands out
// never reach another run. Create it on the thread that answers the run's
// events, and end it there.
class QUARRO_EXPORT AppleScriptRunObjects
{
public:
    explicit AppleScriptRunObjects(const QList<QObject *> &arguments);
    ~AppleScriptRunObjects();
    AppleScriptRunObjects(const AppleScriptRunObjects &) = delete;
    AppleScriptRunObjects &operator=(const AppleScriptRunObjects &) = delete;

private:
    Environment *m_previousEnvironment;
    Job *m_previousJob;
    Wendro *m_previousWendro;
    std::unique_ptr<ASRunRegistries> m_registries;
};

// Installs the object model once for the process (later calls answer 0).
QUARRO_EXPORT OSErr InitApplescriptSupport();
// Events no handler takes: a null result and errAEEventNotHandled.
QUARRO_EXPORT OSErr DefaultAppleEventHandler(const AEDesc &event, const AEDesc &reply, long refcon,
                                             AEDesc &result);
QUARRO_EXPORT void errorProc(OSErr error, const char *message);

// --- Descriptors and text --------------------------------------------------

// 'TEXT' by AEDesc::decodeCharText (UTF-8 when valid, else Mac OS Roman),
// 'utxt' as UTF-16, 'utf8' as UTF-8, each up to its first zero; any other
// type coerced to 'TEXT' first. On failure the text is left unchanged.
QUARRO_EXPORT OSErr AEDescToQString(const AEDesc &desc, QString &text);
QUARRO_EXPORT OSErr AEDescFromQString(AEDesc &desc, const QString &text); // 'utxt'
QUARRO_EXPORT OSErr AEDescToQStringList(const AEDesc &desc, QStringList &list); // appends
QUARRO_EXPORT OSErr AEDescFromQStringList(AEDesc &desc, const QStringList &list);
// Copies of the data: bytes with one zero byte after them; UTF-16 units
// with one zero unit after them. The containers own their memory.
QUARRO_EXPORT OSErr AEDescToCharPtr(const AEDesc &desc, QByteArray &buffer);
QUARRO_EXPORT OSErr AEDescToUTF8CharPtr(const AEDesc &desc, QByteArray &buffer);
QUARRO_EXPORT OSErr AEDescToUTF16CharPtr(const AEDesc &desc, QVector<ushort> &buffer);
QUARRO_EXPORT OSErr AEDescFromBool(AEDesc &desc, bool value);
QUARRO_EXPORT OSErr AEDescFromInt(AEDesc &desc, int value);  // 'long'
QUARRO_EXPORT OSErr AEDescFromLong(AEDesc &desc, long value); // 'long'; -1700 outside its range
QUARRO_EXPORT OSErr CreateObjSpecifierFormNameUTF16(DescType desiredClass, const AEDesc &container,
                                                    const QString &name, AEDesc &specifier);

// --- Parameters of events ---------------------------------------------------

QUARRO_EXPORT OSErr getEventParamString(const AEDesc &event, AEKeyword key, QString &text);
// A missing parameter sets the flag false (and answers its error).
QUARRO_EXPORT OSErr getEventParamBool(const AEDesc &event, AEKeyword key, bool &flag);
// The parameter as a 32-bit integer ('long'), coerced from other numbers.
QUARRO_EXPORT OSErr getEventParamInt(const AEDesc &event, AEKeyword key, int &number);
QUARRO_EXPORT OSErr getEventParamStringList(const AEDesc &event, AEKeyword key,
                                            QStringList &list);

// --- Paths -------------------------------------------------------------------

// A POSIX path: empty and existing paths as they are, else the path read
// as an HFS path ("Disk:folder:file"), else the path as it was.
QUARRO_EXPORT QString ensurePosixPath(const QString &path);
// The HFS form of a POSIX path, or the path as it was when it has none.
QUARRO_EXPORT QString ensureAppleScriptPath(const QString &path);
