#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QJSValue>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <memory>

class QJSEngine;
class QSqlQuery;
class QSqlRecord;

namespace Database8 {

class SDataSource;

// The script class "Statement": one forward-only query on a data source's
// newest connection, read row by row (isRowAvailable, fetchRow) with typed
// getters. A statement made before its data source connected has no query
// and answers every call with its neutral result. It is listed by its data
// source exactly while it links to it. Columns are given by position or by
// name (found in the fetched row). Used on the thread of its call.
class VESPID_EXPORT Statement : public FrameworkObject
{
    Q_OBJECT
public:
    // Copies the codec names of the data source, registers with it and,
    // when it is connected, makes a query on its newest connection.
    // `interpreter` (may be null) makes the byte arrays getBinary returns.
    Statement(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, SDataSource *dataSource,
              QJSEngine *interpreter);
    // A new query on the same connection, registered with the same data
    // source; no result or row is copied.
    Statement(const Statement &other);
    Statement &operator=(const Statement &) = delete;
    // Leaves its data source.
    ~Statement() override;

    // What a script's new on "Statement" builds: exactly one argument, a
    // DataSource; otherwise the script errors "Invalid number of arguments
    // passed to Statement constructor" or "Invalid argument passed to
    // Statement constructor" through `interpreter`, and null.
    static Statement *create(const QJSValueList &arguments, IFrameworkEnvironment *frame,
                             DVCore::ILogInterface *log, QJSEngine *interpreter);

    SDataSource *dataSource() const { return m_dataSource.data(); }
    bool hasQuery() const { return bool(m_query); }

public slots:
    // Runs the SQL text of the script (converted by the query codec); true
    // when it ran. A failed statement gives false whatever number its
    // driver attaches to the error.
    bool execute(const QString &sql);
    bool isOK() const;
    // No error is recorded for the last run.
    bool isSuccess() const;
    // Qt's driver hands on no "success with information" outcome; every
    // error it records is a failure, so this is false.
    bool isSuccessWithInfo() const;
    int getCode() const;       // the driver's native error number, else 0
    QString getMessage() const; // database and driver text of the error
    bool isValid() const;
    // User tables when the type contains "TABLE", then views when it
    // contains "VIEW" (case-sensitive).
    QStringList tables(const QString &table_type) const;
    QStringList columns(const QString &table_name) const;
    int getRowCount() const;
    int getNumColumns() const;
    QString getColumnName(int column) const;
    QString getColumnDataType(const QJSValue &column) const;
    int getColumnSize(const QJSValue &column) const;
    // Advances once to the next row unless that was done and not yet
    // fetched; whether the row exists.
    bool isRowAvailable();
    // Takes the row isRowAvailable saw, or advances; the row becomes the
    // current one.
    void fetchRow();
    // Typed values of the current row; null when the column's kind cannot
    // serve the type, for an unknown column, or before a row was fetched.
    QJSValue getString(const QJSValue &column, const QString &encoding);
    QJSValue getString(const QJSValue &column);
    QJSValue getNumber(const QJSValue &column);
    QJSValue getDate(const QJSValue &column);
    // A new ByteArray with the bytes of a binary column; empty for others.
    QJSValue getBinary(const QJSValue &column);
    // Ends the query for good; with true also leaves the data source.
    void deleteQuery(bool bDeleteDatabase);
    void deleteQuery();

public:
    // For native callers: the typed value (invalid for null), and the bytes
    // getBinary gives.
    QVariant value(const QJSValue &column, int requestedType, const QString &encoding) const;
    QByteArray binaryValue(const QJSValue &column) const;

private:
    friend class SDataSource;
    void makeQuery(SDataSource *dataSource);
    // The data source forgets this statement; only the link goes here.
    void cutFromDataSource() { m_dataSource.clear(); }
    // The position of a column given by number, or by name in `record`
    // (converted by the query codec); -1 when unknown.
    int positionOf(const QJSValue &column, const QSqlRecord &record) const;
    QString kindAt(int position) const;
    QJSValue scriptValue(const QVariant &value) const;
    QJSEngine *engine() const;

    QPointer<SDataSource> m_dataSource;
    std::unique_ptr<QSqlQuery> m_query;
    std::unique_ptr<QSqlRecord> m_currentRow; // never null
    bool m_rowPrefetched = false;
    bool m_prefetchedRowAvailable = false;
    QString m_queryCodec;
    QString m_dataCodec;
    QJSEngine *m_pInterpreter = nullptr; // not owned, may be null
};

} // namespace Database8
