/*
 * Exercises the data a ticket carries besides its actions: datasets with their files, e-mail
 * entries, private tags, submit info and the details of a problem job. The cases write through the
 * ticket, then look at the nodes in its tree as well as at what the getters return, and open a
 * second ticket from the file where saving is the point. Datasets live in two places, an entry in
 * the ticket and a file in the environment's datasets folder, and the tests check which calls
 * touch which. Dataset and ticket pointers handed out by the calls belong to the caller here, so
 * they go into smart pointers or are deleted. A fresh environment for each slot and row keeps
 * counters and files predictable.
 */
#include "core/jobs/tests/tst_ijtsupport.h"
#include "core/jobs/ijt.h"
#include "core/jobs/jobdbmanager.h"
#include "core/metadata/metadatamanager.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <memory>

using namespace DVCore;
using TicketTest::Environment;
using TicketTest::entryTexts;
using TicketTest::newTicket;
using TicketTest::removeSection;

namespace {

// Finds a section directly below the root element. The result is a null node when the section
// isn't there, and several cases rely on that to check whether a call created it.
SNode section(IJT &ticket, const QString &name)
{
    return ticket.getDocument()->getDocumentElement().firstChildElement(name);
}

} // namespace

class tst_IJTData : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void createDatasetNamesFiles();
    void createDatasetFromSource_data();
    void createDatasetFromSource();
    void createDatasetFailures();
    void getDatasetByType_data();
    void getDatasetByType();
    void setAndRemoveDataset();
    void missingDatasetsSection();
    void createDatasetByModel_data();
    void createDatasetByModel();
    void jobDatasets();
    void embeddedPathInJobFolder();

    void emailAddresses();
    void emailEditors_data();
    void emailEditors();
    void emailWithoutMetadata();

    void privateData();
    void submitInfo();
    void submitInfoRecordsUser();
    void problemJobDetails();
    void attachProblemJobInfo();

private:
    // Holds the folders that tickets and datasets are written to. It is set anew before each case
    // and dropped after it.
    std::unique_ptr<Environment> m_env;
};

void tst_IJTData::init()
{
    m_env = std::make_unique<Environment>();
}

void tst_IJTData::cleanup()
{
    m_env.reset();
}

// A dataset file is named by the job id, a three-digit number and the suffix of its type: "0A1B2"
// and 000 give 0A1B2000.xml, and the next call gives 001. The file is created at once, empty.
void tst_IJTData::createDatasetNamesFiles()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    std::unique_ptr<Metadata> first(ticket->createDataset("Job", MetadataXML));
    QVERIFY(first);
    QCOMPARE(first->getDatasetName(), QStringLiteral("0A1B2000.xml"));
    QVERIFY(QFileInfo(m_env->datasets + "/0A1B2000.xml").isFile());
    QCOMPARE(QFileInfo(m_env->datasets + "/0A1B2000.xml").size(), 0);
    // entryTexts gives one text for each entry: the dataset's name, its file and its type, joined
    // by bars.
    QCOMPARE(entryTexts(*ticket), QStringList({"Job|0A1B2000.xml|XML"}));

    // Again under the same name: a new file, the entry replaced, the old file kept.
    std::unique_ptr<Metadata> second(ticket->createDataset("Job", MetadataXML));
    QCOMPARE(second->getDatasetName(), QStringLiteral("0A1B2001.xml"));
    QCOMPARE(entryTexts(*ticket), QStringList({"Job|0A1B2001.xml|XML"}));
    QVERIFY(QFileInfo::exists(m_env->datasets + "/0A1B2000.xml"));
    // Nothing was saved.
    QVERIFY(!QFileInfo::exists(m_env->ticketPath("0A1B2")));
}

// With a source file the content is copied. For an opaque dataset the suffix comes from the
// source, so notes.txt becomes 0A1B2000.txt.
void tst_IJTData::createDatasetFromSource_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("typeText");
    QTest::newRow("jdf") << int(MetadataJDF) << "ticket.jdf" << "0A1B2000.jdf" << "JDF";
    QTest::newRow("xmp") << int(MetadataXMP) << "meta.xmp" << "0A1B2000.xmp" << "XMP";
    QTest::newRow("opaque with suffix") << int(MetadataOpaque) << "notes.txt" << "0A1B2000.txt"
                                        << "Opaque";
}

void tst_IJTData::createDatasetFromSource()
{
    QFETCH(int, type);
    QFETCH(QString, source);
    QFETCH(QString, fileName);
    QFETCH(QString, typeText);
    // The content suits the type of the row: a JDF root, an XMP packet or plain text.
    const QByteArray content = type == MetadataOpaque
        ? QByteArray("free text")
        : (type == MetadataJDF ? QByteArray("<JDF/>")
                               : QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>"));
    const QString sourcePath = m_env->root.writeFile(source, content);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    std::unique_ptr<Metadata> dataset(
        ticket->createDataset("D", MetadataType(type), sourcePath));
    QVERIFY(dataset);
    QCOMPARE(dataset->getDatasetName(), fileName);
    // The copy is compared byte for byte, so the content must not be reformatted on its way.
    QCOMPARE(TestSupport::readFile(m_env->datasets + "/" + fileName), content);
    QCOMPARE(entryTexts(*ticket), QStringList({"D|" + fileName + "|" + typeText}));
}

void tst_IJTData::createDatasetFailures()
{
    TestSupport::LogCapture log;
    // An empty ticket has no active file and therefore no job id, and without one there is no name
    // for a dataset file.
    std::unique_ptr<IJT> noJob(IJT::createEmptyIJT());
    QVERIFY(!noJob->createDataset("D", MetadataXML));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed to add dataset. Job id is empty: D"),
                         QStringLiteral("IJT::createDataset")));

    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    // Has to succeed before the folder is switched, as it leaves the entry that the failed attempt
    // must not disturb.
    std::unique_ptr<Metadata> kept(ticket->createDataset("D", MetadataXML));
    // Points to a folder that was never created, so that the dataset's file can't be written.
    MetadataManager::instance()->setDatasetsFolder(m_env->root.filePath("gone"));
    QVERIFY(!ticket->createDataset("D", MetadataXML));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed to create dataset: D"),
                         QStringLiteral("IJT::createDataset")));
    // The failed attempt left the entry that was there.
    QCOMPARE(entryTexts(*ticket), QStringList({"D|0A1B2000.xml|XML"}));
}

// The type text of an entry must match exactly. "xml" and an unknown "DAT" open nothing, even
// though the file is there.
void tst_IJTData::getDatasetByType_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("opened");
    QTest::newRow("XML") << "XML" << true;
    QTest::newRow("xml") << "xml" << false;
    QTest::newRow("DAT") << "DAT" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_IJTData::getDatasetByType()
{
    QFETCH(QString, type);
    QFETCH(bool, opened);
    m_env->root.writeFile("datasets/0A1B2000.xml", "<Job/>");
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    // The entry is made by hand because createDataset would write just the type texts it knows.
    SElement entry = ticket->getDocument()->createElement("DatasetEntry");
    entry.setAttribute("DatasetName", "D");
    entry.setAttribute("FileName", "0A1B2000.xml");
    entry.setAttribute("Type", type);
    section(*ticket, "Datasets").appendChild(entry);
    std::unique_ptr<Metadata> dataset(ticket->getDataset("D"));
    QCOMPARE(bool(dataset), opened);
    if (dataset)
        QCOMPARE(dataset->getDatasetAsByteArray().trimmed(), QByteArray("<Job/>"));
    // An unknown name gives a null pointer too, so callers have to check the result in either
    // case.
    QVERIFY(!ticket->getDataset("Other"));
}

void tst_IJTData::setAndRemoveDataset()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    TestSupport::LogCapture log;
    // A null dataset is refused and logged. The ticket has no entry before or after.
    QVERIFY(!ticket->setDataset("D", nullptr));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Failed to create dataset: D"),
                         QStringLiteral("IJT::setDataset")));

    // This overload takes just a type and makes the file without an entry. setDataset links it to
    // the ticket afterwards, under a name of the caller's choice.
    std::unique_ptr<Metadata> dataset(ticket->createDataset("XML"));
    QVERIFY(dataset);
    QCOMPARE(dataset->getDatasetName(), QStringLiteral("0A1B2000.xml"));
    QVERIFY(entryTexts(*ticket).isEmpty()); // created without an entry
    QVERIFY(ticket->setDataset("D", dataset.get()));
    QCOMPARE(entryTexts(*ticket), QStringList({"D|0A1B2000.xml|XML"}));
    // The test doesn't call save, so the tag found in the reopened ticket shows that setDataset
    // saved.
    std::unique_ptr<IJT> saved(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(saved);
    QCOMPARE(saved->getAllDatasetTags(), QStringList({"D"}));

    QVERIFY(ticket->removeDataset("D"));
    // Removing a name that is no longer there also counts as success.
    QVERIFY(ticket->removeDataset("D"));
    QVERIFY(ticket->getAllDatasetTags().isEmpty());
    // Just the entry goes; the dataset's file stays in the folder.
    QVERIFY(QFileInfo::exists(m_env->datasets + "/0A1B2000.xml"));
}

void tst_IJTData::missingDatasetsSection()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    removeSection(*ticket, "Datasets");
    QVERIFY(ticket->getAllDatasetTags().isEmpty());
    QVERIFY(section(*ticket, "Datasets").isNull()); // reading only
    TestSupport::LogCapture log;
    // Unlike getAllDatasetTags, this getter changes the ticket: it adds the absent section after
    // the others and logs that at debug level.
    QVERIFY(ticket->getDatasetsReferencedFileNames().isEmpty());
    QVERIFY(log.contains(SevDebug, QStringLiteral("Missing datasets section in IJT"),
                         QStringLiteral("IJT::getDatasetsReferencedFileNames")));
    QVERIFY(!section(*ticket, "Datasets").isNull());
    QCOMPARE(TicketTest::sectionNames(*ticket).last(), QStringLiteral("Datasets"));
}

// An empty suffix marks the row that must fail. The model names are case-sensitive, so "xml" is
// unknown. Without a source file an opaque dataset gets the suffix .opaque.
void tst_IJTData::createDatasetByModel_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("XML") << "XML" << ".xml";
    QTest::newRow("JDF") << "JDF" << ".jdf";
    QTest::newRow("XMP") << "XMP" << ".xmp";
    QTest::newRow("Opaque") << "Opaque" << ".opaque";
    QTest::newRow("unknown") << "xml" << "";
}

void tst_IJTData::createDatasetByModel()
{
    QFETCH(QString, model);
    QFETCH(QString, suffix);
    // A ticket without a job file yet gets a fresh prefix from the counters.
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    std::unique_ptr<Metadata> dataset(ticket->createDataset(model));
    QCOMPARE(bool(dataset), !suffix.isEmpty());
    // The prefix "00001" comes from the counters and is followed by the number 000. It holds just
    // while each case starts with fresh counters.
    if (dataset)
        QCOMPARE(dataset->getDatasetName(), "00001000" + suffix);
}

void tst_IJTData::jobDatasets()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    const QString jdf = m_env->root.writeFile("in.jdf", "<JDF ID=\"a\"/>");
    // The case needs the file and the entry, not the object, so the returned dataset is deleted
    // straight away.
    delete ticket->createDataset("Ticket", MetadataJDF, jdf);
    const QString opaque = m_env->root.writeFile("in.bin", "bytes");
    delete ticket->createDataset("Blob", MetadataOpaque, opaque);
    // An entry whose file is gone is left out.
    SElement lost = ticket->getDocument()->createElement("DatasetEntry");
    lost.setAttribute("DatasetName", "Lost");
    lost.setAttribute("FileName", "0A1B2999.xml");
    lost.setAttribute("Type", "XML");
    section(*ticket, "Datasets").appendChild(lost);

    const QList<JobDataset> datasets = ticket->getJobDatasets();
    // Three for the three entries is a coincidence: the embedded dataset comes first, without a
    // name, then "Ticket" and "Blob" in the order of their entries, while "Lost" is skipped
    // because its file doesn't exist.
    QCOMPARE(datasets.size(), 3);
    QCOMPARE(datasets.at(0).name, QString());
    QCOMPARE(datasets.at(0).model, QStringLiteral("Embedded"));
    QCOMPARE(datasets.at(1).name, QStringLiteral("Ticket"));
    QCOMPARE(datasets.at(1).model, QStringLiteral("JDF"));
    QVERIFY(datasets.at(1).body.contains("<JDF"));
    QCOMPARE(datasets.at(2).name, QStringLiteral("Blob"));
    QCOMPARE(datasets.at(2).model, QStringLiteral("Opaque"));
    QCOMPARE(datasets.at(2).error, QString());
}

void tst_IJTData::embeddedPathInJobFolder()
{
    // A job can be a folder instead of a file; the folder itself is then set as the active file
    // name.
    const QString folder = m_env->root.makeFolder("hot/_0A1B2_job");
    m_env->root.writeFile("hot/_0A1B2_job/cover.INDD", "x");
    m_env->root.writeFile("hot/_0A1B2_job/layout.indd", "x");
    std::unique_ptr<IJT> ticket(IJT::createEmptyIJT());
    ticket->setActiveFileName(folder);
    std::unique_ptr<Metadata> dataset(ticket->getEmbeddedDataset(true));
    QVERIFY(dataset);
    QVERIFY(dataset->isEmbedded());
    // cover.INDD would come first by name, yet layout.indd is chosen: the suffix is matched in
    // lower case.
    QCOMPARE(dataset->getPath(), folder + "/layout.indd");
    // The file holds no XMP its handler could expand: an empty, read-only
    // dataset.
    QVERIFY(dataset->hasValidData());
    QVERIFY(!dataset->isWritable());

    // A job folder without a layout document gives the folder's dataset.
    const QString plain = m_env->root.makeFolder("hot/_0A1B3_job");
    ticket->setActiveFileName(plain);
    dataset.reset(ticket->getEmbeddedDataset(true));
    QCOMPARE(dataset->getPath(), plain);
    QVERIFY(dataset->hasValidData());
    QVERIFY(!dataset->isWritable());
}

// Addresses are split at semicolons, trimmed and freed of repeats: " A ;; " gives "A" and one
// empty address. Each entry keeps its own order, as "B;A" shows, while the list over all entries
// is merged and sorted.
void tst_IJTData::emailAddresses()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(ticket->addEmailInfo({EmailInfo{"B;A", "first", "Yes"},
                                  EmailInfo{" A ;; ", "second", "yes"}}));
    const QList<Email> emails = ticket->getEmailList();
    QCOMPARE(emails.size(), 2);
    QCOMPARE(emails.at(0).addresses, QStringList({"B", "A"}));
    QVERIFY(emails.at(0).useHtml);
    QCOMPARE(emails.at(1).addresses, QStringList({"A", ""}));
    // HTML is used for the exact text "Yes", so "yes" means plain text.
    QVERIFY(!emails.at(1).useHtml);
    QCOMPARE(ticket->getEmailAddresses(), QStringList({"", "A", "B"}));
    // Each entry's body is followed by a line break, the last one included.
    QCOMPARE(ticket->getEmailBody(), QStringLiteral("first\r\nsecond\r\n"));
}

// The expected values start from the two entries made in the slot. Their addresses merge into a
// sorted list without repeats and their bodies into "A" and "B" on separate lines; then the
// editor's change is applied. A replaced body leaves the addresses alone, and replaced addresses
// leave the body alone.
void tst_IJTData::emailEditors_data()
{
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("sendTo");
    QTest::addColumn<QString>("body");
    QTest::newRow("set body") << "setEmailBody" << "New" << "a@x; b@x" << "New";
    QTest::newRow("set addresses") << "setEmailAddresses" << "c@x" << "c@x" << "A\r\nB\r\n";
    // The added address is already in the list and is put at the end all the same: this editor
    // doesn't drop repeats.
    QTest::newRow("add address") << "addEmailAddress" << "a@x" << "a@x; b@x; a@x"
                                 << "A\r\nB\r\n";
    // The empty line before "C" arises because the merged body already ends with a line break and
    // another is put before the appended text.
    QTest::newRow("append body") << "appendEmailBody" << "C" << "a@x; b@x"
                                 << "A\r\nB\r\n\r\nC";
}

void tst_IJTData::emailEditors()
{
    QFETCH(QString, editor);
    QFETCH(QString, argument);
    QFETCH(QString, sendTo);
    QFETCH(QString, body);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ticket->addEmailInfo({EmailInfo{"b@x; a@x", "A", "Yes"}, EmailInfo{"a@x", "B", "No"}});
    bool ok = false;
    if (editor == QLatin1String("setEmailBody"))
        ok = ticket->setEmailBody(argument);
    else if (editor == QLatin1String("setEmailAddresses"))
        ok = ticket->setEmailAddresses({argument});
    else if (editor == QLatin1String("addEmailAddress"))
        ok = ticket->addEmailAddress(argument);
    else
        ok = ticket->appendEmailBody(argument);
    QVERIFY(ok);
    const QList<SNode> entries = section(*ticket, "Metadata").childNodes("MetadataEmail");
    // Any of the editors folds all entries into a single one, so the separate messages can't be
    // recovered afterwards.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().attribute("MetadataEmailTo"), sendTo);
    // The merged entry has no UseHtml attribute, although the first of the two was marked "Yes",
    // so it reads as plain text.
    QCOMPARE(entries.first().attribute("UseHtml"), QString());
    QVERIFY(!ticket->getEmailList().first().useHtml);
    // The body text is read back trimmed: compare the stored text itself.
    QCOMPARE(entries.first().firstChild().nodeValue().isEmpty(), body.trimmed().isEmpty());
    // The expected text is the trimmed body plus one line break, since that is how the getter puts
    // the bodies together.
    QCOMPARE(ticket->getEmailBody(), body.trimmed() + "\r\n");
}

void tst_IJTData::emailWithoutMetadata()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    removeSection(*ticket, "Metadata");
    TestSupport::LogCapture log;
    // Neither adding nor editing creates the section anew. Both report failure, and the list reads
    // as empty.
    QVERIFY(!ticket->addEmailInfo({EmailInfo{"a", "b", ""}}));
    QVERIFY(!ticket->setEmailBody("x"));
    QVERIFY(ticket->getEmailList().isEmpty());
    QVERIFY(log.contains(SevAssert, QStringLiteral("Missing metadata section in IJT"),
                         QStringLiteral("IJT::addEmailMetadata")));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Missing metadata section in IJT"),
                         QStringLiteral("IJT::getEmailList")));
}

void tst_IJTData::privateData()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    QVERIFY(section(*ticket, "UserData").isNull());
    QVERIFY(ticket->getAllPrivateTags().isEmpty());
    // Reading a single tag creates the UserData section as its last one, whereas listing the tags
    // before did not.
    QCOMPARE(ticket->getPrivateData("missing"), QString());
    QVERIFY(!section(*ticket, "UserData").isNull()); // created, empty
    QVERIFY(!section(*ticket, "UserData").hasChildNodes());
    QCOMPARE(TicketTest::sectionNames(*ticket).last(), QStringLiteral("UserData"));

    QVERIFY(ticket->setPrivateData("a", "1"));
    // Storing an empty text succeeds, but the tag is not listed afterwards, and its value can't be
    // told from that of an unknown tag.
    QVERIFY(ticket->setPrivateData("empty", ""));
    QVERIFY(ticket->setPrivateData("b", "2"));
    QVERIFY(ticket->setPrivateData("a", "3")); // replaced, moved to the end
    QCOMPARE(ticket->getAllPrivateTags(), QStringList({"b", "a"}));
    QCOMPARE(ticket->getPrivateData("a"), QStringLiteral("3"));
    QCOMPARE(ticket->getPrivateData("empty"), QString());

    // Shows that setPrivateData saves by itself, as no save is called in this case.
    std::unique_ptr<IJT> saved(IJT::open("0A1B2.ijt", false, false));
    QVERIFY(saved);
    QCOMPARE(saved->getAllPrivateTags(), QStringList({"b", "a"}));
    QCOMPARE(saved->getPrivateData("a"), QStringLiteral("3"));
    QCOMPARE(saved->getPrivateData("empty"), QString());

    // A ticket that can't be saved reports it.
    std::unique_ptr<IJT> noName(IJT::createEmptyIJT());
    QVERIFY(!noName->setPrivateData("k", "v"));
    // The value stays in memory although the call reported failure: false means that the ticket
    // wasn't saved, not that the value was refused.
    QCOMPARE(noName->getPrivateData("k"), QStringLiteral("v"));
}

void tst_IJTData::submitInfo()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    // Filled beforehand, so that the check below shows the getter clearing the fields when the
    // ticket holds no submit info. The call still returns true.
    IJFSubmitInfo info{"x", "y", "z", "w"};
    QVERIFY(ticket->getSubmitInfo(info));
    QCOMPARE(info.file + info.timeStamp + info.object + info.userName, QString());

    const IJFSubmitInfo submit{"/in/a.pdf", "01.02.2024 10:00:00.000", "3", ""};
    QVERIFY(ticket->setSubmitInfo(submit));
    // Set twice, because the second call has to replace the element and not add another beside it.
    QVERIFY(ticket->setSubmitInfo(submit));
    const SNode master = section(*ticket, "Master");
    QCOMPARE(master.childNodes("SubmitInfo").size(), 1);
    IJFSubmitInfo read;
    QVERIFY(ticket->getSubmitInfo(read));
    QCOMPARE(read.file, submit.file);
    QCOMPARE(read.timeStamp, submit.timeStamp);
    QCOMPARE(read.object, submit.object);

    // Without the master section there is no place for the info. Both calls return false, unlike
    // the read above, where the section existed and just the info was absent.
    removeSection(*ticket, "Master");
    TestSupport::LogCapture log;
    QVERIFY(!ticket->setSubmitInfo(submit));
    QVERIFY(!ticket->getSubmitInfo(read));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Missing master section in IJT"),
                         QStringLiteral("IJT::setSubmitInfo")));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Missing master section in IJT"),
                         QStringLiteral("IJT::getSubmitInfo")));
}

void tst_IJTData::submitInfoRecordsUser()
{
    JobDBManager *database = JobDBManager::instance();
    // A result of 0 means success. The database is placed in the environment's folder, so it
    // starts out empty.
    QCOMPARE(database->setDatabaseFiles(m_env->root.makeFolder("db")), 0);
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    // This info names no user, and the next call for the same job names one. Just the job of the
    // named user may reach the database.
    QVERIFY(ticket->setSubmitInfo(IJFSubmitInfo{"/in/a.pdf", "", "3", ""}));
    QVERIFY(ticket->setSubmitInfo(IJFSubmitInfo{"/in/a.pdf", "", "3", "ann"}));
    std::unique_ptr<IJT> noFile(IJT::createEmptyIJT());
    // A ticket without a job file accepts the info, but has no job id to record the user under, so
    // the count below stays at one.
    QVERIFY(noFile->setSubmitInfo(IJFSubmitInfo{"/in/b.pdf", "", "3", "bob"}));
    QList<JobDBInfo> jobs;
    database->getJobs(jobs);
    QCOMPARE(jobs.size(), 1);
    QCOMPARE(jobs.first().jobId, QStringLiteral("0A1B2"));
    QCOMPARE(jobs.first().userName, QStringLiteral("ann"));
    // The manager is a single instance that outlives the slot, so its database is closed here,
    // before cleanup drops the environment that holds the files.
    database->closeDatabase();
    JobDBManager::finalize();
}

void tst_IJTData::problemJobDetails()
{
    std::unique_ptr<IJT> ticket(newTicket("0A1B2"));
    ProblemJobDetails none;
    TestSupport::LogCapture log;
    QVERIFY(!ticket->getProblemJobDetails(none));
    // A job that never failed has no details: that is no news for the log.
    QVERIFY2(log.operations(SevDebug).isEmpty(), qPrintable(log.dump()));

    ProblemJobDetails details;
    details.jobId = "0A1B2";
    details.flowId = "7";
    details.elementId = "5";
    details.retryFolderId = "2";
    details.actionId = "3";
    details.time = "04.05.2024 06:07:08.009";
    details.module = "Preflight";
    details.retryJobPath = "/hot/_0A1B2_a.pdf";
    details.message = "Fonts missing";
    details.pathInProblemJobFolder = "/problems/Proofs/_0A1B2_a.pdf";
    details.retryState = 2;
    details.logMessage.severity = SevError;
    details.logMessage.module = "Preflight";
    details.logMessage.operation = "Fonts missing in %1";
    details.logMessage.argument = "a.pdf";
    QVERIFY(ticket->setProblemJobDetails(details));
    // Called twice on purpose; the count of elements below would be 2 if the details were added
    // instead of replaced.
    QVERIFY(ticket->setProblemJobDetails(details)); // replaces
    QCOMPARE(section(*ticket, "Master").childNodes("ProblemJobDetails").size(), 1);
    const SNode element = section(*ticket, "Master").firstChildElement("ProblemJobDetails");
    QStringList names;
    for (const SAttribute &attribute : element.toElement().attributes())
        names << attribute.localName();
    // The job id and the retry state are not among the stored attributes, and the log message goes
    // into a child element of its own.
    QCOMPARE(names, QStringList({"ProblemActionId", "ProblemElementId", "ProblemFlowId",
                                 "RetryFolderId", "RetryJobPath", "ProblemMessage",
                                 "ProblemModule", "ProblemTime", "PathInProblemJobFolder"}));
    // The details hold the time as day, month, year, so "04.05.2024" is the fourth of May. The log
    // message's time is the same moment in ISO form, with the hours unchanged.
    QCOMPARE(element.firstChildElement("LogMessage").attribute("time"),
             QStringLiteral("2024-05-04T06:07:08.009Z"));

    QVERIFY(ticket->save());
    std::unique_ptr<IJT> saved(IJT::open("0A1B2.ijt", false, false));
    ProblemJobDetails read;
    // Set before reading, since these two fields aren't stored: the getter must leave them as the
    // caller had them.
    read.jobId = "kept";
    read.retryState = 1;
    QVERIFY(saved->getProblemJobDetails(read));
    QCOMPARE(read.jobId, QStringLiteral("kept"));
    QCOMPARE(read.retryState, 1);
    QCOMPARE(read.flowId, details.flowId);
    QCOMPARE(read.elementId, details.elementId);
    QCOMPARE(read.retryFolderId, details.retryFolderId);
    QCOMPARE(read.actionId, details.actionId);
    QCOMPARE(read.time, details.time);
    QCOMPARE(read.module, details.module);
    QCOMPARE(read.retryJobPath, details.retryJobPath);
    QCOMPARE(read.message, details.message);
    QCOMPARE(read.pathInProblemJobFolder, details.pathInProblemJobFolder);
    QCOMPARE(read.logMessage, details.logMessage);

    removeSection(*ticket, "Master");
    QVERIFY(!ticket->setProblemJobDetails(details));
    QVERIFY(!ticket->getProblemJobDetails(read));
    QVERIFY(log.contains(SevAssert, QStringLiteral("Missing master section in IJT"),
                         QStringLiteral("IJT::setProblemJobDetails")));
}

void tst_IJTData::attachProblemJobInfo()
{
    ProblemJobInfo info;
    info.sourceFilePath = "/hot/_0A1B2_a.pdf";
    info.flowId = "7";
    info.elementId = "5";
    info.sourceObjectId = "2";
    info.actionId = "3";
    info.message = "failed";
    info.module = "Tool";
    info.time = "01.01.2024 00:00:00.000";
    info.logMessage.severity = SevError;
    info.logMessage.operation = "failed";

    ProblemJobDetails details;
    // Both fields are set beforehand to show what attaching does to them: the flow id survives,
    // although the info brings its own "7", while the retry state of 2 goes back to 0.
    details.flowId = "earlier";
    details.retryState = 2;
    details.attachProblemJobInfo(&info);
    // The job id isn't a field filled in the info; it is taken from the file name "_0A1B2_a.pdf"
    // in the source path.
    QCOMPARE(details.jobId, QStringLiteral("0A1B2"));
    QCOMPARE(details.retryJobPath, info.sourceFilePath);
    QCOMPARE(details.flowId, QStringLiteral("earlier"));
    QCOMPARE(details.elementId, QStringLiteral("5"));
    // The info's source object becomes the folder a retry goes back to.
    QCOMPARE(details.retryFolderId, QStringLiteral("2"));
    QCOMPARE(details.actionId, QStringLiteral("3"));
    QCOMPARE(details.message, QStringLiteral("failed"));
    QCOMPARE(details.module, QStringLiteral("Tool"));
    QCOMPARE(details.time, info.time);
    QCOMPARE(details.logMessage, info.logMessage);
    QCOMPARE(details.retryState, 0);

    ProblemJobDetails untouched;
    untouched.retryState = 1;
    // A null info changes nothing, so even the retry state, which attaching otherwise sets to 0,
    // keeps its value.
    untouched.attachProblemJobInfo(nullptr);
    QCOMPARE(untouched.retryState, 1);
}

QTEST_GUILESS_MAIN(tst_IJTData)
#include "tst_ijtdata.moc"
