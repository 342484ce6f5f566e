// The client service's attachment handler and its six DIME hooks, driven
// directly: received files and stream folders, files and streams sent, the
// error texts, refusals of foreign pointers and types, and what a request
// leaves behind.
#include "server/service/mirabogsoapthread.h"
#include "server/service/soapstreamhandler.h"
#include "core/environment/apppaths.h"
#include "core/files/filesstreamer.h"
#include "tests/support/temproot.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTest>
#include <QThread>
#include <memory>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "stdsoap2.h"

using namespace mirabo;

namespace {

// One gSOAP context that stands for a service thread's request: a test works on it, and the end of
// its scope ends the request. It must not be copied, since both copies would free the same
// context.
struct Context
{
    struct soap *soap = soap_new();
    ~Context()
    {
        // Comes first because the release needs the context while it is still whole. It also
        // disposes of uploads no body took and of downloads that were offered but not sent, which
        // releasesWhatNoBodyTook checks.
        releaseRequestStreams(soap);
        // What the context allocated (a fault among it) goes with it, as a
        // service thread's request ends.
        soap_destroy(soap);
        // gSOAP wants this order: soap_destroy for managed objects, soap_end for the remaining
        // temporary data, and soap_free last for the context itself.
        soap_end(soap);
        soap_free(soap);
    }
};

// Names of files and folders directly in the folder, hidden ones included. A folder that does not
// exist gives an empty list too, so an empty result does not prove that the folder is there.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

// Qt Test runs the private slots as test functions, with init() before and cleanup() after each
// one. errors_data() is no test of its own; it supplies the rows that errors() runs through.
class tst_SoapStreamHandler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void receivesFile();
    void chunksPastTheLimitRefused();
    void receivedFileSkipsLeftoverNames();
    void failedFinalWriteFailsRequest();
    void receivesStream();
    void sendsFile();
    void sendsStream();
    void errors_data();
    void errors();
    void refusesOtherTypes();
    void refusesPointersNotOffered();
    void releasesWhatNoBodyTook();
    void twoThreadsReceiveAtOnce();
    void removesLeftoversOfEarlierRuns();

private:
    // Created anew in init() for every test, so file counts in one test cannot be upset by files
    // of another.
    std::unique_ptr<TestSupport::TempRoot> m_root;
    // Folder below m_root that received files go to. Stream folders are not made here but in the
    // application's own temp folder.
    QString m_temp;
};

void tst_SoapStreamHandler::init()
{
    m_root = std::make_unique<TestSupport::TempRoot>();
    m_temp = m_root->makeFolder(QStringLiteral("server-temp"));
    // A static setting, not one of a context or handler: the handlers on the threads of
    // twoThreadsReceiveAtOnce() find the folder through it as well.
    MiraboGSoapThread::setTempFilesFolder(m_temp);
}

void tst_SoapStreamHandler::cleanup()
{
    // Emptied before the root is let go, so the static setting does not outlive the folder it
    // names.
    MiraboGSoapThread::setTempFilesFolder(QString());
    m_root.reset();
}

void tst_SoapStreamHandler::receivesFile()
{
    Context context;
    // The content type picks the kind of handler: "data/bin" receives into a single file,
    // "streamer" unpacks into a folder. The id may be null, as other tests here show.
    void *handle = DimeWriteOpen(context.soap, "id", "data/bin", nullptr);
    QVERIFY(handle);
    QCOMPARE(DimeWrite(context.soap, handle, "abc", 3), SOAP_OK);
    QCOMPARE(DimeWrite(context.soap, handle, "def", 3), SOAP_OK);
    DimeWriteClose(context.soap, handle);
    // takeUpload hands the handler over to the caller, who must delete it. It comes after
    // DimeWriteClose, which completes the file.
    std::unique_ptr<SoapStreamHandler> handler(takeUpload(context.soap, handle));
    QVERIFY(handler);
    QCOMPARE(handler->type(), SoapStreamHandler::Closed);
    QVERIFY(!handler->isThereError());
    QCOMPARE(handler->getError(), QStringLiteral("NONE"));
    const QFileInfo received(handler->getFile()->fileName());
    QVERIFY(!handler->getFile()->isOpen());
    QCOMPARE(received.absolutePath(), QFileInfo(m_temp).absoluteFilePath());
    QVERIFY2(received.fileName().startsWith(QLatin1String("DownloadingFile_"))
                 && received.fileName().endsWith(QLatin1String(".dwl.tmp")),
             qPrintable(received.fileName()));
    // Uploads may hold private data on a shared machine: neither group nor others may read the
    // file, and others may not write it. The owner's bits are not compared.
    QCOMPARE(received.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    QFile file(received.absoluteFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("abcdef"));
    // Taken once only; the body's release leaves the file for the body.
    QVERIFY(!takeUpload(context.soap, handle));
    // Deleting a handler that was taken does not delete its file. A body that wants it gone has to
    // ask, as receivesStream() does with removeReceived().
    handler.reset();
    QVERIFY(received.exists());
}

void tst_SoapStreamHandler::chunksPastTheLimitRefused()
{
    // The chunks of one record are counted together: one that would take
    // the record past 2^31 - 1 bytes is refused with a fault before a byte
    // of it is read (the pointer below holds one byte only), and the
    // request ends with that fault, not with a DIME error.
    Context context;
    void *handle = DimeWriteOpen(context.soap, "id", "data/bin", nullptr);
    QVERIFY(handle);
    QCOMPARE(DimeWrite(context.soap, handle, "abc", 3), SOAP_OK);
    // The 3 bytes already written plus 2147483645 make 2147483648, one past the limit. The piece
    // alone would fit, so this passes only if the chunks are added up.
    QCOMPARE(DimeWrite(context.soap, handle, "x", size_t(0x7FFFFFFF) - 2), int(SOAP_FAULT));
    QCOMPARE(context.soap->error, int(SOAP_FAULT));
    // soap_faultstring gives the address of the text's pointer, so both the address and the text
    // behind it are checked before use.
    const char **fault = soap_faultstring(context.soap);
    QVERIFY(fault && *fault);
    QVERIFY2(QByteArray(*fault).contains("an upload is limited to 2147483647 bytes"), *fault);
    DimeWriteClose(context.soap, handle);
}

void tst_SoapStreamHandler::receivedFileSkipsLeftoverNames()
{
    // A leftover of the next name is removed first; the upload never writes
    // into a file it did not create.
    const QString next = MiraboGSoapThread::getNextFileName();
    // "DownloadingFile_" is 16 characters long, so the digits run from index 16 to the first dot.
    // From "DownloadingFile_41.dwl.tmp" this takes 41, and the leftover is planted as number 42.
    const int number = next.mid(16, next.indexOf(QLatin1Char('.')) - 16).toInt();
    const QString leftover =
        QDir(m_temp).filePath(QStringLiteral("DownloadingFile_%1.dwl.tmp").arg(number + 1));
    // writeFile takes a path relative to the root, hence the conversion of the absolute one.
    m_root->writeFile(QDir(m_root->path()).relativeFilePath(leftover), "old");
    Context context;
    void *handle = DimeWriteOpen(context.soap, nullptr, "data/bin", nullptr);
    QVERIFY(handle);
    QCOMPARE(DimeWrite(context.soap, handle, "new", 3), SOAP_OK);
    DimeWriteClose(context.soap, handle);
    std::unique_ptr<SoapStreamHandler> handler(takeUpload(context.soap, handle));
    // The same name shows that the leftover was replaced and its number not skipped. Old and new
    // content are equally long, so the bytes themselves are compared below.
    QCOMPARE(handler->getFile()->fileName(), leftover);
    QFile file(leftover);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new"));
}

// What the child process of failedFinalWriteFailsRequest found; 0 when the
// request failed as it must.
static int receiveBeyondFileSizeLimit()
{
    // The bytes fit the file's write buffer: the disk refuses them only when
    // the handler writes them out at the end, as on a disk that fills up.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
    // process. Of the results below, 10 and up mean that the setup failed, 1 to 3 that the request
    // behaved wrongly.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 10;
    // Lowers the soft limit to 16 bytes, far below the 1000 sent. The hard limit keeps the value
    // just read.
    limit.rlim_cur = 16;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 11;
    // Destroyed when this function returns, before the caller's _exit, which would run no
    // destructors. The parent's check for an empty temp folder depends on that.
    Context context;
    void *handle = DimeWriteOpen(context.soap, nullptr, "data/bin", nullptr);
    if (!handle)
        return 12;
    const QByteArray bytes(1000, 'x');
    if (DimeWrite(context.soap, handle, bytes.constData(), static_cast<size_t>(bytes.size()))
        != SOAP_OK)
        return 13; // refused early: the end is not what is tested
    DimeWriteClose(context.soap, handle);
    // DimeWriteClose gives no result that could be tested here, so a failed final write has to
    // show in the context's error.
    if (context.soap->error == SOAP_OK)
        return 1; // counted as received
    const char **fault = soap_faultstring(context.soap);
    if (!fault || !*fault || !QByteArray(*fault).contains("could not store"))
        return 2;
    if (takeUpload(context.soap, handle))
        return 3; // a body would take the cut file
    return 0;
}

void tst_SoapStreamHandler::failedFinalWriteFailsRequest()
{
    // The file size limit is set in a child process only, so that nothing
    // else of this process meets it.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // The child leaves through _exit, so it neither returns into the test runner nor destroys its
    // copy of m_root, whose folder the parent still uses.
    if (child == 0) {
        ::alarm(30); // a hung child ends
        ::_exit(receiveBeyondFileSizeLimit());
    }
    int status = 0;
    pid_t done = 0;
    // Polls for about 30 seconds, 600 rounds of 50 ms. waitpid with WNOHANG returns 0 as long as
    // the child runs.
    for (int i = 0; i < 600 && done == 0; ++i) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0)
            QThread::msleep(50);
    }
    // The second waitpid collects the killed child, which would otherwise stay as a zombie.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        QFAIL("the child did not end");
    }
    // The exit code means something only after a normal exit. A child ended by its alarm is
    // reported here.
    QVERIFY2(WIFEXITED(status), "the child ended by a signal");
    QCOMPARE(WEXITSTATUS(status), 0);
    // What the child received went with its request.
    QVERIFY2(entries(m_temp).isEmpty(), qPrintable(entries(m_temp).join(QLatin1Char(' '))));
}

void tst_SoapStreamHandler::receivesStream()
{
    const QString source = m_root->makeFolder(QStringLiteral("source/Job"));
    m_root->writeFile(QStringLiteral("source/Job/a.txt"), "alpha");
    m_root->writeFile(QStringLiteral("source/Job/sub/b.txt"), "beta");
    // The real sender produces the bytes, so the test does not have to know the stream's format
    // and checks that both ends agree.
    DVCore::FilesStreamer streamer(source);
    const qint64 size = streamer.getFullSize();
    QByteArray bytes(static_cast<int>(size), '\0');
    QCOMPARE(streamer.getData(bytes.data(), static_cast<int>(size)), static_cast<int>(size));

    Context context;
    // The loop below cuts the stream every 7 bytes, without regard to names or contents: 20 bytes
    // would go as 7, 7 and 6. The writer must therefore keep its state between calls.
    void *handle = DimeWriteOpen(context.soap, nullptr, "streamer", nullptr);
    QVERIFY(handle);
    // In pieces of any size.
    for (qsizetype at = 0; at < bytes.size(); at += 7)
        QCOMPARE(DimeWrite(context.soap, handle, bytes.constData() + at,
                           static_cast<size_t>(qMin<qsizetype>(7, bytes.size() - at))),
                 SOAP_OK);
    DimeWriteClose(context.soap, handle);
    std::unique_ptr<SoapStreamHandler> handler(takeUpload(context.soap, handle));
    QVERIFY(handler && handler->getStreamerW());
    DVCore::FilesStreamerW *writer = handler->getStreamerW();
    QVERIFY(writer->isOk());
    QCOMPARE(writer->getMainFile(), QStringLiteral("Job"));
    QCOMPARE(writer->receivedBytes(), size);
    // The destination is a folder made for this one upload, and the source's top folder "Job" is
    // recreated inside it.
    const QFileInfo destination(writer->destination());
    QVERIFY2(destination.fileName().startsWith(QLatin1String("downl_")),
             qPrintable(destination.fileName()));
    QCOMPARE(destination.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    QFile b(destination.absoluteFilePath() + QStringLiteral("/Job/sub/b.txt"));
    QVERIFY(b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), QByteArray("beta"));
    // Removes the whole destination folder, not just the files in it.
    handler->removeReceived();
    QVERIFY(!QFileInfo::exists(destination.absoluteFilePath()));
}

void tst_SoapStreamHandler::sendsFile()
{
    const QString path = m_root->writeFile(QStringLiteral("send.bin"), "0123456789");
    Context context;
    auto *file = new QFile(path);
    // Only a pointer offered beforehand can be opened for sending. The context takes charge of the
    // QFile from here, so the test must not delete it; false keeps the file on disk after sending.
    offerDownload(context.soap, file, false);
    void *handle = DimeReadOpen(context.soap, file, nullptr, "data/bin", nullptr);
    QVERIFY(handle);
    QCOMPARE(context.soap->error, SOAP_OK);
    char buffer[6] = {};
    // Reads of 4 and then 6 bytes use up the 10 bytes of the file, so the next read starts exactly
    // at its end.
    QCOMPARE(DimeRead(context.soap, handle, buffer, 4), size_t(4));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
    QCOMPARE(DimeRead(context.soap, handle, buffer, 6), size_t(6));
    QCOMPARE(QByteArray(buffer, 6), QByteArray("456789"));
    // Past the end: fewer bytes than asked is a failure of the piece.
    QCOMPARE(DimeRead(context.soap, handle, buffer, 1), size_t(0));
    QVERIFY(static_cast<SoapStreamHandler *>(handle)->getError().startsWith(
        QLatin1String("Can't read from file ")));
    DimeReadClose(context.soap, handle); // deletes the handler and the QFile
    QVERIFY(QFileInfo::exists(path)); // the job's own file stays

    // A download archive of its own goes once sent.
    const QString archive = m_root->writeFile(QStringLiteral("archive.zip"), "zip");
    auto *archiveFile = new QFile(archive);
    // With true the file on disk is removed as well when the handle is closed, not just the QFile
    // object.
    offerDownload(context.soap, archiveFile, true);
    handle = DimeReadOpen(context.soap, archiveFile, nullptr, "data/bin", nullptr);
    QVERIFY(handle);
    QCOMPARE(DimeRead(context.soap, handle, buffer, 3), size_t(3));
    DimeReadClose(context.soap, handle);
    QVERIFY(!QFileInfo::exists(archive));
}

void tst_SoapStreamHandler::sendsStream()
{
    m_root->writeFile(QStringLiteral("tree/Job/a.txt"), "alpha");
    auto *streamer = new DVCore::FilesStreamer(m_root->filePath(QStringLiteral("tree/Job")));
    // Taken before the streamer is offered, while it still belongs to the test.
    const qint64 size = streamer->getFullSize();
    Context context;
    offerDownload(context.soap, streamer);
    void *handle = DimeReadOpen(context.soap, streamer, nullptr, "streamer", nullptr);
    QVERIFY(handle);
    QByteArray bytes(static_cast<int>(size), '\0');
    QCOMPARE(DimeRead(context.soap, handle, bytes.data(), static_cast<size_t>(size)),
             static_cast<size_t>(size));
    DimeReadClose(context.soap, handle);
    // Unpacking the sent bytes with the receiving class makes this a round trip: the tree must
    // come back under the new folder with its top folder "Job".
    DVCore::FilesStreamerW writer(m_root->filePath(QStringLiteral("back")));
    writer.addData(bytes);
    // Ends the stream before the result is judged and the file is read back.
    writer.endWork();
    QVERIFY(writer.isOk());
    QFile a(m_root->filePath(QStringLiteral("back/Job/a.txt")));
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), QByteArray("alpha"));
}

void tst_SoapStreamHandler::errors_data()
{
    // The number selects the branch in errors(): 1 sends a file, 3 sends a stream, and any other
    // value receives a file. A %1 in the text stands for the name of the handler's file.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("file to send missing") << 1 << "Can't open %1 file for read";
    QTest::newRow("stream source missing") << 3 << "Source path is invalid";
    QTest::newRow("no temp folder for the received file") << 2 << "Can't open %1 file for write";
}

void tst_SoapStreamHandler::errors()
{
    QFETCH(int, kind);
    QFETCH(QString, error);
    // Its parent folder is never created either, so opening has to fail.
    const QString missing = m_root->filePath(QStringLiteral("missing/none.bin"));
    std::unique_ptr<SoapStreamHandler> handler;
    if (kind == 1) {
        handler = std::make_unique<SoapStreamHandler>(SoapStreamHandler::ReadFile, new QFile(missing));
    } else if (kind == 3) {
        handler = std::make_unique<SoapStreamHandler>(SoapStreamHandler::ReadStreamer,
                                                      new DVCore::FilesStreamer(missing));
    } else {
        // Points the setting at a folder that does not exist, so the handler cannot create its
        // file there. cleanup() resets the setting afterwards.
        MiraboGSoapThread::setTempFilesFolder(m_root->filePath(QStringLiteral("missing")));
        handler = std::make_unique<SoapStreamHandler>(SoapStreamHandler::WriteFile, nullptr);
    }
    // The constructor already tries to open its source or target and keeps the failure as an error
    // text; nothing is thrown.
    QVERIFY(handler->isThereError());
    // A handler for a stream has no QFile, so the name stays empty there. Its expected text has no
    // %1 and is compared as it stands.
    const QString name = handler->getFile() ? handler->getFile()->fileName() : QString();
    QCOMPARE(handler->getError(), error.contains(QLatin1String("%1")) ? error.arg(name) : error);
    // The first error stays.
    handler->setError(QStringLiteral("later"));
    QVERIFY(handler->getError() != QLatin1String("later"));
    // After close nothing moves.
    handler->close();
    char byte = 0;
    QCOMPARE(handler->getData(&byte, 1), 0);
}

void tst_SoapStreamHandler::refusesOtherTypes()
{
    Context context;
    // Refused with the fault an upload sent otherwise gets, naming the type.
    QVERIFY(!DimeWriteOpen(context.soap, nullptr, "application/zip", nullptr));
    QCOMPARE(context.soap->error, SOAP_FAULT);
    const char *fault = *soap_faultstring(context.soap);
    QVERIFY(fault);
    QVERIFY2(QByteArray(fault).contains("did not arrive as a \"data/bin\" attachment")
                 && QByteArray(fault).contains("\"application/zip\""),
             fault);
    // Cleared by hand so that the next refusal is judged without the fault of the first.
    context.soap->error = SOAP_OK;
    QVERIFY(!DimeWriteOpen(context.soap, nullptr, nullptr, nullptr));
    // Both refusals came before a file was created.
    QVERIFY(entries(m_temp).isEmpty());
    // A write to something that is no handler of this context fails.
    char bytes[4] = {};
    // The handle must be looked up among the context's handlers, not cast and used: these four
    // bytes are no handler object.
    QCOMPARE(DimeWrite(context.soap, bytes, "x", 1), SOAP_DIME_ERROR);
    QCOMPARE(DimeWrite(context.soap, nullptr, "x", 1), SOAP_DIME_ERROR);
}

void tst_SoapStreamHandler::refusesPointersNotOffered()
{
    Context context;
    // Inline data or any pointer the bodies did not offer is never taken
    // for a file or a stream: no handle, and the answer ends.
    unsigned char inlineData[16] = {};
    QVERIFY(!DimeReadOpen(context.soap, inlineData, nullptr, "data/bin", nullptr));
    // No fault text is looked for here, unlike with a refused upload: the error code alone ends
    // the answer.
    QCOMPARE(context.soap->error, SOAP_EOF);
    QVERIFY(!takeUpload(context.soap, inlineData));
    // Offered as a file, asked for as a stream.
    const QString path = m_root->writeFile(QStringLiteral("f.bin"), "x");
    auto *file = new QFile(path);
    offerDownload(context.soap, file, false);
    QVERIFY(!DimeReadOpen(context.soap, file, nullptr, "streamer", nullptr));
    // Released with the request.
}

void tst_SoapStreamHandler::releasesWhatNoBodyTook()
{
    const QString archive = m_root->writeFile(QStringLiteral("never-sent.zip"), "zip");
    {
        // The inner scope is the request; its closing brace runs the destructor whose effects are
        // checked below.
        Context context;
        void *file = DimeWriteOpen(context.soap, nullptr, "data/bin", nullptr);
        // Left open on purpose, with no data and no close, like a request that breaks off within
        // an attachment.
        void *stream = DimeWriteOpen(context.soap, nullptr, "streamer", nullptr);
        QVERIFY(file && stream);
        QCOMPARE(DimeWrite(context.soap, file, "abc", 3), SOAP_OK);
        DimeWriteClose(context.soap, file);
        // Two uploads are open but one entry is counted, because the stream's folder lies outside
        // m_temp.
        QCOMPARE(entries(m_temp).size(), 1);
        // Never opened for sending, yet the archive must still be deleted at the end of the
        // request.
        offerDownload(context.soap, new QFile(archive), true);
    }
    QVERIFY(entries(m_temp).isEmpty());
    QVERIFY(!QFileInfo::exists(archive));
    const QStringList left = entries(DVCore::AppPaths::tempFolder());
    // This folder may hold entries that are not the test's, so it is searched for the prefix and
    // not expected to be empty.
    for (const QString &name : left)
        QVERIFY2(!name.startsWith(QLatin1String("downl_")), qPrintable(name));
}

void tst_SoapStreamHandler::twoThreadsReceiveAtOnce()
{
    constexpr int kPerThread = 50;
    QStringList names[2];
    // Each thread has a context of its own, because a gSOAP context must not be used by two
    // threads at once. Each also fills its own list, so the lists need no lock.
    auto receive = [](QStringList *out) {
        Context context;
        for (int i = 0; i < kPerThread; ++i) {
            void *handle = DimeWriteOpen(context.soap, nullptr, "data/bin", nullptr);
            // A refused open is skipped here and shows up later as a list shorter than 50.
            if (!handle)
                continue;
            const QByteArray bytes = QByteArray::number(i);
            DimeWrite(context.soap, handle, bytes.constData(), static_cast<size_t>(bytes.size()));
            DimeWriteClose(context.soap, handle);
            std::unique_ptr<SoapStreamHandler> handler(takeUpload(context.soap, handle));
            out->append(handler->getFile()->fileName());
        }
    };
    std::unique_ptr<QThread> first(QThread::create(receive, &names[0]));
    std::unique_ptr<QThread> second(QThread::create(receive, &names[1]));
    first->start();
    second->start();
    // The lists may be read only after both threads have ended; wait() also limits a hang to 30
    // seconds each.
    QVERIFY(first->wait(30000));
    QVERIFY(second->wait(30000));
    QCOMPARE(names[0].size(), kPerThread);
    QCOMPARE(names[1].size(), kPerThread);
    const QSet<QString> all(names[0].begin(), names[0].end());
    QSet<QString> both = all;
    both.unite(QSet<QString>(names[1].begin(), names[1].end()));
    // A name given out twice, within one thread or across both, would leave the set below 100. The
    // folder count that follows confirms that there are as many files on disk.
    QCOMPARE(both.size(), 2 * kPerThread);
    QCOMPARE(entries(m_temp).size(), 2 * kPerThread);
}

void tst_SoapStreamHandler::removesLeftoversOfEarlierRuns()
{
    const QString privateTemp = m_root->makeFolder(QStringLiteral("private-temp"));
    // The forms that count as leftovers: in the server's folder, a received file with a decimal
    // number; in the private one, folders whose name ends in hexadecimal digits after "downl_" or
    // after a received file's full name.
    const QStringList gone{
        m_root->writeFile(QStringLiteral("server-temp/DownloadingFile_0.dwl.tmp"), "x"),
        m_root->writeFile(QStringLiteral("server-temp/DownloadingFile_17.dwl.tmp"), "x"),
        m_root->writeFile(QStringLiteral("private-temp/downl_0a1b2c/Job/a.txt"), "x"),
        m_root->writeFile(QStringLiteral("private-temp/DownloadingFile_3.dwl.tmp_ff00e1/job.pdf"),
                          "x"),
    };
    // Near misses that must stay: no number, a foreign name, a suffix that is not hexadecimal,
    // another prefix, and a received file's name in the private folder without the suffix.
    const QStringList kept{
        m_root->writeFile(QStringLiteral("server-temp/DownloadingFile_x.dwl.tmp"), "x"),
        m_root->writeFile(QStringLiteral("server-temp/notes.txt"), "x"),
        m_root->writeFile(QStringLiteral("private-temp/downl_notahex/a.txt"), "x"),
        m_root->writeFile(QStringLiteral("private-temp/other_0a1b2c/a.txt"), "x"),
        m_root->writeFile(QStringLiteral("private-temp/DownloadingFile_4.dwl.tmp"), "x"),
    };
    // Counts top-level entries, two files and two folders. A folder counts once, whatever it
    // contains.
    QCOMPARE(removeLeftoverStreams(m_temp, privateTemp), 4);
    for (const QString &path : gone)
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("private-temp/downl_0a1b2c"))));
    for (const QString &path : kept)
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    // An empty name must mean no folder at all. QDir takes an empty path as the current directory,
    // which must not be cleaned.
    QCOMPARE(removeLeftoverStreams(QString(), QString()), 0);
}

// Supplies main() with an application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_SoapStreamHandler)
#include "tst_soapstreamhandler.moc"
