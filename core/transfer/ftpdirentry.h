#pragma once
#include "core/karnel_export.h"
#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>

// What a folder browser shows of one remote entry: name, size, times and
// kind. Qt 4 had this class in its network module; ours keeps its name and
// the part of its interface that listings use. A copyable value.
class KARNEL_EXPORT QUrlInfo
{
public:
    enum PermissionSpec {
        ReadOwner = 00400, WriteOwner = 00200, ExeOwner = 00100,
        ReadGroup = 00040, WriteGroup = 00020, ExeGroup = 00010,
        ReadOther = 00004, WriteOther = 00002, ExeOther = 00001,
    };

    QUrlInfo() = default;

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; m_valid = true; }
    int permissions() const { return m_permissions; }
    void setPermissions(int permissions) { m_permissions = permissions; }
    QString owner() const { return m_owner; }
    void setOwner(const QString &owner) { m_owner = owner; }
    QString group() const { return m_group; }
    void setGroup(const QString &group) { m_group = group; }
    qint64 size() const { return m_size; }
    void setSize(qint64 size) { m_size = size; }
    QDateTime lastModified() const { return m_lastModified; }
    void setLastModified(const QDateTime &time) { m_lastModified = time; }
    QDateTime lastRead() const { return m_lastRead; }
    void setLastRead(const QDateTime &time) { m_lastRead = time; }
    bool isDir() const { return m_dir; }
    void setDir(bool dir) { m_dir = dir; }
    bool isFile() const { return m_file; }
    void setFile(bool file) { m_file = file; }
    bool isSymLink() const { return m_symLink; }
    void setSymLink(bool link) { m_symLink = link; }
    bool isWritable() const { return m_writable; }
    void setWritable(bool writable) { m_writable = writable; }
    bool isReadable() const { return m_readable; }
    void setReadable(bool readable) { m_readable = readable; }
    bool isExecutable() const { return m_executable; }
    void setExecutable(bool executable) { m_executable = executable; }
    bool isValid() const { return m_valid; }

private:
    QString m_name;
    int m_permissions = 0;
    QString m_owner;
    QString m_group;
    qint64 m_size = 0;
    QDateTime m_lastModified;
    QDateTime m_lastRead;
    bool m_dir = false;
    bool m_file = false;
    bool m_symLink = false;
    bool m_writable = false;
    bool m_readable = false;
    bool m_executable = false;
    bool m_valid = false;
};
Q_DECLARE_METATYPE(QUrlInfo)

namespace DVCore {

// One entry of a server's folder listing, as the listing parser reports it:
// the listing line, the entry's name, whether it is a folder, its size and
// the text of its time, all as the server's bytes.
struct KARNEL_EXPORT FtpDirListEvent
{
    QByteArray entry;
    QByteArray fileName;
    int isDir = 0; // nonzero for a folder
    qint64 size = 0;
    QByteArray fileTime;
};

// Reads one line of a LIST reply. Understood: Unix "ls -l" lines (with or
// without a group column, links as files, the "folder" column of some Mac
// servers), MS-DOS and IIS lines ("04-27-00  09:09PM  <DIR>  name") and
// EPLF ("+i8388621.48594,m825718503,r,s280,\tname"). The time text is
// "MMM dd hh:mm" or "MMM dd yyyy" for Unix lines, "MM-dd-yy hh:mmAP" for
// MS-DOS lines. False for lines that name no entry ("total 12") and for
// lines in no known form.
KARNEL_EXPORT bool parseFtpListLine(const QByteArray &line, FtpDirListEvent *event);
// Reads one line of an MLSD reply ("type=file;size=12;modify=20261230031700; name"):
// the facts type, size and modify, the name after the first space. The
// time text is the modify fact (UTC, to the second). False for the folder
// itself and its parent ("cdir", "pdir"), for names ".", ".." and
// AppleDouble companions ("._" names), and for lines without a type or
// a name; the event needs no acceptListEvent.
KARNEL_EXPORT bool parseFtpMachineLine(const QByteArray &line, FtpDirListEvent *event);

// The entries a listing keeps: one accepted event of a listing becomes an
// FtpItem. A copyable value.
class KARNEL_EXPORT FtpItem
{
public:
    FtpItem() = default;
    // Builds the entry of `event`; the time text is tried with the forty
    // formats of parseDateTime.
    FtpItem(const FtpDirListEvent &event, const QString &parentPath);

    // Parent path and name joined by "/", without leading "/" and "\".
    QString getAbsolutePath() const;

    bool isDir() const { return m_isDir; }
    QString name() const { return m_name; }
    QString parentPath() const { return m_parentPath; }
    qint64 size() const { return m_size; }
    void setSize(qint64 size) { m_size = size; }
    QDateTime lastModified() const { return m_lastModified; }

    // How exact a listing's time is: to the second (a time stamp of the
    // server), the minute ("Mar 05 14:10") or the day ("Jul 03 2025", which
    // a Unix listing gives once an entry is six months old).
    enum class Precision { Second, Minute, Day };
    Precision timePrecision() const { return m_precision; }
    // A listing's time, as read by readListedTime.
    struct ListedTime
    {
        QDateTime time; // local time (a time stamp: UTC); invalid when the text is in no known form
        Precision precision = Precision::Minute;
    };
    // The one reading of a listing's time text, for every listing: a time
    // stamp of the machine listing ("20261230031700", UTC, to the second),
    // else the first of the forty formats that reads it (parseDateTime), a time
    // without a year ("Mar 05 14:10") completed with the nearest year that
    // puts it in the past at `now` (a day of grace for the server's clock
    // and zone), a two-digit year ("07-18-00") in the century that puts it
    // nearest before `now`; and how exact it is.
    static ListedTime readListedTime(const QString &timeText, const QDateTime &now);
    // Whether `known`, a time of the entry known before (recorded when it
    // was taken, or judged by an earlier listing), is the listed time at
    // the listing's precision: the same second, minute or day.
    static bool sameListedTime(const QDateTime &known, const QDateTime &listed, Precision precision);

    // The first of the forty listing date formats that reads the text as a
    // valid date and time; invalid when none does.
    static QDateTime parseDateTime(const QString &timeText);

    // Decides about one event of a listing. Names ".", ".." and AppleDouble
    // companions ("._" names) are refused; a "folder" line (second column
    // "folder") is read again from its text: its name follows the date, its
    // size is 0 and its time text the date. True with the event to keep in
    // `accepted`.
    static bool acceptListEvent(const FtpDirListEvent &event, FtpDirListEvent *accepted);
    // The browser's view of an accepted event; `now` is the local time the
    // year of a recent entry ("Mar 05 14:10") is taken from.
    static QUrlInfo makeUrlInfo(const FtpDirListEvent &event, const QDateTime &now);
    // The date of the browser's view (see makeUrlInfo).
    static QDateTime urlInfoDate(const QByteArray &timeText, const QDateTime &now);

private:
    bool m_isDir = false;
    QString m_name;
    QString m_parentPath;
    qint64 m_size = 0;
    QDateTime m_lastModified;
    Precision m_precision = Precision::Minute;
};

} // namespace DVCore
