// The location-path dialog against the real server program: a sample job
// whose ticket carries an XML dataset lies in the server's data root; the
// dialog fetches the job's datasets through the designer connection, shows
// the XML dataset as a tree, and accepts the path of a picked node.
#include "designer/connection/sarocconnection.h"
#include "serverprogram.h"
#include "guilib/datasets/locationcontrols.h"
#include "guilib/datasets/locationpathdialog.h"
#include "guilib/datasets/xmlmodel.h"
#include "guilib/shell/configurationmanager.h"
#include "guilib/tests/doubles/fakeappproxy.h"
#include "tests/support/screenshots.h"
#include "core/environment/apppaths.h"
#include "core/environment/envmanager.h"
#include "core/jobs/ijt.h"
#include "core/metadata/metadata.h"
#include "core/metadata/metadatamanager.h"
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <memory>

using Omvika::ConfigurationManager;

namespace {

const QString kProgram = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
// In milliseconds, thus two minutes for each fetch.
const int kTimeout = 120000;
const char *const kArguments[] = {"tst_locationpathserver", nullptr};
// The id is also part of the job's file name, which becomes "_0000G_order.pdf".
const QString kJobId = QStringLiteral("0000G");
// UTF-8 bytes written as escapes, so the encoding of this source does not matter. A hex escape
// swallows every hex digit after it: text that follows one must not begin with 0-9 or a-f, or the
// literal has to be split there.
const QByteArray kNames = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<names><name lang=\"de\">M\xc3\xbcller &amp; S\xc3\xb6hne</name>"
                          "<name lang=\"ja\">\xe6\x9d\xb1\xe4\xba\xac</name></names>\n";

// The folder named `name` below `root`; empty when there is none.
QString findFolder(const QString &root, const QString &name)
{
    // Searches at any depth and returns the first match, so the name should occur once below the
    // root. The iteration order is not defined.
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // next() has to come first, because fileName() speaks of the entry it just stepped to.
        const QString path = it.next();
        if (it.fileName() == name)
            return path;
    }
    return QString();
}

// The datasets of a job as the designer's please-wait dialog fetches them:
// the asynchronous request, its answer awaited in a local event loop,
// bounded.
QList<DVCore::JobDataset> fetchDatasets(SarocConnection &connection, const QString &jobId,
                                        int *errors)
{
    // Stays empty on a timeout or an error. Only an error raises `*errors`, so a timeout looks to
    // the caller like an answer without datasets.
    QList<DVCore::JobDataset> result;
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The handles are kept because the connection outlives this call, while the lambdas hold
    // references to its locals.
    const auto arrived = QObject::connect(&connection, &SarocConnection::datasetsArrived, &loop,
                                          [&](QList<JobDataset> &datasets) {
                                              result = datasets;
                                              loop.quit();
                                          });
    const auto failed = QObject::connect(&connection, &SarocConnection::tcpError, &loop,
                                         [&](const QString &) {
                                             ++*errors;
                                             loop.quit();
                                         });
    // Sent once both handlers are in place. A quit() before exec() has no effect, so the answer
    // must arrive while the loop runs; otherwise the timer ends the wait.
    connection.getDatasets(jobId);
    bound.start(kTimeout);
    loop.exec();
    // Without this step the handlers would rest only on the loop's destruction to be removed.
    QObject::disconnect(arrived);
    QObject::disconnect(failed);
    return result;
}

} // namespace

class tst_LocationPathServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void pickedNodeOfAServerDatasetIsAccepted();

private:
    // Declared before the server and thus destroyed after it, as the server's data lies inside.
    QTemporaryDir m_root;
    // Holds the job file and the source of the second dataset, apart from the server's data
    // folder.
    QTemporaryDir m_jobs;
    ServerProgram m_server;
    // Zero until initTestCase() has started the server and asked for its port.
    int m_port = 0;
    QString m_jobPath;
};

void tst_LocationPathServer::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY(m_jobs.isValid());
    const QString data = m_root.filePath(QStringLiteral("data"));
    // The server has to run before the folders are looked up: this test creates neither "tickets"
    // nor "datasets" itself.
    const QString error = m_server.start(kProgram, data, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_port = m_server.designerPort();

    // The job and its ticket with an XML dataset, where the server keeps
    // them.
    const QString tickets = findFolder(data, QStringLiteral("tickets"));
    const QString datasets = findFolder(data, QStringLiteral("datasets"));
    QVERIFY(!tickets.isEmpty());
    QVERIFY(!datasets.isEmpty());
    // These settings apply to the test's own process. They point its ticket and dataset code at
    // the server's folders, so that what is saved here is what the server reads. They must precede
    // the creation of the ticket.
    DVCore::IJT::setDir(tickets);
    DVCore::MetadataManager::instance()->setDatasetsFolder(datasets);
    m_jobPath = m_jobs.filePath(QStringLiteral("_") + kJobId + QStringLiteral("_order.pdf"));
    QFile job(m_jobPath);
    QVERIFY(job.open(QIODevice::WriteOnly));
    job.write("%PDF-1.4\n");
    // Closed before the ticket refers to it, so the content is on disk by then.
    job.close();
    std::unique_ptr<DVCore::IJT> ticket(DVCore::IJT::createEmptyIJT());
    ticket->setFlowInfo(QStringLiteral("3"), QStringLiteral("Three"));
    ticket->setActiveFileName(m_jobPath);
    // The returned object belongs to the caller, hence the unique_ptr; the ticket is still used
    // after it.
    std::unique_ptr<DVCore::Metadata> dataset(ticket->createDataset(
        QStringLiteral("Order"), DVCore::MetadataXML, QStringLiteral(SHARED_TEST_DATA_DIR "/order.xml")));
    QVERIFY(dataset);
    // A second dataset whose text is not ASCII: it must arrive byte for byte.
    const QString names = m_jobs.filePath(QStringLiteral("names.xml"));
    QFile namesFile(names);
    QVERIFY(namesFile.open(QIODevice::WriteOnly));
    namesFile.write(kNames);
    namesFile.close();
    std::unique_ptr<DVCore::Metadata> second(
        ticket->createDataset(QStringLiteral("Names"), DVCore::MetadataXML, names));
    QVERIFY(second);
    // Saved last, after both datasets were added, so the stored ticket covers them both.
    QVERIFY(ticket->save());
}

void tst_LocationPathServer::cleanupTestCase()
{
    DVCore::MetadataManager::finalize();
    const QString error = m_server.stop();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_LocationPathServer::pickedNodeOfAServerDatasetIsAccepted()
{
    FakeAppProxy host;
    // The host knows the job by its absolute path only. The test never hands the job id to the
    // dialog, which makes the check of `asked` below meaningful.
    host.jobs.insert(QFileInfo(m_jobPath).absoluteFilePath(), QStringLiteral("1-/-In"));
    SarocConnection connection(QStringLiteral("Lomvard"), false, QStringLiteral("RootDesigner"),
                               QString(), QStringLiteral("127.0.0.1"), m_port);
    int errors = 0;
    QStringList asked;
    // Captures locals by reference, so they must outlive the dialog; being declared earlier, they
    // are destroyed after it.
    auto fetcher = [&](const QString &jobId) {
        asked.append(jobId);
        return fetchDatasets(connection, jobId, &errors);
    };
    // The path is left unset: it is the one value the click on the tree has to supply.
    GuiLib::LocationInfo info;
    info.dataset = QStringLiteral("Order");
    info.model = QStringLiteral("XML");
    info.dataType = QStringLiteral("Text");
    GuiLib::LocationPathDialog dialog(&host.mainWindow(), QStringLiteral("Build location path"),
                                      info, fetcher);
    // Checked right after construction: the dialog fetches while it is being built, once and for
    // this job alone.
    QCOMPARE(asked, QStringList{kJobId});
    QCOMPARE(errors, 0);
    QStringList listed;
    for (int row = 0; row < dialog.locationControls()->datasetList()->count(); ++row)
        listed.append(dialog.locationControls()->datasetList()->item(row)->text());
    // Sorted, so the test does not depend on the order in which the datasets are listed.
    listed.sort();
    QCOMPARE(listed, QStringList({"Names", "Order"}));
    // A second, direct fetch, because the dialog's list gives names but not the bodies to compare.
    const QList<DVCore::JobDataset> fetched = fetchDatasets(connection, kJobId, &errors);
    QCOMPARE(errors, 0);
    QByteArray namesBody;
    QStringList models;
    for (const DVCore::JobDataset &d : fetched) {
        // Name and model joined by a bar. The first entry, "|Embedded", has an empty name, and the
        // dialog's list above holds only the two named datasets.
        models.append(d.name + QLatin1Char('|') + d.model);
        if (d.name == QLatin1String("Names"))
            namesBody = d.body;
    }
    QCOMPARE(models.first(), QStringLiteral("|Embedded"));
    QCOMPARE(namesBody, kNames);
    GuiLib::LocationControls *controls = dialog.locationControls();
    // The controls must follow the LocationInfo passed in, which names an XML dataset.
    QVERIFY(controls->isExternalChecked());
    QVERIFY(controls->isXmlChecked());
    // Gives null for any other kind of model, so the check below also proves that the XML view is
    // in use.
    auto *model = qobject_cast<GuiLib::XmlModel *>(dialog.currentModel());
    QVERIFY(model);
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("order"));

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTreeView *tree = dialog.dataTree();
    QVERIFY(!tree->isHidden());
    // A node under a collapsed parent has no visual rectangle to click on.
    tree->expandAll();
    const QModelIndex order = model->index(0, 0);
    QModelIndex customer;
    // Found by name, so its place among the children of "order" in the sample file may change.
    for (int row = 0; row < model->rowCount(order); ++row) {
        if (model->index(row, 0, order).data().toString() == QLatin1String("customer"))
            customer = model->index(row, 0, order);
    }
    QVERIFY(customer.isValid());
    // The click uses viewport coordinates, so the row must be scrolled into view before its
    // rectangle is taken.
    tree->scrollTo(customer);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(customer).center());
    // The path joins the element names from the root down to the picked node: "order", then
    // "customer".
    QCOMPARE(dialog.locationPathEdit()->text(), QStringLiteral("/order/customer"));
    QVERIFY(dialog.okButton()->isEnabled());
    QVERIFY(!TestSupport::saveScreenshot(&dialog, QStringLiteral("server-dataset-tree")).isEmpty());
    QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Read after the dialog has closed: dataset, model and data type come back as they went in,
    // and only the path is new.
    const GuiLib::LocationInfo value = dialog.getValue();
    QCOMPARE(value.dataset, QStringLiteral("Order"));
    QCOMPARE(value.model, QStringLiteral("XML"));
    QCOMPARE(value.path, QStringLiteral("/order/customer"));
    QCOMPARE(value.dataType, QStringLiteral("Text"));
}

QTEST_MAIN(tst_LocationPathServer)
#include "tst_locationpathserver.moc"
