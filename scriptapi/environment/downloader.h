#pragma once
#include "scriptapi/vespid_export.h"
#include <QString>
#include <functional>
#include <memory>

class QIODevice;
class DownloaderTransfer;

// Fetches one resource named by an ftp or http URL into a device the caller
// opened for writing; the engine behind the environment object's download.
// The transfer runs on the calling thread, which it blocks until it ends.
// The result text is the whole report: "OK", "Invalid URL", "Unknown
// scheme", "Data receive timeout", "HTTP error <status>", "Download
// aborted", or the transfer's own error (a failed login, an unknown host).
//
// - ftp: port 21 unless given; the URL's user and password log in (none:
//   anonymous); the URL's path is fetched in binary mode, as an absolute
//   path on the server.
// - http: port 80 unless given; the URL's user and password go as basic
//   authentication; the request target is the whole URL as given (query
//   included), without its user information and fragment. Only a 2xx answer
//   is written; any other status fails with "HTTP error <status>" and
//   writes nothing. Redirections are not followed.
// - any other scheme (https included): "Unknown scheme".
// The transfer ends with "Data receive timeout" when no data arrives for
// the idle time, counted from the start and then between arrivals. Data
// written before a failure stays in the device.
//
// One downloader serves one transfer. abort() may come from any thread.
class VESPID_EXPORT Downloader
{
public:
    static constexpr int kDefaultIdleTimeoutMs = 30000;

    explicit Downloader(const QString &url);
    ~Downloader();
    Downloader(const Downloader &) = delete;
    Downloader &operator=(const Downloader &) = delete;

    // Milliseconds without data before the transfer ends (30000).
    void setIdleTimeout(int milliseconds);
    // Asked about every 100 ms while the transfer runs; true ends it as an
    // abort. Called on the transferring thread.
    void setStopCheck(std::function<bool()> stop);
    // Any thread: ends the running transfer at once (or the next one before
    // it starts) with "Download aborted".
    void abort();
    // Fetches the URL into `output`; "OK" or the reason.
    QString run(QIODevice *output);

    // One transfer with the defaults.
    static QString load(const QString &url, QIODevice *output);

private:
    std::unique_ptr<DownloaderTransfer> d;
};
