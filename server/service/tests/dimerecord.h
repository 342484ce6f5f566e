#pragma once
// The head of one DIME record (version 1) as a client writes it: flags
// (0x04 first record, 0x02 last), the type (a URI when it begins with
// "http", else a media type) padded to 4 bytes, the id (none unless given)
// padded the same, no options; the record's `size` bytes follow it.
#include <QByteArray>

inline QByteArray dimeRecordHead(quint8 flags, const QByteArray &type, quint32 size,
                                 const QByteArray &id = QByteArray())
{
    QByteArray r;
    r.append(char(0x08 | flags));
    r.append(char(type.startsWith("http") ? 0x20 : 0x10));
    r.append(char(0)).append(char(0)); // options length
    r.append(char(id.size() >> 8)).append(char(id.size())); // id length
    r.append(char(type.size() >> 8)).append(char(type.size()));
    r.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    const auto padded = [](QByteArray field) {
        while (field.size() % 4)
            field.append('\0');
        return field;
    };
    return r + padded(id) + padded(type);
}
