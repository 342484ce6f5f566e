#pragma once
#include "plugins/dvPalloxServer/processhandler.h"

// The typed client of the preflight helper's line protocol: each operation
// sets one group of parameters, asks for one list or runs one command over
// the inherited channel, translating the element's property values into
// the helper's words and paths into the HFS form. Every operation answers
// whether lastError() is 0 after its last request; a multi-request
// operation stops at the first failure. Used by one element instance's
// execution thread (and its abort thread, through killProcess).
class PalloxHelperHandler : public ProcessHandler
{
    Q_OBJECT
public:
    PalloxHelperHandler() = default;

    bool setPersonalInfo(const QString &userName, const QString &companyName,
                         const QString &emailAddress);
    bool setOptimization(const QString &value);
    bool setICCProfiles(const QString &graySource, const QString &grayTarget,
                        const QString &rgbSource, const QString &rgbTarget,
                        const QString &cmykSource, const QString &cmykTarget,
                        const QString &labSource, const QString &labTarget);
    bool setICCProfilesOther(const QString &graySource, const QString &grayTarget,
                             const QString &rgbSource, const QString &rgbTarget,
                             const QString &cmykSource, const QString &cmykTarget,
                             const QString &labSource, const QString &labTarget);
    bool setProfile(const QString &profile);
    bool setActionLists(const QStringList &actionLists);
    bool setTrelvic(const QString &value);
    bool setRemoveHistory(bool on);
    bool setUseColorManagement(bool on);
    bool setOutIntOverridesSource(bool on);
    bool setOutIntOverridesTarget(bool on);
    bool setOutIntOverridesSourceOther(bool on);
    bool setOutIntOverridesTargetOther(bool on);
    bool setCMMEngine(const QString &value);
    bool setCMMEngineOther(const QString &value);
    bool setRenderingIntent(const QString &value);
    bool setRenderingIntentOther(const QString &value);
    bool setColorManagementOther(const QString &value);
    bool setReportType(const QString &value);
    bool setExtraFontFolder(const QString &path);
    bool setUnits(const QString &value);
    bool setInput(const QString &path);
    bool setOutput(const QString &path);
    bool setReport(const QString &path);
    bool setAdditionalXMLReport(const QString &path);
    bool setProductInfo(const QString &text);
    bool setVersionInfo(const QString &text);
    bool setLanguage(const QString &text);

    bool process();
    bool finalizeProcess();
    // Each list is emptied first and filled with the data lines less their
    // key, also when the reply is a failure.
    bool listProfiles(QStringList &out);
    bool listActions(QStringList &out);
    bool listGrayProfiles(QStringList &out);
    bool listRGBProfiles(QStringList &out);
    bool listCMYKProfiles(QStringList &out);
    bool listLabProfiles(QStringList &out);
    // Lines "<action id>:<occurrence count>:<text>".
    bool listErrors(QStringList &out);
    bool listWarnings(QStringList &out);
    bool listFixes(QStringList &out);

    // "Path:<HFS path>" for an existing file or folder (relative to the
    // current folder), "Name:<value>" otherwise, empty for empty.
    static QString nameOrPath(const QString &value);
    // The lines that begin with `prefix`, each less the prefix; the others
    // (lines the helper writes on its own) are logged and left out.
    static void stripPrefix(const QStringList &lines, const QString &prefix, QStringList &out);

private:
    bool send(const QString &line);
    bool sendAll(const QStringList &lines);
    bool list(const QString &command, const QString &prefix, QStringList &out);
};
