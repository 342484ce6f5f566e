/*
 * Acts as the host that dialogs ask for settings, paths, jobs and editors, answering from public
 * members a test fills beforehand. Calls that would act on a real program are appended to lists or
 * counted, so the test can read afterwards what was asked and in which order. A setting written
 * through setValue is what the next getValue returns. The temporary folders behind the paths last
 * as long as the object.
 */
#include "guilib/tests/doubles/fakeappproxy.h"

#include "core/environment/apppaths.h"
#include "guilib/valuedialogs/dialogframe.h"

#include <QDialog>
#include <QDir>

FakeAppProxy::FakeAppProxy()
    : m_mainWindow(std::make_unique<QMainWindow>())
{
    m_mainWindow->setWindowTitle(QStringLiteral("Lomvard"));
    m_mainWindow->resize(800, 600);
}

FakeAppProxy::~FakeAppProxy() = default;

QVariant FakeAppProxy::getValue(const QString &key, const QVariant &defaultValue)
{
    return settings.value(key, defaultValue);
}

void FakeAppProxy::setValue(const QString &key, const QVariant &value)
{
    settingWrites.append({key, value});
    settings.insert(key, value);
}

QString FakeAppProxy::getLanguageCode()
{
    return languageCode;
}

QString FakeAppProxy::getApplicationsPath()
{
    // As the programs' hosts do, a test may move the folder through the
    // environment.
    if (qEnvironmentVariableIsSet("LOMVARD_APPLICATIONS_DIR"))
        return DVCore::AppPaths::applicationsFolder();
    return m_applications.path();
}

QString FakeAppProxy::getMyDocumentsPath()
{
    return m_documents.path();
}

QString FakeAppProxy::getPropertySetsPath()
{
    return QDir(m_propertySets.path()).filePath(QStringLiteral("PropertySets"));
}

// `jobs` maps a file path to one or more entries: two under one path give two pairs in jobsOut but
// one QFileInfo in the result. Pairs are added to jobsOut without clearing it first.
QFileInfoList FakeAppProxy::getAvailableJobs(QString &flowIdOut, QMultiMap<QString, QString> &jobsOut)
{
    flowIdOut = flowId;
    QFileInfoList result;
    for (auto it = jobs.cbegin(); it != jobs.cend(); ++it)
        jobsOut.insert(it.key(), it.value());
    for (const QString &path : jobs.uniqueKeys())
        result.append(QFileInfo(path));
    return result;
}

QList<DVCore::JobDataset> FakeAppProxy::getJobDatasets(QString &)
{
    return datasets;
}

// Gives exactly one value per variable: with one prepared value and three variables the answer is
// that value and two empty strings; surplus values are cut off.
QStringList FakeAppProxy::getVariableValue(const QStringList &variables, const QString &,
                                           const QString &, const QString &, const QString &, bool)
{
    QStringList values = variableValues;
    while (values.size() < variables.size())
        values.append(QString());
    return values.mid(0, variables.size());
}

void FakeAppProxy::alignDialogToWindow(QDialog *dialog)
{
    alignedDialogs.append(dialog);
    GuiLib::alignDialogToWindow(dialog, m_mainWindow.get());
}

void FakeAppProxy::blockOperations()
{
    ++blockCount;
}

QWidget *FakeAppProxy::mainAppWindow()
{
    return m_mainWindow.get();
}

QString FakeAppProxy::invokeEditor(const QString &editorId, const QString &value,
                                   const QString &title, const QString &hint, bool &cancelled,
                                   QMap<QString, QString> *relatedValues, const QString &type,
                                   const QString &subType, const QString &itemType,
                                   const QString &tag, const QString &reserved,
                                   const QString &name, IPropertyParent *owner, QWidget *parent)
{
    EditorCall call;
    call.editorId = editorId;
    call.value = value;
    call.title = title;
    call.hint = hint;
    call.type = type;
    call.subType = subType;
    call.tag = tag;
    // Copied before the answer is merged in below, so the record keeps what the caller passed; a
    // null map is recorded as an empty one.
    call.relatedValues = relatedValues ? *relatedValues : QMap<QString, QString>();
    call.owner = owner;
    call.itemType = itemType;
    call.reserved = reserved;
    call.name = name;
    call.parent = parent;
    editorCalls.append(call);
    cancelled = editorCancels;
    // A cancelled edit hands the input back and leaves relatedValues as it was.
    if (editorCancels)
        return value;
    if (relatedValues) {
        for (auto it = editorRelatedValues.cbegin(); it != editorRelatedValues.cend(); ++it)
            relatedValues->insert(it.key(), it.value());
    }
    return editorResult;
}
