#pragma once
#include "core/karnel_export.h"
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace DVCore {

// One named SQLite connection of the process to a database file that
// another process writes (the server's log database, read by the designer's
// message panes). Each object owns the connection of its name and removes
// it when closed or destroyed. Used on the thread that opened it.
class KARNEL_EXPORT SqlReadConnection
{
public:
    // The outcome of one statement. `errorNumber` is the driver's native
    // code (SQLite's result code, 17 for a changed schema); -1 when the
    // failure has none, 0 on success.
    struct Result
    {
        bool ok = false;
        int errorNumber = 0;
        QString errorText;
        QList<QVariantList> rows; // the values of each row in column order
    };

    SqlReadConnection() = default;
    ~SqlReadConnection();
    SqlReadConnection(const SqlReadConnection &) = delete;
    SqlReadConnection &operator=(const SqlReadConnection &) = delete;

    // Adds a "QSQLITE" connection named `name` for `path` and opens it.
    // On failure the connection is removed again and `errorText` holds the
    // database's text. A connection already open is closed first.
    bool open(const QString &name, const QString &path, QString *errorText);
    // Removes the named connection; nothing when none is open.
    void close();
    bool isOpen() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }

    // Runs one statement with `values` bound to its placeholders in order.
    Result exec(const QString &statement, const QVariantList &values = {}) const;

private:
    QString m_name; // empty while no connection is open
};

} // namespace DVCore
