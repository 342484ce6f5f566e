#pragma once
#include "core/karnel_export.h"
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>

namespace DVCore {

class ILogInterface;

// The system's access to printing, through the CUPS command-line tools
// ("lpstat" lists the printers, "lp" prints), always started with argument
// lists, never through a shell. Besides it keeps a user's print settings
// and page format as one XML text, the "MacPrintSettings" format, so that
// they can be stored as the value of an element property.
//
// Print settings and the page format are CUPS job options ("media=A4
// sides=two-sided-long-edge"); their flattened form is the option text
// "lp -o" and "lpoptions" use. An option that is not given takes the
// printer's own default.
//
// Static operations; any thread may call them.
class KARNEL_EXPORT PrinterHelper
{
public:
    PrinterHelper() = delete;

    using PrintOptions = QMap<QString, QString>; // option name -> value
    // What a new print job starts from.
    struct PrintSession
    {
        QString defaultPrinter; // the system's default destination; empty when none
    };

    // The printers (CUPS destinations) in the system's order; empty when
    // the printing system can't be asked.
    static QStringList getPrinters();

    // Hands a PostScript or PDF file to the printer `printerId` (a name of
    // getPrinters). The format comes from the suffix ("ps", "pdf", any
    // case) or, for a file without one, from the extension its Mac type and
    // creator map to (setExtensionLookup). Every failure is logged with
    // severity error through `log` (the "Control" logger when null):
    // "File '%1' does not exist", "Printing of files other than PostScript
    // or PDF is not supported", "Error while initializing print session"
    // (the printer list can't be had), "Printer '%1' isn't known to the
    // printing system", "Error while printing file '%1'". True when the
    // file was handed to the printer.
    static bool print(const QString &filePath, const QString &printerId, ILogInterface *log);

    // The "MacPrintSettings" text: root "MacPrintSettings" with the
    // children "PrintSettings" and "PageFormat", each holding its text as
    // one CDATA section; indented by one space, no XML declaration.
    static QString packPrintSettings(const QString &printSettings, const QString &pageFormat);
    // True when the text parses and holds both parts (the first
    // "MacPrintSettings" anywhere, within it the first "PrintSettings" and
    // "PageFormat" at any depth); the print settings are filled as soon as
    // they are found, even when the page format is missing.
    static bool unpackPrintSettings(const QString &text, QString &printSettings,
                                    QString &pageFormat);

    // Rebuild options from their flattened text; false (and `options`
    // emptied) for an empty or malformed text.
    static bool initPrintSettings(const QString &text, PrintOptions &settings);
    static bool initPageFormat(const QString &text, PrintOptions &format);
    // The flattened text of options: "name=value" pairs separated by
    // spaces, values quoted where needed.
    static QString flattenOptions(const PrintOptions &options);
    // A new session with default settings and page format (no options: the
    // printer's own defaults). False when the printing system can't be
    // asked for its default destination.
    static bool initDefaultSettings(PrintSession &session, PrintOptions &settings,
                                    PrintOptions &format);
    // A new session, with the settings and page format restored from a
    // "MacPrintSettings" text (true), or the defaults when the text is
    // empty or does not unpack (false): a damaged stored value never stops
    // the print dialog from opening.
    static bool initSettings(const QString &text, PrintSession &session, PrintOptions &settings,
                             PrintOptions &format);

    // The programs run; empty means "lpstat" and "lp" found on the PATH at
    // the time of the call.
    static void setPrograms(const QString &lpstat, const QString &lp);
    // How long a program may run before it is killed and the call fails
    // (milliseconds; 300,000 unless set).
    static void setTimeout(int milliseconds);
    // Finds the extension (without ".") that a file's Mac type and creator
    // map to; the Mac file layer's look-up is installed here. None unless
    // set; an empty function removes it.
    using ExtensionLookup = std::function<bool(const QString &path, QString &extension)>;
    static void setExtensionLookup(ExtensionLookup lookup);
};

} // namespace DVCore
