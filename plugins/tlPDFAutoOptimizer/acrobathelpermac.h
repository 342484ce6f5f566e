#pragma once
// How the pdfAutoOptimizer element reaches Acrobat: where it is, which
// version, the optimizer settings stored for it, and running one program in
// it ("do script", or on Mac OS X 10.5 an installed JavaScript file, a
// hidden menu item and an XFDF result file). Static members only; they run
// on the caller's thread. Runs belong to the holder of "AcrobatLock".
#include "aoexception.h"
#include <QString>

// The text of the embedded script ":/plugins/pdfAutoOptimizer/scripts/" +
// name; throws AOException("Error while reading script %1", name).
QString loadScriptFromResource(const QString &name);

class AcrobatHelperMac
{
public:
    static const QString acrobatProcessName; // "*Acrobat*"

    static bool killAcrobatProcess();
    static QString getAppleAppPath();
    static QString getAppleAppName();
    // The first character of Acrobat's short version; empty without one.
    static QString getAcrobatVersionStr();
    // "<home>/Library/Acrobat User Data/<v>.0/PDF Optimizer".
    static QString getPDFAOSettingsPath();
    static bool isAutoOptimizerInstalled();
    // Turns on the later entries of "EnableJS" and "EnableMenuItems" where
    // they are off, quitting Acrobat first when it changes them.
    static void enableJavaScriptInAcrobat();
    // The program's result text; throws AOException.
    static QString executeScript(const QString &program, const QString &resultPath);
    // The first field value of an XFDF file; `found` tells whether it had one.
    static QString parseXFDF(const QString &path, bool *found);
    // The folder the application's "Library" folder stands in (the user's
    // home unless set; empty restores it).
    static void setHomeFolder(const QString &path);
};
