// The designer as a shop uses it: the real program's objects, offscreen,
// against the real server program of this build, driven through its
// widgets. First start through the new-flow wizard's offers; drawing a flow
// from the elements pane and the canvas menu and running a file through
// it; copy, paste, undo and redo keeping canvas, files pane and stored flow
// equal.
#include "designerscenario.h"
#include "core/flow/flow.h"
#include "core/flow/flowobject.h"
#include "core/flow/flowobjectfield.h"
#include "designer/canvas/flowdesignarea.h"
#include "designer/canvas/flowelementitem.h"
#include "designer/connection/sarocconnection.h"
#include "designer/filespane/filespane.h"
#include "designer/flowmanager/flowmanager.h"
#include "designer/flowmanager/flowview.h"
#include "designer/flowmanager/serveroperationdialog.h"
#include "designer/flowwizard/flowwizard.h"
#include "designer/flowwizard/wizpages.h"
#include "designer/flowwizard/wizreceive.h"
#include "guilib/tests/ftppeers.h"
#include "designer/folderspane/foldersexplorer.h"
#include "guilib/property/iproperty.h"
#include "designer/panelinks/workspacelink.h"
#include "guilib/property/propertiesexplorer.h"
#include "guilib/property/propertiesexplorermodel.h"
#include "designer/workspace/workspacecore.h"
#include "designer/workspace/workspacewindow.h"
#include "designer/workspaceactions/workspaceactions.h"
#include "tests/support/screenshots.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include "designer/dialogs/passworddialog.h"
#include "designer/userspane/userspane.h"
#include "guilib/shell/configurationmanager.h"
#include <QDockWidget>
#include <QDrag>
#include <QHostAddress>
#include <QMouseEvent>
#include <QTcpServer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <memory>

using namespace Omvika;

namespace {

const QString kServer = QStringLiteral(LOMVARD_SERVICE_PROGRAM);
const char *const kArguments[] = {"tst_designerscenario", nullptr};
constexpr int kTimeout = DesignerScenario::kTimeout;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// "<element>: <property>" for each property of an element's defaults (the
// server's, as its import checks them) that the element lacks.
QStringList lackingProperties(const DVCore::Flow &flow)
{
    QStringList lacking;
    for (const DVCore::FlowObject &object : flow.getFlowObjects()) {
        const QString type = object.getFieldAsString(QStringLiteral("Type"));
        const DVCore::FlowObject *defaults = nullptr;
        if (object.getProperty(QStringLiteral("Class")) == QLatin1String("connection")) {
            const DVCore::FlowObject source =
                flow.getFlowObject(object.getFieldAsString(QStringLiteral("Sourceobject")));
            defaults = DVCore::FlowObject::getStaticConnection(source.getFieldAsString(QStringLiteral("Type")), type);
        } else {
            defaults = DVCore::FlowObject::getStaticObject(type);
        }
        const QString name = object.getFieldAsString(QStringLiteral("Name"));
        if (!defaults) {
            lacking.append(name + QStringLiteral(": no defaults for ") + type);
            continue;
        }
        for (const DVCore::FlowObjectField &field : defaults->getFields()) {
            if (!object.hasField(field.getName()))
                lacking.append(name + QStringLiteral(": ") + field.getName());
        }
    }
    return lacking;
}

// The names of the files in `folder`, sorted.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

} // namespace

class tst_DesignerScenario : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstStart_data();
    void firstStart();
    void draw();
    void toolBetweenFolders();
    void submitPointToCheckpoint();
    void typedPath();
    void edit_data();
    void edit();
    void panesReachTheFlowOnTheCanvas();
    void failedLoadKeepsTheCache();

private:
    // Drives the new-flow wizard as a user: picks the offer of `row`, types
    // `name` on the name page (when not empty) and clicks Finish until the
    // wizard ends (each receive page it shows for a missing server is then
    // left empty).
    void driveWizard(int row, const QString &name, const std::function<void(FlowWizard *)> &pages = {});
    // Runs the wizard from the toolbar's "New" (the first start's check
    // when the designer holds no flow); the new flow, or null.
    FlowView *createThroughWizard(int row, const QString &name, bool firstStart,
                                  const std::function<void(FlowWizard *)> &pages = {});
    // The element item of the active flow whose "Name" is `name`.
    FlowElementItem *element(const QString &name) const;
    // The flows the designer holds, the active one's elements and the
    // boxes noted: what a failed look for an element is told with.
    QString shown() const;
    // Starts the active flow with the toolbar's "Activate"; true once it runs.
    // Starts (stops) the flow with the toolbar's "Activate" ("Deactivate")
    // and waits until it runs (is ready); a failure fails the case.
    void activate(FlowView *view);
    void deactivate(FlowView *view);
    // Drags `type` from the elements pane onto the canvas at `at`; the id
    // of the element it added, empty when none.
    QString place(FlowView *view, const QString &type, const QPoint &at);
    // Draws a connection from `from` to `to` by mouse, started as `how`
    // says: "drag" (the connection tool dropped on it), "double-click" or
    // "menu" (its menu's "Start connection"); then a click on `to`. True
    // when the flow holds one more connection, from `from` to `to`.
    bool connectByMouse(FlowView *view, const QString &from, const QString &to, const QString &how);
    // Sets the element's "Path" in the properties pane to a new folder
    // below the work folder; the folder.
    QString givePath(FlowView *view, const QString &id, const QString &name);
    // Writes `name` into the work folder and drops it on the element; false
    // when the file could not be written.
    bool dropNewFile(const QString &name, const QByteArray &contents, const QString &elementId);

    std::unique_ptr<DesignerScenario> m_scenario;
};

void tst_DesignerScenario::initTestCase()
{
    m_scenario = std::make_unique<DesignerScenario>();
    const QString error = m_scenario->start(kServer, kArguments);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(m_scenario->noted().isEmpty(), qPrintable(m_scenario->noted().join(QLatin1Char('\n'))));
    m_scenario->screenshot(QStringLiteral("connected"));
}

void tst_DesignerScenario::cleanupTestCase()
{
    const QString error = m_scenario->stop();
    m_scenario.reset();
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_DesignerScenario::driveWizard(int row, const QString &name,
                                       const std::function<void(FlowWizard *)> &pages)
{
    m_scenario->pushResponder([row, name, pages](QWidget *modal) {
        auto *wizard = qobject_cast<FlowWizard *>(modal);
        if (!wizard)
            return false;
        wizard->titlePage()->entryList()->setCurrentRow(row);
        if (!name.isEmpty()) {
            QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
            QLineEdit *edit = wizard->namePage()->nameEdit();
            edit->clear();
            QTest::keyClicks(edit, name);
        }
        if (pages)
            pages(wizard);
        // Bounded: each receive page without a server is shown once.
        for (int click = 0; click < 4 && wizard->isVisible(); ++click)
            QTest::mouseClick(wizard->finishButton(), Qt::LeftButton);
        return true;
    });
}

FlowView *tst_DesignerScenario::createThroughWizard(int row, const QString &name, bool firstStart,
                                                   const std::function<void(FlowWizard *)> &pages)
{
    const QStringList before = m_scenario->flows()->managedFlows().keys();
    driveWizard(row, name, pages);
    WorkspaceActions *actions = m_scenario->core()->actions();
    actions->updateActions();
    if (firstStart)
        m_scenario->finishStartUp();
    else if (actions->m_pCreateNew->isEnabled())
        actions->m_pCreateNew->trigger();
    else
        qWarning("\"New\" is disabled");
    m_scenario->popResponder();
    // An imported flow comes once the server's answer is in.
    FlowView *created = nullptr;
    QTest::qWaitFor([&] {
        for (FlowView *view : m_scenario->flows()->managedFlows()) {
            if (!before.contains(view->flowId()))
                created = view;
        }
        return created != nullptr;
    }, 30000);
    return created;
}

QString tst_DesignerScenario::shown() const
{
    QStringList flows;
    for (FlowView *view : m_scenario->flows()->managedFlows())
        flows << view->flowName() + QLatin1Char('=') + view->flowId();
    FlowView *active = m_scenario->flows()->activeFlow();
    QStringList elements;
    if (active)
        for (const DVCore::FlowObject &object : active->flow().getFlowObjects())
            if (object.getProperty(QStringLiteral("Class")) == QLatin1String("object"))
                elements << object.getProperty(QStringLiteral("Id")) + QLatin1Char(':')
                        + object.getFieldAsString(QStringLiteral("Name"));
    return QStringLiteral("active flow '%1' (elements %2); flows %3; boxes %4")
        .arg(active ? active->flowName() : QStringLiteral("none"), elements.join(QLatin1Char(',')),
             flows.join(QLatin1Char(',')), m_scenario->noted().join(QLatin1Char('|')));
}

FlowElementItem *tst_DesignerScenario::element(const QString &name) const
{
    const QString id = m_scenario->elementId(name);
    FlowView *view = m_scenario->flows()->activeFlow();
    return view && !id.isEmpty() ? view->elementItems().value(id) : nullptr;
}

void tst_DesignerScenario::activate(FlowView *view)
{
    WorkspaceActions *actions = m_scenario->core()->actions();
    QTRY_VERIFY_WITH_TIMEOUT((actions->updateActions(), actions->m_pActivate->isEnabled()), kTimeout);
    actions->m_pActivate->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Running"), kTimeout);
}

void tst_DesignerScenario::deactivate(FlowView *view)
{
    WorkspaceActions *actions = m_scenario->core()->actions();
    QTRY_VERIFY_WITH_TIMEOUT((actions->updateActions(), actions->m_pDeactivate->isEnabled()), kTimeout);
    actions->m_pDeactivate->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Ready"), kTimeout);
}

// ---- first start

void tst_DesignerScenario::firstStart_data()
{
    QTest::addColumn<int>("offer"); // the wizard's entry
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("input"); // the folder a file is dropped on; none: no input
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QString>("end"); // the folder the file arrives in
    QTest::addColumn<bool>("ftp");    // an FTP server on loopback entered in the wizard
    QTest::addColumn<bool>("mail");   // a POP3 account on loopback entered in the wizard
    QTest::addColumn<QString>("sample"); // the one sample package imported
    QTest::newRow("blank, first start") << 0 << QString() << QString() << QString() << QString() << false
                                        << false << QString();
    QTest::newRow("receive and sort with its defaults")
        << 1 << QStringLiteral("Sorting") << QStringLiteral("Input folder")
        << QStringLiteral("order.pdf") << QStringLiteral("PDF Files") << false << false << QString();
    QTest::newRow("receive from an FTP server")
        << 1 << QStringLiteral("From FTP") << QString() << QStringLiteral("upload.pdf")
        << QStringLiteral("PDF Files") << true << false << QString();
    QTest::newRow("receive from a mail account")
        << 1 << QStringLiteral("From mail") << QString() << QStringLiteral("mailed.pdf")
        << QStringLiteral("PDF Files") << false << true << QString();
    QTest::newRow("import a sample flow")
        << 2 << QString() << QStringLiteral("Drop files here") << QStringLiteral("brochure.pdf")
        << QStringLiteral("PDF") << false << false << QStringLiteral("Sort files by type");
}

// Each offer finished with its defaults (or with servers on loopback filled
// in, or one sample ticked) gives a flow the server holds and starts; where
// it has a folder input, a file dropped on it arrives at its end folder,
// and a received file arrives there too. Its elements carry every property,
// so the server logs no "Missing property" for the first start.
void tst_DesignerScenario::firstStart()
{
    QFETCH(int, offer);
    QFETCH(QString, name);
    QFETCH(QString, input);
    QFETCH(QString, dropped);
    QFETCH(QString, end);
    QFETCH(bool, ftp);
    QFETCH(bool, mail);
    QFETCH(QString, sample);
    const bool first = m_scenario->flows()->managedFlows().isEmpty();
    m_scenario->clearNoted();
    // The FTP server holds the file the flow fetches.
    std::unique_ptr<PeerProcess> ftpServer;
    std::function<void(FlowWizard *)> pages;
    if (ftp) {
        const QString root = QDir(m_scenario->workFolder()).filePath(QStringLiteral("ftp-root"));
        QVERIFY(QDir().mkpath(root));
        QVERIFY(writeFile(QDir(root).filePath(dropped), "%PDF-1.4\n%%EOF\n"));
        ftpServer = FtpPeers::startServer(root);
        QVERIFY2(ftpServer->port() != 0, ftpServer->errors().constData());
        const int port = ftpServer->port();
        m_scenario->pushResponder([port](QWidget *modal) {
            auto *dialog = qobject_cast<FTPServerWizDialog *>(modal);
            if (!dialog)
                return false;
            QTest::keyClicks(dialog->addressEdit(), QStringLiteral("ftp://127.0.0.1/"));
            QTest::keyClicks(dialog->userEdit(), FtpPeers::kUser);
            QTest::keyClicks(dialog->passwordEdit(), FtpPeers::kPassword);
            dialog->portEdit()->clear();
            QTest::keyClicks(dialog->portEdit(), QString::number(port));
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            return true;
        });
        pages = [](FlowWizard *wizard) {
            // From the name page to the FTP page, and one server added.
            QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
            QTest::mouseClick(wizard->ftpReceivePage()->addButton(), Qt::LeftButton);
        };
    }
    // The mailbox holds one message with the file attached.
    std::unique_ptr<PeerProcess> popServer;
    if (mail) {
        const QString box = QDir(m_scenario->workFolder()).filePath(QStringLiteral("mailbox"));
        QVERIFY(QDir().mkpath(box));
        const QByteArray message = "From: customer@example.com\r\nTo: orders@example.com\r\n"
                                   "Subject: Order\r\nMIME-Version: 1.0\r\n"
                                   "Content-Type: multipart/mixed; boundary=\"part\"\r\n\r\n"
                                   "--part\r\nContent-Type: text/plain\r\n\r\nPlease print.\r\n"
                                   "--part\r\nContent-Type: application/pdf; name=\"" + dropped.toUtf8()
            + "\"\r\nContent-Disposition: attachment; filename=\"" + dropped.toUtf8()
            + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + QByteArray("%PDF-1.4\n%%EOF\n").toBase64() + "\r\n--part--\r\n";
        QVERIFY(writeFile(QDir(box).filePath(QStringLiteral("1.eml")), message));
        popServer = std::make_unique<PeerProcess>(QStringLiteral(POP3_PEER_DIR), QStringLiteral("pop3server.py"),
                                                  QStringList{box, FtpPeers::kUser, FtpPeers::kPassword});
        QVERIFY2(popServer->port() != 0, popServer->errors().constData());
        const int port = popServer->port();
        m_scenario->pushResponder([port](QWidget *modal) {
            auto *dialog = qobject_cast<EmailAccountWizDialog *>(modal);
            if (!dialog)
                return false;
            QTest::keyClicks(dialog->serverEdit(), QStringLiteral("127.0.0.1:%1").arg(port));
            QTest::keyClicks(dialog->userEdit(), FtpPeers::kUser);
            QTest::keyClicks(dialog->passwordEdit(), FtpPeers::kPassword);
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
            return true;
        });
        pages = [](FlowWizard *wizard) {
            // From the name page past the FTP page to the mail page, and
            // one account added.
            QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
            QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
            QTest::mouseClick(wizard->mailReceivePage()->addButton(), Qt::LeftButton);
        };
    }
    if (!sample.isEmpty()) {
        pages = [sample](FlowWizard *wizard) {
            // To the samples page; only the one sample stays ticked.
            QTest::mouseClick(wizard->nextButton(), Qt::LeftButton);
            QListWidget *packages = wizard->importSamplesPage()->packageList();
            for (int row = 0; row < packages->count(); ++row) {
                QListWidgetItem *item = packages->item(row);
                item->setCheckState(item->text() == sample ? Qt::Checked : Qt::Unchecked);
            }
        };
    }
    FlowView *view = createThroughWizard(offer, name, first, pages);
    if (ftp || mail)
        m_scenario->popResponder();
    QVERIFY2(view, qPrintable(m_scenario->noted().join(QLatin1Char('\n'))));
    // No failure was reported (boxes asking for a receiver's server are
    // the wizard's own questions).
    for (const QString &box : m_scenario->noted())
        QVERIFY2(box.contains(QLatin1String("|Server needed|")), qPrintable(box));
    QCOMPARE(m_scenario->flows()->activeFlow(), view);
    QVERIFY(!view->flowName().isEmpty());
    m_scenario->screenshot(QStringLiteral("wizard-%1").arg(offer));

    // The server holds it.
    QList<QString> held;
    QVERIFY(!m_scenario->core()->serverOperationDialog()->connectServer(&held).isEmpty());
    bool found = false;
    for (const QString &xml : std::as_const(held)) {
        std::unique_ptr<DVCore::Flow> flow(DVCore::Flow::openFromString(xml));
        found = found || (flow && flow->getId() == view->flowId());
    }
    QVERIFY(found);

    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Ready"), kTimeout);
    activate(view);
    if (QTest::currentTestFailed())
        return;
    m_scenario->screenshot(QStringLiteral("running-%1").arg(offer));
    if (!input.isEmpty()) {
        // Looked for until there, and what the designer shows if not.
        QTRY_VERIFY2_WITH_TIMEOUT(element(input) && element(end), qPrintable(shown()), kTimeout);
        FlowElementItem *out = element(end);
        const QString outFolder = out->flowObject()->getFolderPath(false);
        QVERIFY2(QFileInfo(outFolder).isDir(), qPrintable(outFolder));
        const QString file = QDir(m_scenario->workFolder()).filePath(dropped);
        QVERIFY(writeFile(file, "%PDF-1.4\n%%EOF\n"));
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(file)});
        m_scenario->dropOnCanvas(data, m_scenario->elementPoint(m_scenario->elementId(input)));
        QTRY_VERIFY2_WITH_TIMEOUT(filesIn(outFolder).contains(dropped),
                                  qPrintable(filesIn(outFolder).join(QLatin1Char('|'))), kTimeout);
        m_scenario->screenshot(QStringLiteral("arrived-%1").arg(offer));
    } else if (ftp || mail) {
        QTRY_VERIFY2_WITH_TIMEOUT(element(end), qPrintable(shown()), kTimeout); // as above
        FlowElementItem *out = element(end);
        const QString outFolder = out->flowObject()->getFolderPath(false);
        // A received job may come as a folder that holds the file.
        const auto arrived = [&] {
            QDirIterator it(outFolder, QDir::Files, QDirIterator::Subdirectories);
            for (int n = 0; n < 100 && it.hasNext(); ++n) {
                if (it.next().endsWith(dropped))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(arrived(), qPrintable(filesIn(outFolder).join(QLatin1Char('|'))), kTimeout);
        m_scenario->screenshot(QStringLiteral("fetched-%1").arg(offer));
    }
    deactivate(view);
    // Every element carries every property its defaults have (nothing for
    // an import to fill in), and the server logged no default as used: it
    // has logged as far as the deactivation.
    const QStringList lacking = lackingProperties(view->flow());
    QVERIFY2(lacking.isEmpty(), qPrintable(lacking.join(QLatin1Char('|'))));
    const QString deactivated = QStringLiteral("Flow '%1' was deactivated|") + view->flowName();
    QTRY_VERIFY_WITH_TIMEOUT(m_scenario->serverMessages(QStringLiteral("Flow '%1' was deactivated")).contains(deactivated),
                             kTimeout);
    const QStringList missing = m_scenario->serverMessages(QStringLiteral("Missing property"));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

// ---- draw

// Two folders dragged from the elements pane, connected, their paths set in
// the properties pane, a third element from the canvas menu; the flow
// started, a file dropped in, shown in the files pane and the messages.
void tst_DesignerScenario::draw()
{
    m_scenario->clearNoted();
    FlowView *view = createThroughWizard(0, QStringLiteral("Drawn"), false);
    QVERIFY(view);
    QCOMPARE(m_scenario->flows()->activeFlow(), view);
    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Ready"), kTimeout);
    const int before = view->elementItems().size();
    QVERIFY(m_scenario->dragElementToCanvas(QStringLiteral("Folder"), QPoint(150, 150)));
    QVERIFY(m_scenario->dragElementToCanvas(QStringLiteral("Folder"), QPoint(450, 150)));
    QCOMPARE(view->elementItems().size(), before + 2);
    m_scenario->screenshot(QStringLiteral("two-folders"));

    // The canvas menu's "Add" puts an element where the menu opened.
    QVERIFY(m_scenario->pickFromCanvasMenu(QPoint(300, 350), {QStringLiteral("Add"),
                                                              QStringLiteral("Basics"),
                                                              QStringLiteral("Folder")}));
    QCOMPARE(view->elementItems().size(), before + 3);
    QCOMPARE(m_scenario->drawnElementNames(), m_scenario->storedElementNames());
    m_scenario->screenshot(QStringLiteral("added-from-menu"));

    // The connection tool dropped on the first folder, then a click on the
    // second.
    // (A folder takes the name of the folder its path names.)
    const QString first = m_scenario->elementId(QStringLiteral("Folder 1"));
    const QString second = m_scenario->elementId(QStringLiteral("Folder 2"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(m_scenario->dragElementToCanvas(QStringLiteral("connection"), m_scenario->elementPoint(first)));
    m_scenario->clickCanvas(m_scenario->elementPoint(second));
    QCOMPARE(view->connectionItems().size(), 1);
    int connections = 0;
    for (const DVCore::FlowObject &object : view->flow().getFlowObjects())
        connections += object.getProperty(QStringLiteral("Class")) == QLatin1String("connection");
    QCOMPARE(connections, 1);
    m_scenario->screenshot(QStringLiteral("connected"));

    // Both paths entered in the properties pane.
    const QString in = QDir(m_scenario->workFolder()).filePath(QStringLiteral("drawn-in"));
    const QString out = QDir(m_scenario->workFolder()).filePath(QStringLiteral("drawn-out"));
    for (const auto &[id, folder] : {std::pair{first, in}, std::pair{second, out}}) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(m_scenario->selectElement(id));
        QVERIFY(m_scenario->setShownProperty(QStringLiteral("Path"), folder));
        QCOMPARE(view->flow().getFlowObject(id).getFieldAsString(QStringLiteral("Path")), folder);
    }
    QCOMPARE(m_scenario->drawnElementNames(), m_scenario->storedElementNames());
    m_scenario->screenshot(QStringLiteral("paths-set"));

    // Started, a file dropped on the first folder arrives in the second,
    // shows in the files pane and in the messages.
    activate(view);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(dropNewFile(QStringLiteral("proof.pdf"), "%PDF-1.4\n%%EOF\n", first));
    // The job keeps its name behind the unique prefix the server gives it.
    const auto holds = [](const QStringList &names) {
        return std::any_of(names.cbegin(), names.cend(),
                           [](const QString &name) { return name.endsWith(QLatin1String("proof.pdf")); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(holds(filesIn(out)), kTimeout);
    QVERIFY(m_scenario->selectElement(second));
    QTRY_VERIFY_WITH_TIMEOUT(holds(m_scenario->filesPaneTexts()), kTimeout);
    m_scenario->screenshot(QStringLiteral("file-arrived"));
    // The messages view shows what the server logged of the job.
    m_scenario->core()->actions()->m_pMessages->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(m_scenario->messagePaneTexts().join(QLatin1Char('\n')).contains(QLatin1String("proof.pdf")),
                             kTimeout);
    m_scenario->screenshot(QStringLiteral("messages"));
    m_scenario->core()->actions()->m_pDesign->trigger();
    deactivate(view);
}

QString tst_DesignerScenario::place(FlowView *view, const QString &type, const QPoint &at)
{
    const QStringList before = view->elementItems().keys();
    if (!m_scenario->dragElementToCanvas(type, at))
        return QString();
    for (const QString &id : view->elementItems().keys()) {
        if (!before.contains(id))
            return id;
    }
    return QString();
}

bool tst_DesignerScenario::connectByMouse(FlowView *view, const QString &from, const QString &to,
                                          const QString &how)
{
    const int before = view->connectionItems().size();
    const QPoint start = m_scenario->elementPoint(from);
    if (how == QLatin1String("drag"))
        m_scenario->dragElementToCanvas(QStringLiteral("connection"), start);
    else if (how == QLatin1String("double-click"))
        QTest::mouseDClick(m_scenario->canvas()->viewport(), Qt::LeftButton, Qt::NoModifier, start);
    else if (!m_scenario->pickFromCanvasMenu(start, {QStringLiteral("Start connection")}))
        return false;
    m_scenario->clickCanvas(m_scenario->elementPoint(to));
    if (view->connectionItems().size() != before + 1)
        return false;
    for (const DVCore::FlowObject &object : view->flow().getFlowObjects()) {
        if (object.getProperty(QStringLiteral("Class")) == QLatin1String("connection")
            && object.getFieldAsString(QStringLiteral("Sourceobject")) == from
            && object.getFieldAsString(QStringLiteral("Destobject")) == to)
            return true;
    }
    return false;
}

bool tst_DesignerScenario::dropNewFile(const QString &name, const QByteArray &contents, const QString &elementId)
{
    const QString file = QDir(m_scenario->workFolder()).filePath(name);
    if (!writeFile(file, contents))
        return false;
    auto *data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file)});
    m_scenario->dropOnCanvas(data, m_scenario->elementPoint(elementId));
    return true;
}

QString tst_DesignerScenario::givePath(FlowView *view, const QString &id, const QString &name)
{
    const QString folder = QDir(m_scenario->workFolder()).filePath(name);
    if (!QDir().mkpath(folder) || !m_scenario->selectElement(id)
        || !m_scenario->setShownProperty(QStringLiteral("Path"), folder)
        || view->flow().getFlowObject(id).getFieldAsString(QStringLiteral("Path")) != folder)
        return QString();
    return folder;
}

// A tool in the middle of a flow, drawn by mouse: a folder, "Compress"
// from the elements pane and a second folder, connected by the connection
// tool and by a double click on the tool; started, a file dropped on the
// first folder arrives compressed in the second.
void tst_DesignerScenario::toolBetweenFolders()
{
    m_scenario->clearNoted();
    FlowView *view = createThroughWizard(0, QStringLiteral("Compressed"), false);
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Ready"), kTimeout);
    const QString in = place(view, QStringLiteral("Folder"), QPoint(100, 150));
    const QString tool = place(view, QStringLiteral("Compress"), QPoint(300, 150));
    const QString out = place(view, QStringLiteral("Folder"), QPoint(500, 150));
    QVERIFY(!in.isEmpty() && !tool.isEmpty() && !out.isEmpty());
    QVERIFY(connectByMouse(view, in, tool, QStringLiteral("drag")));
    QVERIFY(connectByMouse(view, tool, out, QStringLiteral("double-click")));
    const QString inFolder = givePath(view, in, QStringLiteral("compress-in"));
    const QString outFolder = givePath(view, out, QStringLiteral("compress-out"));
    QVERIFY(!inFolder.isEmpty() && !outFolder.isEmpty());
    m_scenario->screenshot(QStringLiteral("compress-drawn"));

    activate(view);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(dropNewFile(QStringLiteral("artwork.pdf"), "%PDF-1.4 artwork\n%%EOF\n", in));
    const auto compressed = [&] {
        for (const QString &name : filesIn(outFolder)) {
            if (name.contains(QLatin1String("artwork")) && name.endsWith(QLatin1String(".zip")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(compressed(), qPrintable(filesIn(outFolder).join(QLatin1Char('|'))), kTimeout);
    m_scenario->screenshot(QStringLiteral("compress-arrived"));
    deactivate(view);
    QVERIFY2(m_scenario->noted().isEmpty(), qPrintable(m_scenario->noted().join(QLatin1Char('\n'))));
}

// The flow the README's client serves, drawn by mouse: a submit point
// connected from its menu's "Start connection" to a checkpoint, which the
// connection tool and a double click lead to two folders. Started, a user
// made in the users pane submits a job with the README's client and routes
// it from the checkpoint to the second folder.
void tst_DesignerScenario::submitPointToCheckpoint()
{
    m_scenario->clearNoted();
    FlowView *view = createThroughWizard(0, QStringLiteral("Approved"), false);
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Ready"), kTimeout);
    const QString point = place(view, QStringLiteral("SubmitPoint"), QPoint(100, 200));
    const QString check = place(view, QStringLiteral("Checkpoint"), QPoint(300, 200));
    const QString proofs = place(view, QStringLiteral("Folder"), QPoint(500, 100));
    const QString print = place(view, QStringLiteral("Folder"), QPoint(500, 300));
    QVERIFY(!point.isEmpty() && !check.isEmpty() && !proofs.isEmpty() && !print.isEmpty());
    QVERIFY(connectByMouse(view, point, check, QStringLiteral("menu")));
    QVERIFY(connectByMouse(view, check, proofs, QStringLiteral("drag")));
    QVERIFY(connectByMouse(view, check, print, QStringLiteral("double-click")));
    QVERIFY(!givePath(view, proofs, QStringLiteral("approved-proofs")).isEmpty());
    const QString printFolder = givePath(view, print, QStringLiteral("approved-print"));
    QVERIFY(!printFolder.isEmpty());
    m_scenario->screenshot(QStringLiteral("checkpoint-drawn"));
    activate(view);
    if (QTest::currentTestFailed())
        return;

    // A group and a user of it, made in the users pane.
    m_scenario->core()->actions()->m_pUsers->trigger();
    auto *users = m_scenario->window()->findChild<UsersPane *>();
    QVERIFY(users);
    QTRY_VERIFY_WITH_TIMEOUT(users->isVisible() && users->addGroupButton()->isEnabled(), kTimeout);
    QTest::mouseClick(users->addGroupButton(), Qt::LeftButton);
    QTest::mouseClick(users->addUserButton(), Qt::LeftButton);
    m_scenario->pushResponder([](QWidget *modal) {
        auto *dialog = qobject_cast<PasswordDialog *>(modal);
        if (!dialog)
            return false;
        QTest::keyClicks(dialog->m_pPasswordEdit, QStringLiteral("approver-pw"));
        QTest::keyClicks(dialog->m_pConfirmEdit, QStringLiteral("approver-pw"));
        QTest::mouseClick(dialog->m_pOkButton, Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(users->setPasswordButton(), Qt::LeftButton);
    m_scenario->popResponder();
    const QString user = users->currentUserLabel()->text();
    QVERIFY(!user.isEmpty());
    m_scenario->screenshot(QStringLiteral("checkpoint-user"));
    m_scenario->core()->actions()->m_pDesign->trigger();

    // The README's client, the file it links to, run as it stands.
    const QString script = QStringLiteral(LOMVARD_SOURCE_DIR "/samples/client/lomvard-client.py");
    QVERIFY(QFileInfo(script).isFile());
    const QString port =
        ConfigurationManager::getValue(QStringLiteral("InternalCommunication/PortForListeningToMirabo")).toString();
    QVERIFY(port.toInt() > 0);
    const auto client = [&](const QStringList &arguments) {
        QProcess python;
        python.start(QStringLiteral("python3"), QStringList{script, QStringLiteral("127.0.0.1"), port, user,
                                                            QStringLiteral("approver-pw"), view->flowId()}
                                                    + arguments);
        if (!python.waitForFinished(kTimeout))
            python.kill();
        return (QString::fromUtf8(python.readAllStandardOutput()) + QString::fromUtf8(python.readAllStandardError()))
            .trimmed();
    };
    const QString job = QDir(m_scenario->workFolder()).filePath(QStringLiteral("leaflet.pdf"));
    QVERIFY(writeFile(job, "%PDF-1.4 leaflet\n%%EOF\n"));
    QCOMPARE(client({QStringLiteral("submit"), point, job}), QStringLiteral("submitted leaflet.pdf"));
    const QString printName = view->flow().getFlowObject(print).getFieldAsString(QStringLiteral("Name"));
    QString routed;
    QVERIFY2(QTest::qWaitFor([&] {
        routed = client({QStringLiteral("route"), check, printName});
        return routed.startsWith(QLatin1String("routed"));
    }, kTimeout), qPrintable(routed));
    const auto printed = [&] {
        const QStringList names = filesIn(printFolder);
        return std::any_of(names.cbegin(), names.cend(),
                           [](const QString &name) { return name.endsWith(QLatin1String("leaflet.pdf")); });
    };
    QTRY_VERIFY2_WITH_TIMEOUT(printed(), qPrintable(filesIn(printFolder).join(QLatin1Char('|'))), kTimeout);
    m_scenario->screenshot(QStringLiteral("checkpoint-routed"));
    deactivate(view);
}

// A folder's Path typed and pasted into its field in the properties pane,
// as an operator does: a refused one is said in a box naming it and the
// Path stays; a taken one is the element's chosen folder (no longer
// auto-managed, named after it), undone and redone like any edit.
void tst_DesignerScenario::typedPath()
{
    m_scenario->clearNoted();
    FlowView *view = createThroughWizard(0, QStringLiteral("Typed paths"), false);
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Ready"), kTimeout);
    const QString id = place(view, QStringLiteral("Folder"), QPoint(200, 200));
    QVERIFY(!id.isEmpty());
    const QString typed = QDir(m_scenario->workFolder()).filePath(QStringLiteral("typed-in"));
    const QString pasted = QDir(m_scenario->workFolder()).filePath(QStringLiteral("pasted-in"));
    const auto path = [&] { return view->flow().getFlowObject(id).getField(QStringLiteral("Path")); };
    const QString automanaged = QStringLiteral("#automanaged#");
    QCOMPARE(path().getValue(), automanaged);

    // The Path's field in the pane, clicked as the operator clicks it.
    GuiLib::PropertiesExplorer *pane = WorkspaceCore::wsPropertiesPane();
    const auto field = [&]() -> QLineEdit * {
        if (!m_scenario->selectElement(id))
            return nullptr;
        QAbstractItemModel *model = pane->explorerModel();
        const QModelIndex top = pane->rootIndex();
        for (int row = 0; row < model->rowCount(top); ++row) {
            const QModelIndex value = model->index(row, 1, top);
            if (model->index(row, 0, top).data().toString() != QLatin1String("Path"))
                continue;
            pane->scrollTo(value);
            QTest::mouseClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier, pane->visualRect(value).center());
            QLineEdit *edit = nullptr;
            QTest::qWaitFor([&] {
                QWidget *editor = pane->indexWidget(value);
                edit = editor ? editor->findChild<QLineEdit *>() : nullptr;
                return edit && edit->isVisible();
            }, 5000);
            return edit;
        }
        return nullptr;
    };

    struct Entry
    {
        const char *step;
        QString text;
        bool paste;     // from the clipboard, else typed
        QString stored; // the Path afterwards
        QString said;   // part of the box's text; empty when none comes
    };
    const QList<Entry> entries = {
        {"relative", QStringLiteral("typed-in"), false, automanaged, QStringLiteral("not an absolute path")},
        {"two-lines", pasted + QStringLiteral("\n") + typed, true, automanaged,
         QStringLiteral("control character")},
        {"typed", typed, false, typed, QString()},
        {"pasted", pasted + QStringLiteral("//"), true, pasted, QString()},
        {"cleared", QString(), false, pasted, QStringLiteral("can't be empty")},
    };
    // The box that says why, seen as the operator sees it.
    QStringList said;
    QString step;
    m_scenario->pushResponder([&said, &step](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box || box->windowTitle() != QLatin1String("Path not taken"))
            return false;
        said.append(box->text());
        TestSupport::saveScreenshot(box, QStringLiteral("typed-path-refused-") + step);
        box->accept();
        return true;
    });
    const auto popAtEnd = qScopeGuard([this] { m_scenario->popResponder(); });
    for (const Entry &entry : entries) {
        m_scenario->clearNoted();
        said.clear();
        step = QLatin1String(entry.step);
        QLineEdit *edit = field();
        QVERIFY2(edit, entry.step);
        QVERIFY2(!edit->isReadOnly(), entry.step);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        if (entry.paste) {
            QApplication::clipboard()->setText(entry.text);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        } else if (entry.text.isEmpty()) {
            QTest::keyClick(edit, Qt::Key_Delete);
        } else {
            QTest::keyClicks(edit, entry.text);
        }
        QTest::keyClick(edit, Qt::Key_Return);
        if (!entry.said.isEmpty()) {
            QTRY_VERIFY2(!said.isEmpty(), entry.step);
            const QString box = said.join(QLatin1Char('\n'));
            QVERIFY2(box.contains(entry.said), qPrintable(box));
            // It names what was refused (a line break as it came).
            QVERIFY2(box.contains(entry.text), qPrintable(box));
        }
        QCOMPARE(path().getValue(), entry.stored);
        QCOMPARE(path().getProperty(QStringLiteral("Subtype")),
                 entry.stored == automanaged ? QStringLiteral("automanaged") : QStringLiteral("choosefolder"));
        if (entry.said.isEmpty()) {
            QTest::qWait(100);
            QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
        }
        QVERIFY2(m_scenario->noted().isEmpty(), qPrintable(m_scenario->noted().join(QLatin1Char('\n'))));
        // The stored flow holds what the canvas holds.
        std::unique_ptr<DVCore::Flow> stored(DVCore::Flow::open(view->filePath()));
        QVERIFY(stored);
        QCOMPARE(stored->getFlowObject(id).getFieldAsString(QStringLiteral("Path")), entry.stored);
        m_scenario->screenshot(QStringLiteral("typed-path-") + QLatin1String(entry.step));
    }
    // Named after its folder as a chosen folder is.
    QCOMPARE(view->flow().getFlowObject(id).getFieldAsString(QStringLiteral("Name")), QStringLiteral("typed-in"));

    // Undone step by step back to the auto-managed folder, and redone.
    m_scenario->keyOnCanvas(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(path().getValue(), typed);
    m_scenario->keyOnCanvas(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(path().getValue(), automanaged);
    QCOMPARE(path().getProperty(QStringLiteral("Subtype")), QStringLiteral("automanaged"));
    m_scenario->keyOnCanvas(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(path().getValue(), typed);
    QCOMPARE(path().getProperty(QStringLiteral("Subtype")), QStringLiteral("choosefolder"));
    m_scenario->screenshot(QStringLiteral("typed-path-redone"));
}

// ---- edit

void tst_DesignerScenario::edit_data()
{
    QTest::addColumn<QStringList>("keys");
    const auto keys = [](const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
    QTest::newRow("paste, undo, redo, undo") << keys("copy paste undo redo undo");
    QTest::newRow("paste twice, undo twice") << keys("copy paste paste undo undo");
    QTest::newRow("undo all, redo all") << keys("copy paste paste undo undo redo redo");
    QTest::newRow("undo, redo, redo past the end") << keys("copy paste undo redo redo undo undo");
    QTest::newRow("paste after undo") << keys("copy paste undo paste undo redo");
}

// Copy, paste, undo and redo in any order keep what the canvas draws, what
// the files pane lists and what the flow's file holds equal.
void tst_DesignerScenario::edit()
{
    QFETCH(QStringList, keys);
    m_scenario->clearNoted();
    FlowView *view = createThroughWizard(0, QString::fromLatin1(QTest::currentDataTag()), false);
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Ready"), kTimeout);
    QVERIFY(m_scenario->dragElementToCanvas(QStringLiteral("Folder"), QPoint(200, 150)));
    const QStringList initial = m_scenario->storedElementNames();
    QCOMPARE(m_scenario->drawnElementNames(), initial);
    const QString folderName = QStringLiteral("Folder 1");
    QVERIFY2(initial.contains(folderName), qPrintable(initial.join(QLatin1Char('|'))));
    QVERIFY(m_scenario->selectElement(m_scenario->elementId(folderName)));

    const QMap<QString, int> shortcut{{QStringLiteral("copy"), Qt::Key_C},
                                      {QStringLiteral("paste"), Qt::Key_V},
                                      {QStringLiteral("undo"), Qt::Key_Z},
                                      {QStringLiteral("redo"), Qt::Key_Y}};
    QSet<QString> seen(initial.cbegin(), initial.cend());
    // What the steps should do to the number of elements: the undo stack
    // holds the folder's addition, then each paste.
    int expected = initial.size();
    int done = 1;
    int undone = 0;
    for (int step = 0; step < keys.size(); ++step) {
        const QString key = keys.at(step);
        if (key == QLatin1String("paste")) {
            ++expected;
            ++done;
            undone = 0;
        } else if (key == QLatin1String("undo") && done > 0) {
            --expected;
            --done;
            ++undone;
        } else if (key == QLatin1String("redo") && undone > 0) {
            ++expected;
            ++done;
            --undone;
        }
        m_scenario->keyOnCanvas(shortcut.value(key), Qt::ControlModifier);
        QCoreApplication::processEvents();
        const QStringList drawn = m_scenario->drawnElementNames();
        QCOMPARE(drawn.size(), expected);
        const QStringList stored = m_scenario->storedElementNames();
        for (const QString &name : drawn)
            seen.insert(name);
        const QString where = QStringLiteral("after step %1 (%2)").arg(step + 1).arg(key);
        QVERIFY2(drawn == stored, qPrintable(where + QStringLiteral(": drawn ") + drawn.join(QLatin1Char('|'))
                                             + QStringLiteral(", stored ") + stored.join(QLatin1Char('|'))));
        // The files pane comes to list no element the flow no longer holds,
        // as the step left it and with everything selected.
        const auto stale = [&] {
            for (const QString &text : m_scenario->filesPaneTexts()) {
                for (const QString &name : std::as_const(seen)) {
                    if (!stored.contains(name) && (text == name || text.startsWith(name + QStringLiteral(" ("))))
                        return text;
                }
            }
            return QString();
        };
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1)
                m_scenario->flows()->selectAll();
            QTRY_VERIFY2_WITH_TIMEOUT(stale().isEmpty(),
                                      qPrintable(where + QStringLiteral(": the files pane lists ") + stale()),
                                      10000);
        }
        m_scenario->screenshot(QStringLiteral("%1-step%2-%3").arg(QString::fromLatin1(QTest::currentDataTag()))
                                   .arg(step + 1)
                                   .arg(key));
    }
    QVERIFY2(m_scenario->noted().isEmpty(), qPrintable(m_scenario->noted().join(QLatin1Char('\n'))));
}

// The panes reach the flow on the canvas through the real flow manager: the
// folders pane drags a folder with the folder look over an editable flow,
// and the elements pane's icon refresh reaches every flow.
void tst_DesignerScenario::panesReachTheFlowOnTheCanvas()
{
    FlowView *view = createThroughWizard(0, QStringLiteral("Dragged onto"), false);
    QVERIFY(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->storedStatus(), QStringLiteral("Ready"), kTimeout);
    WorkspaceLink *link = WorkspaceLink::instance();
    QVERIFY(link);
    FlowManagerLink *manager = link->flowManager();
    QCOMPARE(manager, static_cast<FlowManagerLink *>(m_scenario->flows()));
    QCOMPARE(manager->currentFlow(), static_cast<FlowCanvasLink *>(view));
    manager->updateFlowElementIcons();

    const QString folder = QDir(m_scenario->workFolder()).filePath(QStringLiteral("dragged"));
    QVERIFY(QDir().mkpath(folder));
    FoldersExplorer *pane = WorkspaceCore::wsFoldersPane();
    QVERIFY(pane);
    // The folders pane shown, as the user opens it when another view hid it.
    for (QDockWidget *dock : m_scenario->window()->m_Docks) {
        if (dock->objectName() == QLatin1String("Folders"))
            dock->show();
    }
    QTRY_VERIFY(pane->isVisible());
    // The folder is new: the pane re-reads its parent first, as its own
    // timer would.
    pane->foldersModel()->refresh(pane->foldersModel()->index(m_scenario->workFolder()));
    pane->showPath(folder, true);
    QCOMPARE(pane->foldersModel()->filePath(pane->currentIndex()), folder);
    pane->scrollTo(pane->currentIndex());
    const QPoint at = pane->visualRect(pane->currentIndex()).center();
    bool dragged = false;
    bool folderLook = false;
    pane->setDragRunner([&](QDrag *drag) {
        dragged = true;
        folderLook = !drag->pixmap().isNull();
    });
    QTest::mousePress(pane->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    const QPoint away = at + QPoint(QApplication::startDragDistance() + 20, 0);
    QMouseEvent move(QEvent::MouseMove, away, pane->viewport()->mapToGlobal(away), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane->viewport(), &move);
    QTest::mouseRelease(pane->viewport(), Qt::LeftButton, Qt::NoModifier, away);
    pane->setDragRunner({});
    QVERIFY(dragged);
    QVERIFY2(folderLook, "the folder was dragged without the folder look");
}

// A start whose load of the server's flows fails keeps the cache: flows
// changed in the designer and not yet submitted survive.
void tst_DesignerScenario::failedLoadKeepsTheCache()
{
    FlowManager *flows = m_scenario->flows();
    const QStringList cache = flows->managedFolder().entryList({QStringLiteral("flows *.xml")}, QDir::Files);
    QVERIFY(!cache.isEmpty());
    // The designer asks a port where nobody answers.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const int deadPort = probe.serverPort();
    probe.close();
    SarocConnection *connection = m_scenario->core()->sarocConnection();
    connection->init(QStringLiteral("127.0.0.1"), deadPort, WorkspaceCore::kUser, QString());
    m_scenario->clearNoted();
    const bool connected = m_scenario->core()->connectSaroc();
    connection->init(QStringLiteral("127.0.0.1"), m_scenario->server().designerPort(),
                     WorkspaceCore::kUser, QString());
    QVERIFY(!connected);
    QCOMPARE(flows->managedFolder().entryList({QStringLiteral("flows *.xml")}, QDir::Files), cache);
    m_scenario->screenshot(QStringLiteral("failed-load"));
}

QTEST_MAIN(tst_DesignerScenario)
#include "tst_designerscenario.moc"
