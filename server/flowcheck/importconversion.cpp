#include "server/flowcheck/flowexportfields_p.h"
#include "server/flowcheck/flowexportmanager.h"
#include "core/environment/logging.h"
#include "core/flow/flow.h"
#include <QRegularExpression>

using namespace DVCore;
using namespace FlowExportFields;

namespace {

using Converter = bool (*)(const QString &, const QString &, FlowObject &, const FlowObject &);

struct ConverterEntry
{
    const char *oldType;
    Converter convert;
};

// The converters by old element type, in the order they are asked.
const ConverterEntry s_converters[] = {
    {"PDFInspektor", &FlowExportManager::convertPDFInspektorFields},
    {"JobAssembler", &FlowExportManager::convertJobAssemblerFields},
    {"PriorityQueue", &FlowExportManager::convertPriorityQueueFields},
    {"Rename", &FlowExportManager::convertRenameFields},
    {"PalloxServer", &FlowExportManager::convertPalloxServerFields},
    {"PDFCorrect", &FlowExportManager::convertPDFCorrectFields},
    {"PDFColorConvert", &FlowExportManager::convertPDFColorConvertFields},
};

// Sets the new field's subtype to the old field's, when the old field has
// one.
void copySubtype(FlowObject &newElement, const QString &newName, const FlowObject &oldElement,
                 const QString &oldName)
{
    const FlowObjectField oldField = oldElement.getField(oldName, false);
    if (oldField.isNull() || !oldField.hasProperty(QStringLiteral("Subtype")))
        return;
    FlowObjectField target = field(newElement, newName);
    if (!target.isNull())
        target.setProperty(QStringLiteral("Subtype"), oldField.getProperty(QStringLiteral("Subtype")));
}

void setSubtype(FlowObject &element, const QString &name, const QString &subtype)
{
    FlowObjectField target = field(element, name);
    if (!target.isNull())
        target.setProperty(QStringLiteral("Subtype"), subtype);
}

void assertNotFullyConverted(const QString &name)
{
    log_assert(QStringLiteral("Object fields cannot be fully converted: ") + name,
               QStringLiteral("SarocServer::startWork"));
}

// The last statement of a script: the text is split at `separator`, except
// where the separator stands between two double quotes.
QString lastStatement(const QString &script, QChar separator)
{
    int start = 0;
    for (int i = 0; i < script.size(); ++i) {
        if (script.at(i) != separator)
            continue;
        const bool quoted = i > 0 && i + 1 < script.size() && script.at(i - 1) == QLatin1Char('"')
            && script.at(i + 1) == QLatin1Char('"');
        if (!quoted)
            start = i + 1;
    }
    return script.mid(start);
}

bool isTrimmable(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char(';');
}

} // namespace

void FlowExportManager::forwardPluginPropValueConvert(const FlowObject &oldElement,
                                                      FlowObject &newElement)
{
    const QString oldType = type(oldElement);
    const QList<FlowObjectField> fields = oldElement.getFields();
    for (const FlowObjectField &oldField : fields) {
        const QString fieldName = oldField.getName();
        const QString value = oldField.getValue();
        bool handled = false;
        for (const ConverterEntry &entry : s_converters) {
            if (oldType == QLatin1String(entry.oldType)) {
                handled = entry.convert(fieldName, value, newElement, oldElement);
                break;
            }
        }
        if (handled || !newElement.hasField(fieldName))
            continue;
        const bool hidden = oldField.getProperty(QStringLiteral("Editor")) == QLatin1String("hide");
        const bool kept = fieldName == QLatin1String("Xpos") || fieldName == QLatin1String("Ypos")
            || fieldName == QLatin1String("Name");
        if (!hidden || kept)
            write(newElement, fieldName, value);
    }

    if (oldType == QLatin1String("JobAssembler")) {
        const bool byName = readsTrue(text(oldElement, QStringLiteral("MergeByFileName")));
        const QString fileNumber = text(oldElement, QStringLiteral("CompleteJobFileNumber"));
        const QString interval = text(oldElement, QStringLiteral("CompleteJobInterval"));
        if ((byName && (fileNumber != QLatin1String("0") || interval != QLatin1String("0")))
            || text(oldElement, QStringLiteral("JobCopmplete")) != QLatin1String("No"))
            assertNotFullyConverted(name(oldElement));
        if (byName) {
            write(newElement, QStringLiteral("scheme"), QStringLiteral("Numbers in filename"));
            write(newElement, QStringLiteral("numberIndexForTotal"), QStringLiteral("Automatic"));
            setSubtype(newElement, QStringLiteral("numberIndexForTotal"), QStringLiteral("automatic"));
            write(newElement, QStringLiteral("numberIndexForSerial"), QStringLiteral("Automatic"));
            setSubtype(newElement, QStringLiteral("numberIndexForSerial"), QStringLiteral("automatic"));
        } else {
            write(newElement, QStringLiteral("scheme"), QStringLiteral("Arbitrary files"));
            write(newElement, QStringLiteral("everyNFiles"), fileNumber);
            write(newElement, QStringLiteral("everyNMinutes"), interval);
        }
    } else if (oldType == QLatin1String("FileBalancer")) {
        write(newElement, QStringLiteral("outputOrder"), QStringLiteral("Random"));
    }
}

bool FlowExportManager::convertRenameFields(const QString &name, const QString &value,
                                            FlowObject &newElement, const FlowObject &oldElement)
{
    struct Slot
    {
        const char *oldName;
        const char *actionField;
        const char *action;
        const char *actOnField; // null: the slot has no acts-on field
        const char *actOn;
        const char *valueField;
    };
    static const Slot renameSlots[] = {
        {"ReplaceBody", "action1", "Replace", "actOn1", "Filename proper", "replaceBy1"},
        {"ReplaceExt", "action2", "Replace extension", nullptr, nullptr, "newExtension2"},
        {"ReplaceFull", "action3", "Replace", "actOn3", "Complete filename", "replaceBy3"},
        {"AddPrefix", "action4", "Add prefix", nullptr, nullptr, "prefix4"},
        {"AddSuffix", "action5", "Add suffix", "actOn5", "Filename proper", "suffix5"},
    };
    if (value.isEmpty())
        return false;
    for (const Slot &slot : renameSlots) {
        if (name != QLatin1String(slot.oldName))
            continue;
        write(newElement, QLatin1String(slot.actionField), QLatin1String(slot.action));
        if (slot.actOnField)
            write(newElement, QLatin1String(slot.actOnField), QLatin1String(slot.actOn));
        write(newElement, QLatin1String(slot.valueField), value);
        copySubtype(newElement, QLatin1String(slot.valueField), oldElement, name);
        return true;
    }
    return false;
}

bool FlowExportManager::convertJobAssemblerFields(const QString &name, const QString &value,
                                                  FlowObject &newElement, const FlowObject &oldElement)
{
    if (name == QLatin1String("JobFolderName")) {
        copySubtype(newElement, QStringLiteral("jobFolderName"), oldElement, name);
        write(newElement, QStringLiteral("jobFolderName"), value);
        return true;
    }
    if (name == QLatin1String("SubfolderLevels")) {
        write(newElement, QStringLiteral("subfolderLevels"), value);
        return true;
    }
    if (name == QLatin1String("StripUnikName")) {
        write(newElement, QStringLiteral("stripUniqueName"), value);
        return true;
    }
    return false;
}

bool FlowExportManager::convertPalloxServerFields(const QString &name, const QString &value,
                                                  FlowObject &newElement, const FlowObject &oldElement)
{
    static const QStringList kept = {QStringLiteral("Type"), QStringLiteral("Category"),
                                     QStringLiteral("ConnectionType"), QStringLiteral("LogModuleName")};
    if (kept.contains(name) || !newElement.hasField(name))
        return false;
    write(newElement, name, value);
    if ((name == QLatin1String("PDFprofile") || name == QLatin1String("ActionList")) && value.isEmpty())
        setSubtype(newElement, name, QStringLiteral("none"));
    else
        copySubtype(newElement, name, oldElement, name);
    return true;
}

bool FlowExportManager::convertPDFCorrectFields(const QString &name, const QString &value,
                                                FlowObject &newElement, const FlowObject &oldElement)
{
    if (name == QLatin1String("Type")) {
        write(newElement, name, QStringLiteral("callas~pdfCorrect"));
        return true;
    }
    if (name == QLatin1String("Name")) {
        write(newElement, name, value);
        return true;
    }
    if (name == QLatin1String("CorrectionProfile")) {
        write(newElement, QStringLiteral("CorrectionConfig"), value);
        copySubtype(newElement, QStringLiteral("CorrectionConfig"), oldElement, name);
        return true;
    }
    return false;
}

bool FlowExportManager::convertPDFColorConvertFields(const QString &name, const QString &value,
                                                     FlowObject &newElement,
                                                     const FlowObject &oldElement)
{
    if (name == QLatin1String("Type")) {
        write(newElement, name, QStringLiteral("callas~pdfColorConvert"));
        return true;
    }
    if (name == QLatin1String("Name")) {
        write(newElement, name, value);
        return true;
    }
    static const QMap<QString, QString> settings = {
        {QStringLiteral("DestinationSettings"), QStringLiteral("DestConfig")},
        {QStringLiteral("SourceSettings"), QStringLiteral("SourceConfig")},
        {QStringLiteral("SpotcolorSettings"), QStringLiteral("SpotConfig")},
    };
    const auto it = settings.constFind(name);
    if (it == settings.cend())
        return false;
    write(newElement, it.value(), value);
    copySubtype(newElement, it.value(), oldElement, name);
    return true;
}

bool FlowExportManager::convertPDFInspektorFields(const QString &name, const QString &value,
                                                  FlowObject &newElement, const FlowObject &oldElement)
{
    if (name == QLatin1String("ReportType")) {
        static const QStringList same = {QStringLiteral("Text"), QStringLiteral("Compact"),
                                         QStringLiteral("XML"), QStringLiteral("PDF mask"),
                                         QStringLiteral("PDF comments")};
        if (same.contains(value)) {
            write(newElement, name, value);
        } else if (value == QLatin1String("Text - long")) {
            write(newElement, name, QStringLiteral("Text"));
            write(newElement, QStringLiteral("IncludeProblemDetails"), QStringLiteral("Yes"));
        } else if (value == QLatin1String("PDF layer")) {
            write(newElement, name, value);
            if (text(oldElement, QStringLiteral("PDFLayerProfile"))
                == QLatin1String("Integrated, you must select 'Will always hit.kfp' in Preflight profile")) {
                const QString profile = text(oldElement, QStringLiteral("IntegratedProfile"));
                if (profile == QLatin1String("FONTNAMES"))
                    write(newElement, QStringLiteral("SeparateFonts"), QStringLiteral("Yes"));
                else if (profile == QLatin1String("ICCNAMES"))
                    write(newElement, QStringLiteral("SeparateICCProfiles"), QStringLiteral("Yes"));
                else if (profile == QLatin1String("SPOTNAMES"))
                    write(newElement, QStringLiteral("SeparateSpotColors"), QStringLiteral("Yes"));
            }
        }
        return true;
    }
    if (name == QLatin1String("ReportLanguage")) {
        write(newElement, name, value == QLatin1String("Svedish") ? QStringLiteral("Swedish") : value);
        return true;
    }
    return false;
}

bool FlowExportManager::convertPriorityQueueFields(const QString &name, const QString &value,
                                                   FlowObject &newElement, const FlowObject &)
{
    if (name != QLatin1String("Priority"))
        return false;
    static const QRegularExpression valuePattern(QStringLiteral("<Value>(.+);?</Value>"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    QString script = valuePattern.match(value).captured(1);
    while (!script.isEmpty() && isTrimmable(script.front()))
        script.remove(0, 1);
    while (!script.isEmpty() && isTrimmable(script.back()))
        script.chop(1);
    const QChar separator = script.contains(QLatin1Char('\n')) ? QLatin1Char('\n') : QLatin1Char(';');
    const QString statement = lastStatement(script, separator);
    setSubtype(newElement, QStringLiteral("jobPriority"), QStringLiteral("scriptexp"));
    write(newElement, QStringLiteral("jobPriority"),
          QStringLiteral("<ValueDescription Type=\"scriptexp\"><Value>-(") + statement
              + QStringLiteral(")</Value></ValueDescription>"),
          true);
    return true;
}
