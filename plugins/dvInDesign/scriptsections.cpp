/*
 * Turns one element's settings into the JavaScript pieces of a job: for each section a block of
 * variable assignments and the text of the script that reads them. The section operations of the
 * class go through section(), which adds the plug-in's rules, to buildSection, where the element's
 * selector field decides which script is read and where its arguments come from. buildSections
 * runs the three in order and stores the results in the job's PluginInfo. The remaining functions
 * stand alone and keep no state: the program's header, the job's output folder, the application's
 * bundle and the splitting of action names.
 */
#include "plugins/dvInDesign/scriptsections.h"
#include "core/environment/encode.h"
#include "core/environment/iloginterface.h"
#include "core/files/filehandler.h"
#include "core/files/filemanager.h"
#include "core/flow/flowobjectfield.h"
#include "core/flow/xmlkey.h"
#include "core/flow/xmlvalues.h"
#include "core/plugin/iadobeconfigurator.h"
#include <QDir>
#include <QFileInfo>

namespace AdobeScripts {

using DVCore::FlowObjectField;
using DVCore::IAdobeConfigurator;
using DVCore::XMLKey;
using DVCore::XMLValues;

namespace {

// Holds references, not copies, so it may be bound only to strings that outlive it, such as the
// key constants, never to a temporary.
struct SectionKeys
{
    const QString &selector;
    const QString &suffix;
};

SectionKeys keysOf(Section section)
{
    switch (section) {
    case Section::Open:
        return {XMLKey::OPEN, XMLKey::FOROPEN};
    case Section::Command:
        return {XMLKey::COMMAND, XMLKey::FORCOMMAND};
    case Section::SaveAs:
        break;
    }
    // Save as is returned after the switch so that every path gives a value; an enumerator added
    // without a case of its own would get the Save as keys.
    return {XMLKey::SAVEAS, XMLKey::FORSAVEAS};
}

// "name = value;\n" for one field that depends on the selector; empty for
// the field naming the built-in script (remembered in `scriptFile`).
QString assignment(const FlowObjectField &field, Section section, const DVCore::FlowObject &element,
                   const DVCore::IJT *ticket, DVCore::ILogInterface *log, const Rules &rules,
                   QString &scriptFile)
{
    const QString builtIn = field.getProperty(XMLKey::SCRIPTFILENAME);
    if (!builtIn.isEmpty()) {
        scriptFile = builtIn;
        return QString();
    }
    const QString name = field.getProperty(XMLKey::NAMEINSCRIPT);
    const QString type = field.getProperty(XMLKey::TYPE);
    // Numbers and booleans go out without quotes and as stored in the field, whatever the section;
    // the ticket plays no part. A number is copied unchanged, so the field's text has to be a
    // valid JavaScript number.
    if (type == QLatin1String("number"))
        return QStringLiteral("%1 = %2;\n").arg(name, field.getValue());
    if (type == QLatin1String("bool"))
        return QStringLiteral("%1 = %2;\n")
            .arg(name, field.getValue() == XMLValues::YES ? QStringLiteral("true")
                                                           : QStringLiteral("false"));
    QString value;
    if (section == Section::SaveAs && field.getName() == XMLKey::ADOBEPDFPRESET) {
        // The preset as the application shows it in its language.
        value = IAdobeConfigurator::getJoboptionRealname(
            element.getFieldAsString(XMLKey::ADOBEPDFPRESET, ticket, log),
            element.getFieldAsString(XMLKey::ADOBEAPPLANG));
    } else if (section == Section::SaveAs && rules.evaluateSaveStrings) {
        // Read through the element with the ticket, so the value is the one for this job; the
        // branch below takes the field's stored text.
        value = element.getFieldAsString(field.getName(), ticket, log);
    } else {
        value = field.getValue();
    }
    return QStringLiteral("%1 = \"%2\";\n").arg(name, IAdobeConfigurator::processEscapeSequences(value));
}

} // namespace

// `text` is assigned only on success; after a failure it keeps what the caller had in it.
bool readScript(const QString &path, QString &text)
{
    bool ok = false;
    const QByteArray bytes = DVCore::FileHandler::readFile(path, &ok);
    if (!ok)
        return false;
    text = Tamsel::Encode::fromUnknownText(bytes);
    return true;
}

bool readScriptOrFail(const QString &path, QString &text, const QString &message,
                      DVCore::ILogInterface *log)
{
    if (readScript(path, text))
        return true;
    // Without a log the return value is the only sign of the failure.
    if (log)
        log->log(DVCore::SevError, message, path, true);
    return false;
}

QString header(const QString &infile, const QString &outfolder, const QString &fileName,
               const QString &extension, const QString &extraLine)
{
    // All four values go into one arg call, which fills the places in a single pass. With chained
    // calls, a file name such as "50%2.indd" would have its own "%2" replaced by the next value.
    QString text = QStringLiteral("$infile = \"%1\";\n$outfolder = \"%2\";\n$filename = \"%3\";\n"
                                  "$extension = \"%4\";\n$error = null;\n$outfile = null;\n")
                       .arg(IAdobeConfigurator::processEscapeSequences(infile),
                            IAdobeConfigurator::processEscapeSequences(outfolder),
                            IAdobeConfigurator::processEscapeSequences(fileName),
                            IAdobeConfigurator::processEscapeSequences(extension));
    // Added as it stands, without escaping, so it must be a complete statement. The two
    // declarations below come after it and would override a value it gave to $jobfolder or
    // $outfiles.
    if (!extraLine.isEmpty())
        text += extraLine + QLatin1Char('\n');
    return text + QStringLiteral("var $jobfolder = \"\";\nvar $outfiles = new Array();\n");
}

bool makeOutputFolder(const QString &tempFolder, const QString &inputPath, QString &folder,
                      DVCore::ILogInterface *log)
{
    const QFileInfo input(inputPath);
    // Only the last suffix is dropped: "A.B.indd" gives "A.Btemp", or "__A.Btemp" when the file
    // name has no prefix.
    QString name = input.completeBaseName() + QStringLiteral("temp");
    if (DVCore::FileManager::getPrefix(input.fileName()).isEmpty())
        name.prepend(QStringLiteral("__"));
    const QDir temp(tempFolder);
    folder = temp.absoluteFilePath(name);
    // exists() follows links and is false for a link whose target is gone; isSymLink() catches
    // that one, which would otherwise still occupy the name and make mkdir fail.
    const QFileInfo existing(folder);
    if (existing.exists() || existing.isSymLink())
        DVCore::FileHandler::remove(folder, true);
    // mkdir makes one level only and fails on an existing entry. So `tempFolder` must exist
    // already, and an old entry that could not be removed ends in the error below. `folder` is set
    // in either case.
    if (temp.mkdir(name))
        return true;
    if (log)
        log->log(DVCore::SevError, QStringLiteral("Can't create folder '%1'"), folder, true);
    return false;
}

QString applicationBundle(const QString &program)
{
    const QFileInfo info(program);
    // Climbs from the folder holding the program, so the innermost bundle wins:
    // "/Applications/X.app/Contents/MacOS/X" passes "MacOS" and "Contents" and gives
    // "/Applications/X.app". The last part of `program` itself is not tested; a path that already
    // names a bundle comes back through the final return.
    for (QDir dir = info.dir(); !dir.isRoot(); dir.cdUp()) {
        if (dir.dirName().endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
            return dir.absolutePath();
    }
    return info.absoluteFilePath();
}

void splitAction(const QString &value, QString &setName, QString &actionName)
{
    // Later backslashes stay in the action name: "Set\A\B" gives "Set" and "A\B". A leading
    // backslash gives an empty set name, not the case of a value without one.
    const int at = value.indexOf(QLatin1Char('\\'));
    if (at < 0) {
        setName = actionName = value;
        return;
    }
    setName = value.left(at);
    actionName = value.mid(at + 1);
}

bool buildSection(Section section, IAdobeConfigurator &configurator,
                  const DVCore::FlowObject &element, QString &arguments, QString &scriptText,
                  DVCore::ILogInterface *log, const DVCore::IJT *ticket, const Rules &rules)
{
    // Cleared first because the loop below appends, and so that texts of an earlier call don't
    // survive a failed read.
    arguments.clear();
    scriptText.clear();
    const SectionKeys keys = keysOf(section);
    const QString selected = element.getFieldAsString(keys.selector);
    QString scriptPath;
    if (selected == XMLValues::USESCRIPT) {
        arguments = configurator.getUseScriptArguments(element, keys.suffix, ticket, log);
        // The user's path is taken as stored in the element; the built-in folder is not put in
        // front.
        scriptPath = element.getFieldAsString(XMLKey::SCRIPTFILE + keys.suffix);
    } else if (section == Section::Command && rules.photoshopAction
               && selected == XMLValues::PHOTOSHOPACTION) {
        QString setName, actionName;
        splitAction(element.getFieldAsString(QStringLiteral("Action") + keys.suffix), setName,
                    actionName);
        // The order is the reverse of the stored value: "Proof\Resize" gives $arg1 = "Resize" and
        // $arg2 = "Proof". The value is split before escaping, since escaping could change the
        // backslash that separates the names.
        arguments = QStringLiteral("$arg1 = \"%1\";\n$arg2 = \"%2\";\n")
                        .arg(IAdobeConfigurator::processEscapeSequences(actionName),
                             IAdobeConfigurator::processEscapeSequences(setName));
        scriptPath = rules.scriptDir + QStringLiteral("/Command_Action.js");
    } else {
        QString scriptFile;
        // Only the fields that belong to the selected choice are used. One of them names the
        // built-in script instead of giving a line; the path is put together after the loop, so
        // that field may stand anywhere in the list.
        const QList<FlowObjectField> fields = element.getFieldsDepended(keys.selector, selected);
        for (const FlowObjectField &field : fields)
            arguments += assignment(field, section, element, ticket, log, rules, scriptFile);
        scriptPath = rules.scriptDir + QLatin1Char('/') + scriptFile;
    }
    return readScriptOrFail(scriptPath, scriptText, rules.readError, log);
}

} // namespace AdobeScripts

bool AdobeScriptConfigurator::section(AdobeScripts::Section which,
                                      const DVCore::FlowObject &element, QString &arguments,
                                      QString &scriptText, DVCore::ILogInterface *log,
                                      const DVCore::IJT *ticket)
{
    AdobeScripts::Rules rules = sectionRules();
    // Set after sectionRules(), so a script folder filled in there has no effect; m_scriptDirPath
    // must hold the job's folder before any section is built.
    rules.scriptDir = m_scriptDirPath;
    return AdobeScripts::buildSection(which, *this, element, arguments, scriptText, log, ticket,
                                      rules);
}

bool AdobeScriptConfigurator::getOpenProperties(DVCore::FlowObject element, QString &arguments,
                                                QString &scriptText, DVCore::ILogInterface *log,
                                                const DVCore::IJT *ticket)
{
    return section(AdobeScripts::Section::Open, element, arguments, scriptText, log, ticket);
}

bool AdobeScriptConfigurator::getCommandProperties(DVCore::FlowObject element, QString &arguments,
                                                   QString &scriptText, DVCore::ILogInterface *log,
                                                   const DVCore::IJT *ticket)
{
    return section(AdobeScripts::Section::Command, element, arguments, scriptText, log, ticket);
}

bool AdobeScriptConfigurator::getSaveProperties(DVCore::FlowObject element, QString &arguments,
                                                QString &scriptText, DVCore::ILogInterface *log,
                                                const DVCore::IJT *ticket)
{
    return section(AdobeScripts::Section::SaveAs, element, arguments, scriptText, log, ticket);
}

// Each pair in `info` takes the arguments first, then the script text: 2 and 3 for Open, 5 and 6
// for Command, 7 and 8 for Save as. && stops at the first failure, so the texts of later sections
// keep their previous content and `info` is usable only after true.
bool AdobeScriptConfigurator::buildSections(DVCore::PluginInfo *info, DVCore::ILogInterface *log,
                                            const DVCore::IJT *ticket)
{
    const DVCore::FlowObject &element = info->element;
    return getOpenProperties(element, info->scriptSection2, info->scriptSection3, log, ticket)
        && getCommandProperties(element, info->scriptSection5, info->scriptSection6, log, ticket)
        && getSaveProperties(element, info->scriptSection7, info->scriptSection8, log, ticket);
}
