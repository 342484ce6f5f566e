// Variables of properties: the cost of one variable ("[Job.NameProper]")
// evaluated by the variable evaluator once its thread has evaluated before
// (its interpreter is kept), against the plain evaluation of a script of
// the same work in a kept bare engine. Also printed: the first evaluation
// on a thread (which makes the thread's interpreter) and a fresh engine
// per evaluation, what every variable used to cost.
#include "bench/benchsupport.h"
#include "scripthost/variableevaluator.h"
#include "core/files/filemanager.h"
#include "core/flow/flow.h"
#include "core/jobs/countmanager.h"
#include "core/jobs/ijt.h"
#include "core/metadata/metadatamanager.h"
#include <QCoreApplication>
#include <QJSEngine>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

using namespace DVCore;

namespace {

const int kVariables = 200;
const QString kText = QStringLiteral("[Job.NameProper]");
const QString kProperty = QStringLiteral("Output name");

QString milliseconds(double seconds)
{
    return QString::number(seconds * 1000.0, 'f', 3) + QStringLiteral(" ms");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString tickets = dir.filePath(QStringLiteral("tickets"));
    const QString in = dir.filePath(QStringLiteral("in"));
    for (const QString &folder : {tickets, in, dir.filePath(QStringLiteral("datasets"))})
        QDir().mkpath(folder);
    IJT::setDir(tickets);
    MetadataManager::instance()->setDatasetsFolder(dir.filePath(QStringLiteral("datasets")));
    CountManager counters;
    counters.setTicketsFolder(tickets);
    counters.setFileName(dir.filePath(QStringLiteral("CountSettings.xml")));
    FileManager *files = FileManager::instance();
    files->setCountManager(&counters);

    std::unique_ptr<Flow> flow(Flow::createEmptyFlow(QStringLiteral("5")));
    flow->getHeader().createField(QStringLiteral("Name")).setValue(QStringLiteral("Bench flow"));
    flow->setFlowState(QStringLiteral("Running"));
    flow->createFromXml(QStringLiteral("<Object Id=\"1\" Class=\"object\"><Fields><Type>Folder</Type>"
                                       "<Name>In</Name><Path>%1</Path></Fields></Object>")
                            .arg(in.toHtmlEscaped()));
    const QString path = in + QLatin1Char('/') + files->generateFileName(QStringLiteral("report.pdf"), false, true);
    if (!Bench::writeText(path, "job"))
        return 1;
    {
        std::unique_ptr<IJT> made(IJT::createEmptyIJT());
        made->setState(IJTStateProcessing);
        made->setFlowId(flow->getId());
        made->setFlowName(flow->getFlowName());
        IJTAction action = made->addAction(QStringLiteral("1"), QStringLiteral("1"), path,
                                           QStringLiteral("Folder"), QStringLiteral("0"));
        made->setActiveActionId(action.getProperty(QStringLiteral("Id")));
        if (!files->setFileIJT(path, made.get()))
            return 1;
    }
    std::unique_ptr<IJT> ticket(files->getFileIJT(path));
    if (!ticket)
        return 1;

    VariableEvaluator evaluator(nullptr, GlobalUserPreferences());
    QString value;
    double first = 0;
    double project = 0;
    // On a thread of its own, as a job thread evaluates.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        QElapsedTimer timer;
        timer.start();
        value = evaluator.evaluateText(kText, kProperty, flow.get(), QStringLiteral("1"), ticket.get(), nullptr);
        first = timer.nsecsElapsed() / 1e9;
        project = Bench::medianSeconds([&] {
            for (int i = 0; i < kVariables; ++i)
                value = evaluator.evaluateText(kText, kProperty, flow.get(), QStringLiteral("1"), ticket.get(), nullptr);
        });
    }));
    thread->start();
    thread->wait();
    if (value != QStringLiteral("report"))
        return 1;

    // The plain way: the same string work as a script in a kept engine.
    QJSEngine bare;
    bare.globalObject().setProperty(QStringLiteral("fileName"), QFileInfo(path).fileName());
    const QString script = QStringLiteral(
        "var n = fileName.substring(fileName.indexOf('_', 1) + 1); n.substring(0, n.lastIndexOf('.'))");
    QString plain;
    const double raw = Bench::medianSeconds([&] {
        for (int i = 0; i < kVariables; ++i)
            plain = bare.evaluate(script).toString();
    });
    // What a variable cost with a fresh engine per evaluation.
    const double fresh = Bench::medianSeconds([&] {
        for (int i = 0; i < 20; ++i) {
            QJSEngine engine;
            engine.evaluate(QStringLiteral("1"));
        }
    }) / 20;

    Bench::report("200 variables after the first evaluation on a thread", project, raw, 0);
    Bench::line(QStringLiteral("per variable: %1 (target < 1 ms); first on a thread: %2; "
                               "a fresh engine alone: %3")
                    .arg(milliseconds(project / kVariables), milliseconds(first), milliseconds(fresh)));
    files->setCountManager(nullptr);
    return plain == value ? 0 : 1;
}
