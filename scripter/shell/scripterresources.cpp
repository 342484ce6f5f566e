/*
 * Holds the texts compiled into the application and turns short names into resource paths. A
 * template request goes from the kind to a path in a fixed table and from there through an XML
 * parse to the text that is returned. Images need their resources registered first, so the image
 * look-up does that itself. The constant texts are filled while the program loads, so static
 * objects in other source files must not read them during their own construction.
 */
#include "scripter/shell/scripterresources.h"
#include "core/environment/apppaths.h"
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>

// Outside the namespace: the macro declares the resource's function.
static void initScripterResources()
{
    Q_INIT_RESOURCE(scripter);
}

namespace Scripter {

namespace {

// Parsing and writing out again brings the templates to one uniform layout. A file that can't be
// opened leaves the document empty, and so the result is an empty string, the same as for an empty
// path.
QString readTemplate(const QString &resource)
{
    if (resource.isEmpty())
        return QString();
    QFile file(resource);
    QDomDocument document;
    if (file.open(QIODevice::ReadOnly))
        document.setContent(&file);
    return document.toString(1);
}

} // namespace

// The texts pass through the translation function when the program loads,
// before any translation is installed, so they stay as written.
const QString ScripterResources::DEFAULT_JAVASCRIPT_CODE = tr(
    "// Is invoked each time a new job arrives in one of the input folders for the flow element.\n"
    "// The newly arrived job is passed as the second parameter.\n"
    "function jobArrived( s : Wendro, job : Job )\n"
    "{\n"
    "}\n"
    "\n"
    "// Is invoked at regular intervals regardless of whether a new job arrived or not.\n"
    "// The interval can be modified with s.setTimerInterval().\n"
    "function timerFired( s : Wendro )\n"
    "{\n"
    "}");

// Neighbouring literals are joined without a separator, so each line carries its own \n; one left
// out would pull the following line into the comment before it.
const QString ScripterResources::DEFAULT_VBSCRIPT_CODE = tr(
    "' Is invoked each time a new job arrives in one of the input folders for the flow element.\n"
    "' The newly arrived job is passed as the second parameter.\n"
    " Function jobArrived(s, job)\n"
    "\n"
    "\n"
    " End Function\n"
    "\n"
    "\n"
    "' Is invoked at regular intervals regardless of whether a new job arrived or not.\n"
    "' The interval can be modified with s.setTimerInterval().\n"
    " Function timerFired(s)\n"
    "\n"
    "\n"
    " End Function\n");

// The handlers have lower-case names here, unlike jobArrived and timerFired in the other two
// languages. The indentation is made of escaped tabs.
const QString ScripterResources::DEFAULT_APPLESCRIPT_CODE = tr(
    "-- Is invoked each time a new job arrives in one of the input folders for the flow element.\n"
    "-- The newly arrived job is passed as the second parameter.\n"
    "on jobarrived( s, j )\n"
    "\ttell application \"Lomvard_Service\"\n"
    "\tend tell\n"
    "end jobarrived\n"
    "\n"
    "-- Is invoked at regular intervals regardless of whether a new job arrived or not.\n"
    "-- The interval can be modified by changing timer interval property of s\n"
    "on timerfired(s)\n"
    "\ttell application \"Lomvard_Service\"\n"
    "\tend tell\n"
    "end timerfired\n");

// Words are separated by blanks, and each literal has to end with one: without it "CChar" at the
// end of the first line and "CD" at the start of the second would become "CCharCD".
const QString ScripterResources::VBSCRIPT_KEYWORDS = tr(
    "AddressOf Alias And Any As Binary Boolean ByRef Byte ByVal Call Case CBool CByte CCur CChar "
    "CD Char CDate CDbl CInt CLng Close Const CShort CSng CStr Currency CVar CVErr Date Debug "
    "Decimal Declare DefBool DefByte DefCur DefDate DefDbl DefInt DefLng DefObj DefSng DefStr "
    "DefVar Dim Do Double Each Else Elself End Enum Eqv Erase Error Event Exit False For Friend "
    "Function Get Get Global GoSub GoTo If Imp Implements In Input Integer Is LBound Len Let Lib "
    "Like Line Lock Long Loop LSet Mod Name New Next Not Nothing Null Object On Open Option Base 1 "
    "Option Compare Binary Option Compare Database Option Compare Text Option Explicit Option "
    "Private Module Optional Or Output ParamArray Preserve Print Private Property Public Put "
    "RaiseEvent Random Read ReDim Resume Return RSet Seek Select Set Single Short Spc Static Step "
    "Stop String Sub Tab Then To Type True UBound Unlock Until Variant vbscript Wend While With "
    "WithEvents Write Xor ");

// The same rule of a blank at each line end holds here: "contains" and "continue" meet at the
// first line break.
const QString ScripterResources::APPLE_KEYWORDS = tr(
    "after applescript and as back before beginning behind but by considering contain contains "
    "continue copy div does eighth else end equal equals error every exit false fifth first "
    "fourth from front get given global if ignoring in into is it its last local me middle mod my "
    "ninth not of on or prop property put ref reference repeat return returning script second "
    "set seventh sixth some tell tenth that the then third through thru timeout times to "
    "transaction true try until where while whose with without ");

// May be called repeatedly: the static local runs the registration on the first call and later
// calls find it done.
void ScripterResources::initialize()
{
    static const bool loaded = [] {
        initScripterResources();
        return true;
    }();
    Q_UNUSED(loaded);
}

QString ScripterResources::defaultsResource(const QString &kind)
{
    // The table ties each kind to its template. The spellings are the keys that callers have to
    // pass, "IncommingJobs" included, and only upper and lower case may differ.
    static const struct
    {
        const char *kind;
        const char *resource;
    } kTemplates[] = {
        {"BasicScriptProperties", ":/Resources/Property/xml_BasicScriptProperties.xml"},
        {"InjectedProperties", ":/Resources/Property/xml_InjectedProperties.xml"},
        {"BasicTestProperties", ":/Resources/Property/xml_BasicTestProperties.xml"},
        {"IncommingJobs", ":/Resources/Property/xml_IncommingJobs.xml"},
        {"OutGoingConnections", ":/Resources/Property/xml_OutGoingConnections.xml"},
        {"Folder", ":/Designer/Resources/Flow/Basics/xml_FolderDefaults.xml"},
        {"Filter", ":/Designer/Resources/Flow/Basics/xml_ConnectionFilterDefaults.xml"},
        {"Move", ":/Designer/Resources/Flow/Basics/xml_ConnectionMoveDefaults.xml"},
        {"NoOp", ":/Designer/Resources/Flow/Basics/xml_ConnectionNoOpDefaults.xml"},
        {"TrafficLight", ":/Designer/Resources/Flow/Basics/xml_ConnectionTrafficLightDefaults.xml"},
        {"ScriptElement", ":/Designer/Resources/Flow/Tools/xml_ScriptElementDefaults.xml"},
    };
    for (const auto &entry : kTemplates) {
        // The first match ends the search: "folder" finds the entry "Folder" and returns its
        // xml_FolderDefaults.xml path.
        if (kind.compare(QLatin1String(entry.kind), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(entry.resource);
    }
    return QString();
}

// An unlisted kind passes through as an empty path, which readTemplate answers with an empty
// string, so callers see no difference between unlisted and unreadable.
QString ScripterResources::getElementDefaultsXML(const QString &kind)
{
    return readTemplate(defaultsResource(kind));
}

// This kind is missing from the table of defaultsResource, so getElementDefaultsXML does not find
// it; any other name gives an empty string here.
QString ScripterResources::getElementInjectsXML(const QString &kind)
{
    if (kind.compare(QLatin1String("FilterInjected"), Qt::CaseInsensitive) != 0)
        return QString();
    return readTemplate(QStringLiteral(":/Resources/Property/xml_ConnectionFilterInjected.xml"));
}

// Each name has a path: "CHECKED" gives the checked image, while an unknown or empty name gives
// img_Temp.png.
QString ScripterResources::pixmapPath(const QString &name)
{
    if (name.compare(QLatin1String("checked"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(":/Images/Ui_scripter/img_Checked.png");
    if (name.compare(QLatin1String("unchecked"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(":/Images/Ui_scripter/img_Unchecked.png");
    return QStringLiteral(":/Images/Ui_scripter/img_Temp.png");
}

QPixmap ScripterResources::getElementPixmap(const QString &name, bool flag)
{
    Q_UNUSED(flag);
    // Registers the images before the path is opened; a QPixmap built from an unregistered
    // resource path would be null.
    initialize();
    return QPixmap(pixmapPath(name));
}

QString ScripterResources::getApplicationsPath()
{
    return DVCore::AppPaths::applicationsFolder();
}

} // namespace Scripter
