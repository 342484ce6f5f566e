#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace DVCore {

// One record of the Mac type and creator table.
class KARNEL_EXPORT PcExchangeContentElement
{
public:
    PcExchangeContentElement() = default;
    PcExchangeContentElement(const QString &extension, const QString &type,
                             const QString &creator, const QString &program);

    QString extension; // with its leading "." as written (".TXT", ".indd")
    QString type;      // four characters, blanks significant ("PDF ")
    QString creator;   // four characters; "????" stands for any creator
    QString program;   // a free description
};

// The table that maps a Mac file type and creator to a PC extension and
// back, read from an XML file whose root holds one "Record" element per
// mapping (attributes "PCExtension", "Type", "Creator", "Program"). Record
// order carries meaning (see the look-ups).
//
// One table is current for the process. A table never changes once loaded;
// replacing the current one hands out a new table while callers that still
// hold the old one keep using it. Any thread may call every function.
class KARNEL_EXPORT PcExchange
{
public:
    // Loads the records of the file; an unreadable or malformed file, or one
    // without "Record" elements, gives an empty table after the assertion
    // "Can't read mac file types / extension correspondance table".
    explicit PcExchange(const QString &filePath);

    // Loads the file and makes it the current table (also when it is
    // empty); returns it.
    static std::shared_ptr<const PcExchange> createPcExchange(const QString &filePath);
    // Loads "PcExchange.xml" from `folder` and makes it current when that
    // file exists (the server's start-up); false, and nothing changes,
    // when it does not.
    static bool loadFromFolder(const QString &folder);
    // The table shipped with the library, in its resources.
    static QString shippedTablePath();
    // The current table; null when none is loaded.
    static std::shared_ptr<const PcExchange> current();
    // Drops the current table; callers holding it keep their copy.
    static void release();

    // The extension (leading "." included) of the first record whose type
    // and creator equal the arguments exactly; otherwise that of the last
    // record with that type and the creator "????". False, `extension`
    // untouched, when neither exists.
    bool findExtension(const QString &type, const QString &creator, QString &extension) const;
    // Type and creator of the first record whose extension equals
    // `extension` without regard to case (the leading "." is compared too).
    bool findFileTypeAndCreator(const QString &extension, QString &type, QString &creator) const;
    // The extension of the first record whose program text equals `program`.
    bool findExtension(const QString &program, QString &extension) const;
    // The program text of every record, in file order, duplicates included.
    QStringList getAllEntries() const;

    QList<PcExchangeContentElement> records() const { return m_records; }
    bool isEmpty() const { return m_records.isEmpty(); }

private:
    QList<PcExchangeContentElement> m_records;
};

} // namespace DVCore
