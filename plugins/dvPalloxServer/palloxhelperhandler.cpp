/*
 * Translates settings, file paths and commands into text lines for a helper and reads its lists
 * back. The setters and commands go through send(), directly or by way of sendAll(); the list
 * methods go through list(), which strips the item prefix from each reply line. Both end in
 * callAndGetReply() and judge the outcome by lastError(), the state the methods share, so it has
 * to be read before the next request. Values from the settings are mapped to the helper's own
 * words first, with a fixed fallback for those not in a table.
 */
#include "plugins/dvPalloxServer/palloxhelperhandler.h"

#include "core/environment/logging.h"
#include "core/files/applefiles.h"
#include "core/flow/xmlvalues.h"

#include <QFileInfo>
#include <QList>
#include <QPair>

namespace {

using WordTable = QList<QPair<QString, QString>>;

// The word of the first row whose value equals `value` exactly; the last
// word when none does.
QString wordFor(const WordTable &table, const QString &value, const QString &otherwise)
{
    // Rows are tried in order and case counts, so "saturation" does not match "Saturation" and
    // ends in the fallback.
    for (const auto &row : table) {
        if (row.first == value)
            return row.second;
    }
    return otherwise;
}

QString string2PalloxPath(const QString &path)
{
    // The helper is given paths in HFS form, so each path sent from here passes through this
    // function; a POSIX path put straight into a line would break that rule.
    return DVCore::AppleFiles::posixPath2HFSPath(path);
}

QString flag(bool on)
{
    return on ? QStringLiteral("True") : QStringLiteral("False");
}

QString cmmWord(const QString &value)
{
    // Built on the first call and only read afterwards. "Little CMS" becomes "LittleCMS", without
    // the space; an empty or unlisted value becomes "System".
    static const WordTable table = {{QStringLiteral("System CMM"), QStringLiteral("System")},
                                    {QStringLiteral("Little CMS"), QStringLiteral("LittleCMS")},
                                    {QStringLiteral("Adobe CMM"), QStringLiteral("Adobe")}};
    return wordFor(table, value, QStringLiteral("System"));
}

QString intentWord(const QString &value)
{
    // The left column must match the stored setting letter for letter, the right one is what goes
    // to the helper. An unlisted value gives "ObjectDefined", so a misspelt row here changes the
    // intent without any error.
    static const WordTable table = {
        {QStringLiteral("Object defined"), QStringLiteral("ObjectDefined")},
        {QStringLiteral("Relative colorimetric"), QStringLiteral("RelativeColorimetric")},
        {QStringLiteral("Absolute colorimetric"), QStringLiteral("AbsoluteColorimetric")},
        {QStringLiteral("Saturation"), QStringLiteral("Saturation")},
        {QStringLiteral("Perceptual"), QStringLiteral("Perceptual")}};
    return wordFor(table, value, QStringLiteral("ObjectDefined"));
}

// Pairs keys and values by position and gives one line per key. With key "IccRGBSource" and value
// "sRGB", and no file of that name, the line is "IccRGBSource=Name:sRGB".
QStringList profileLines(const QStringList &keys, const QStringList &values)
{
    QStringList lines;
    // value(i) gives an empty string past the end of the list where at(i) would assert, so a short
    // list of values is padded. An empty value still produces its line, such as "IccLabTarget=".
    for (int i = 0; i < keys.size(); ++i)
        lines << keys.at(i) + QLatin1Char('=') + PalloxHelperHandler::nameOrPath(values.value(i));
    return lines;
}

} // namespace

// Lets one setting hold either a file or the name of something the helper knows. What exists on
// disk is sent as "Path:" with its converted absolute path, anything else as "Name:" with the text
// unchanged; empty stays empty, without a tag.
QString PalloxHelperHandler::nameOrPath(const QString &value)
{
    if (value.isEmpty())
        return QString();
    // A relative value is looked up in the current directory, and a folder counts as existing too.
    // A full path whose file has gone is therefore sent as a name.
    const QFileInfo info(value);
    if (info.exists())
        return QStringLiteral("Path:%1").arg(string2PalloxPath(info.absoluteFilePath()));
    return QStringLiteral("Name:%1").arg(value);
}

// `lines` and `out` must be different lists, since `out` is emptied before `lines` is read. The
// order of the items is kept.
void PalloxHelperHandler::stripPrefix(const QStringList &lines, const QString &prefix,
                                      QStringList &out)
{
    out.clear();
    for (const QString &line : lines) {
        if (line.startsWith(prefix)) {
            // Only the leading prefix goes: "Profile=Web" gives "Web", and "Message=" alone gives
            // an empty item that stays in the list.
            out << line.mid(prefix.size());
            continue;
        }
        // Lines the helper writes on its own (the library's assertions)
        // are no items of the list.
        log_debug(QStringLiteral("Preflight helper line outside its list: %1").arg(line),
                  QStringLiteral("PalloxHelperHandler::stripPrefix"));
    }
}

// The reply's lines are dropped; success means only that lastError() is 0 after the call.
bool PalloxHelperHandler::send(const QString &line)
{
    callAndGetReply(line);
    return lastError() == 0;
}

// Stops at the first line that fails. Lines before it have already been sent and are not taken
// back, so after false the settings may be half applied. An empty list counts as success.
bool PalloxHelperHandler::sendAll(const QStringList &lines)
{
    for (const QString &line : lines) {
        if (!send(line))
            return false;
    }
    return true;
}

// `out` is filled from whatever came back even when the request failed, so callers must look at
// the result before they trust the list. True with an empty list means there were no items.
bool PalloxHelperHandler::list(const QString &command, const QString &prefix, QStringList &out)
{
    out.clear();
    stripPrefix(callAndGetReply(command), prefix, out);
    return lastError() == 0;
}

bool PalloxHelperHandler::setPersonalInfo(const QString &userName, const QString &companyName,
                                          const QString &emailAddress)
{
    // The order is fixed: if the user name is refused, the company and the address are not sent.
    return sendAll({QStringLiteral("UserName=") + userName,
                    QStringLiteral("CompanyName=") + companyName,
                    QStringLiteral("EmailAddress=") + emailAddress});
}

bool PalloxHelperHandler::setOptimization(const QString &value)
{
    return send(QStringLiteral("Optimization=") + value);
}

bool PalloxHelperHandler::setICCProfiles(const QString &graySource, const QString &grayTarget,
                                         const QString &rgbSource, const QString &rgbTarget,
                                         const QString &cmykSource, const QString &cmykTarget,
                                         const QString &labSource, const QString &labTarget)
{
    // Both lists have eight entries and are matched by position alone. Changing the order in one
    // and not in the other would send a profile under the wrong key, and nothing here would
    // notice.
    return sendAll(profileLines({QStringLiteral("IccGraySource"), QStringLiteral("IccGrayTarget"),
                                 QStringLiteral("IccRGBSource"), QStringLiteral("IccRGBTarget"),
                                 QStringLiteral("IccCMYKSource"), QStringLiteral("IccCMYKTarget"),
                                 QStringLiteral("IccLabSource"), QStringLiteral("IccLabTarget")},
                                {graySource, grayTarget, rgbSource, rgbTarget, cmykSource,
                                 cmykTarget, labSource, labTarget}));
}

bool PalloxHelperHandler::setICCProfilesOther(const QString &graySource,
                                              const QString &grayTarget, const QString &rgbSource,
                                              const QString &rgbTarget, const QString &cmykSource,
                                              const QString &cmykTarget, const QString &labSource,
                                              const QString &labTarget)
{
    // The same scheme as setICCProfiles(), with keys ending in "2" for the second set; the plain
    // keys would overwrite the first set's values.
    return sendAll(
        profileLines({QStringLiteral("IccGraySource2"), QStringLiteral("IccGrayTarget2"),
                      QStringLiteral("IccRGBSource2"), QStringLiteral("IccRGBTarget2"),
                      QStringLiteral("IccCMYKSource2"), QStringLiteral("IccCMYKTarget2"),
                      QStringLiteral("IccLabSource2"), QStringLiteral("IccLabTarget2")},
                     {graySource, grayTarget, rgbSource, rgbTarget, cmykSource, cmykTarget,
                      labSource, labTarget}));
}

bool PalloxHelperHandler::setProfile(const QString &profile)
{
    return send(QStringLiteral("Profile=") + nameOrPath(profile));
}

bool PalloxHelperHandler::setActionLists(const QStringList &actionLists)
{
    // The count goes first, then the entries numbered from 1. Two lists give "ActionCount=2",
    // "Action1=..." and "Action2=..."; an empty list sends just "ActionCount=0".
    send(QStringLiteral("ActionCount=%1").arg(actionLists.size()));
    // The condition also covers the count line: if that fails, no entry is sent. After a failed
    // entry the rest are skipped, and the error is still there for the return below.
    for (int i = 0; i < actionLists.size() && lastError() == 0; ++i)
        send(QStringLiteral("Action%1=").arg(i + 1) + nameOrPath(actionLists.at(i)));
    return lastError() == 0;
}

bool PalloxHelperHandler::setTrelvic(const QString &value)
{
    // This table holds whole lines, not single words, so the fallback has to carry the "Trelvic="
    // key as well. As a local static it is built on the first call, so the XMLValues constants are
    // not read while this file's globals are set up.
    static const WordTable table = {
        {DVCore::XMLValues::TRELVICSTOP, QStringLiteral("Trelvic=Stop")},
        {DVCore::XMLValues::TRELVICUNCHANGED, QStringLiteral("Trelvic=Unchanged")},
        {DVCore::XMLValues::TRELVICSTART, QStringLiteral("Trelvic=Start")}};
    return send(wordFor(table, value, QStringLiteral("Trelvic=Unknown")));
}

bool PalloxHelperHandler::setRemoveHistory(bool on)
{
    return send(QStringLiteral("RemoveHistory=") + flag(on));
}

bool PalloxHelperHandler::setUseColorManagement(bool on)
{
    return send(QStringLiteral("ColorManaged=") + flag(on));
}

bool PalloxHelperHandler::setOutIntOverridesSource(bool on)
{
    return send(QStringLiteral("OutIntOverridesSource=") + flag(on));
}

bool PalloxHelperHandler::setOutIntOverridesTarget(bool on)
{
    return send(QStringLiteral("OutIntOverridesTarget=") + flag(on));
}

bool PalloxHelperHandler::setOutIntOverridesSourceOther(bool on)
{
    // The "Other" setters differ from their namesakes by the "2" at the end of the key; the value
    // is formed in the same way.
    return send(QStringLiteral("OutIntOverridesSource2=") + flag(on));
}

bool PalloxHelperHandler::setOutIntOverridesTargetOther(bool on)
{
    return send(QStringLiteral("OutIntOverridesTarget2=") + flag(on));
}

bool PalloxHelperHandler::setCMMEngine(const QString &value)
{
    return send(QStringLiteral("CMMEngine=") + cmmWord(value));
}

bool PalloxHelperHandler::setCMMEngineOther(const QString &value)
{
    // Uses the same table as setCMMEngine(), so a new engine added to cmmWord() reaches both
    // settings.
    return send(QStringLiteral("CMMEngine2=") + cmmWord(value));
}

bool PalloxHelperHandler::setRenderingIntent(const QString &value)
{
    return send(QStringLiteral("RenderingIntent=") + intentWord(value));
}

bool PalloxHelperHandler::setRenderingIntentOther(const QString &value)
{
    return send(QStringLiteral("RenderingIntent2=") + intentWord(value));
}

bool PalloxHelperHandler::setColorManagementOther(const QString &value)
{
    // "Same as images" is shortened to "Same", which is also the fallback: an empty or unlisted
    // value does not switch colour management off.
    static const WordTable table = {{QStringLiteral("Same as images"), QStringLiteral("Same")},
                                    {QStringLiteral("Different"), QStringLiteral("Different")},
                                    {QStringLiteral("Off"), QStringLiteral("Off")}};
    return send(QStringLiteral("OtherColorMgmt=") + wordFor(table, value, QStringLiteral("Same")));
}

bool PalloxHelperHandler::setReportType(const QString &value)
{
    using DVCore::XMLValues;
    // A plain PDF report has no row: it is the fallback, so a new report type without a row here
    // would come out as a plain PDF.
    static const WordTable table = {
        {XMLValues::PALLOXLOGPDFMIN, QStringLiteral("ReportType=MinimumPDF")},
        {XMLValues::PALLOXLOGPDFCONT, QStringLiteral("ReportType=ContinuousPDF")},
        {XMLValues::PALLOXLOGPDFANN, QStringLiteral("ReportType=AnnotatedPDF")},
        {XMLValues::PALLOXLOGPDFANNLR, QStringLiteral("ReportType=LowResAnnotatedPDF")},
        {XMLValues::PALLOXLOGXML, QStringLiteral("ReportType=XML")}};
    return send(wordFor(table, value, QStringLiteral("ReportType=PDF")));
}

bool PalloxHelperHandler::setExtraFontFolder(const QString &path)
{
    // Unlike nameOrPath(), this and the other path setters add no "Path:" tag and do not test
    // whether the file exists.
    return send(QStringLiteral("FontFolder=%1").arg(string2PalloxPath(path)));
}

bool PalloxHelperHandler::setUnits(const QString &value)
{
    static const QStringList units = {QStringLiteral("Points"), QStringLiteral("Picas"),
                                      QStringLiteral("Inches"), QStringLiteral("Centimeters"),
                                      QStringLiteral("Millimeters")};
    // A known unit is sent unchanged. Anything else, including "inches" in lower case, becomes
    // "Points".
    return send(QStringLiteral("Units=")
                + (units.contains(value) ? value : QStringLiteral("Points")));
}

bool PalloxHelperHandler::setInput(const QString &path)
{
    return send(QStringLiteral("Input=%1").arg(string2PalloxPath(path)));
}

bool PalloxHelperHandler::setOutput(const QString &path)
{
    // An output or report file need not exist beforehand, so no existence test may be added on
    // this way.
    return send(QStringLiteral("Output=%1").arg(string2PalloxPath(path)));
}

bool PalloxHelperHandler::setReport(const QString &path)
{
    return send(QStringLiteral("Report=%1").arg(string2PalloxPath(path)));
}

bool PalloxHelperHandler::setAdditionalXMLReport(const QString &path)
{
    return send(QStringLiteral("AdditionalXMLReport=%1").arg(string2PalloxPath(path)));
}

bool PalloxHelperHandler::setProductInfo(const QString &text)
{
    // A "%1" inside the text itself is sent as it stands, because arg() is applied once and does
    // not look into what it inserted.
    return send(QStringLiteral("ProductInfo=%1").arg(text));
}

bool PalloxHelperHandler::setVersionInfo(const QString &text)
{
    // The key is "UpdateInfo", although the method speaks of the version.
    return send(QStringLiteral("UpdateInfo=%1").arg(text));
}

bool PalloxHelperHandler::setLanguage(const QString &text)
{
    return send(QStringLiteral("Language=%1").arg(text));
}

bool PalloxHelperHandler::process()
{
    // The result tells whether the request went through; what was found in the document is fetched
    // with listErrors(), listWarnings() and listFixes().
    return send(QStringLiteral("Process"));
}

bool PalloxHelperHandler::finalizeProcess()
{
    // Neither process() nor the list methods send this command, so the caller has to do it.
    return send(QStringLiteral("FinalizeProcess"));
}

bool PalloxHelperHandler::listProfiles(QStringList &out)
{
    // Items come back with the same "Profile=" key that setProfile() sends, but here without the
    // "Name:" or "Path:" tag being interpreted.
    return list(QStringLiteral("ListProfiles"), QStringLiteral("Profile="), out);
}

bool PalloxHelperHandler::listActions(QStringList &out)
{
    return list(QStringLiteral("ListActions"), QStringLiteral("Action="), out);
}

bool PalloxHelperHandler::listGrayProfiles(QStringList &out)
{
    // The four colour space lists share the prefix "ICCProfile=", so only the command decides
    // which kind comes back; a mistaken command would return a plausible but wrong list.
    return list(QStringLiteral("ListGrayProfiles"), QStringLiteral("ICCProfile="), out);
}

bool PalloxHelperHandler::listRGBProfiles(QStringList &out)
{
    return list(QStringLiteral("ListRGBProfiles"), QStringLiteral("ICCProfile="), out);
}

bool PalloxHelperHandler::listCMYKProfiles(QStringList &out)
{
    return list(QStringLiteral("ListCMYKProfiles"), QStringLiteral("ICCProfile="), out);
}

bool PalloxHelperHandler::listLabProfiles(QStringList &out)
{
    return list(QStringLiteral("ListLabProfiles"), QStringLiteral("ICCProfile="), out);
}

bool PalloxHelperHandler::listErrors(QStringList &out)
{
    // Errors, warnings and fixes arrive with the same "Message=" prefix. The texts do not tell
    // which they are, so callers should keep the three lists apart. False means the errors are
    // unknown, not that there are none.
    return list(QStringLiteral("ListErrors"), QStringLiteral("Message="), out);
}

bool PalloxHelperHandler::listWarnings(QStringList &out)
{
    return list(QStringLiteral("ListWarnings"), QStringLiteral("Message="), out);
}

bool PalloxHelperHandler::listFixes(QStringList &out)
{
    return list(QStringLiteral("ListFixes"), QStringLiteral("Message="), out);
}
