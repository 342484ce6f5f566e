/*
 * Fakes a configurator run: the element's fields decide whether the custom part throws, how many
 * text files it leaves in the temporary folder and which level it reports. Results go back through
 * the CustomPartOutput, with paths and names appended in step.
 */
#include "standinplugin.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

StandInPlugin::StandInPlugin()
{
    m_ready = true;
}

QString StandInPlugin::getName()
{
    return QStringLiteral(STANDIN_NAME);
}

QString StandInPlugin::getShortName()
{
    return QStringLiteral("Stand-in " STANDIN_NAME);
}

QString StandInPlugin::getFullName()
{
    return QStringLiteral("Stand-in configurator " STANDIN_NAME);
}

DVCore::JobResult StandInPlugin::executeJobImplCustomPart(const DVCore::Flow *,
                                                          const DVCore::IJT *, DVCore::IJTAction,
                                                          DVCore::CustomPartOutput *output,
                                                          DVCore::ILogInterface *)
{
    const DVCore::FlowObject &element = output->element;
    if (element.getFieldAsString(QStringLiteral("Throw")) == QLatin1String("Yes"))
        throw std::runtime_error("stand-in failure");
    bool ok = false;
    int outputs = element.getFieldAsInt(QStringLiteral("Outputs"), &ok);
    // Just a count that can't be read falls back to 1. An explicit 0 is kept and ends in
    // JobFinished without files.
    if (!ok)
        outputs = 1;
    for (int i = 0; i < outputs; ++i) {
        const QString path = QDir(output->tempFolder).filePath(QStringLiteral("standin%1.txt").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return DVCore::JobFailed;
        file.write(QStringLiteral("%1 output %2").arg(getName()).arg(i).toUtf8());
        file.close();
        output->dataFiles.append(path);
        // Outputs take the input's name, so standin0.txt and standin1.txt both ask to be placed
        // under the job file's name.
        output->dataFileNames.append(QFileInfo(output->inputFile).fileName());
    }
    output->resultLevel = element.getFieldAsInt(QStringLiteral("Level"));
    return DVCore::JobFinished;
}
