#pragma once
// Helpers of the tests of the database objects: an ODBC set-up with one
// SQLite data source, written at test time.
#include "filestestsupport.h"
#include "scriptapi/database/datasource.h"
#include "scriptapi/database/statement.h"
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

namespace DatabaseTest {

// The data source name of the test database.
inline QString dsnName()
{
    return QStringLiteral("LomvardTest");
}
// The name of the SQLite ODBC driver in the test's driver list.
inline QString driverName()
{
    return QStringLiteral("LomvardSQLite");
}

// Points the ODBC driver manager at a driver list and a data source list of
// its own (ODBCSYSINI, ODBCINI) in a temporary folder; the data source
// "LomvardTest" is a SQLite file there. Make it before the first ODBC call
// of the process.
class OdbcSetup
{
public:
    // Empty when ready, else what is missing.
    QString prepare()
    {
        const QString driver = QStringLiteral(SQLITE_ODBC_DRIVER);
        if (driver.isEmpty() || !QFile::exists(driver))
            return QStringLiteral("the SQLite ODBC driver (libsqliteodbc) is not installed; "
                                  "run scripts/install-deps");
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
            return QStringLiteral("Qt's ODBC driver (libqt6sql6-odbc) is not installed; "
                                  "run scripts/install-deps");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        if (!write(QStringLiteral("odbcinst.ini"),
                   QStringLiteral("[%1]\nDescription=SQLite 3 for the tests\nDriver=%2\n")
                       .arg(driverName(), driver))
            || !write(QStringLiteral("odbc.ini"),
                      QStringLiteral("[%1]\nDriver=%2\nDatabase=%3\nTimeout=5000\n")
                          .arg(dsnName(), driverName(), databasePath())))
            return QStringLiteral("cannot write the ODBC lists");
        qputenv("ODBCSYSINI", QFile::encodeName(m_dir.path()));
        qputenv("ODBCINI", QFile::encodeName(m_dir.filePath(QStringLiteral("odbc.ini"))));
        return QString();
    }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("test.db")); }
    QString folder() const { return m_dir.path(); }

    // Runs statements on the SQLite file through Qt's own SQLite driver;
    // `values` are bound to the one "?" of each statement that has one.
    bool seed(const QStringList &statements, const QList<QVariantList> &values = {})
    {
        bool ok = true;
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("seed"));
            db.setDatabaseName(databasePath());
            ok = db.open();
            for (int i = 0; ok && i < statements.size(); ++i) {
                QSqlQuery query(db);
                ok = query.prepare(statements.at(i));
                if (ok && i < values.size()) {
                    for (const QVariant &value : values.at(i))
                        query.addBindValue(value);
                }
                ok = ok && query.exec();
                if (!ok)
                    qWarning("seed: %s", qPrintable(query.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("seed"));
        return ok;
    }

private:
    bool write(const QString &name, const QString &text)
    {
        QFile file(m_dir.filePath(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(text.toUtf8()) == text.toUtf8().size();
    }

    QTemporaryDir m_dir;
};

// Makes data sources and statements as a script's new on "DataSource" and
// "Statement" does, for the call it belongs to.
class DatabaseFactory : public QObject
{
    Q_OBJECT
public:
    explicit DatabaseFactory(FilesTest::Call &call) : m_call(call) {}
    Q_INVOKABLE QObject *dataSource()
    {
        return new Database8::SDataSource(m_call.frame.get(), &m_call.log);
    }
    Q_INVOKABLE QObject *statement(const QJSValue &arguments)
    {
        QJSValueList list;
        const int count = arguments.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < count; ++i)
            list.append(arguments.property(quint32(i)));
        return Database8::Statement::create(list, m_call.frame.get(), &m_call.log,
                                            &m_call.engine);
    }

private:
    FilesTest::Call &m_call;
};

// A call whose scripts can say `new DataSource()` and `new Statement(ds)`.
struct DatabaseCall : FilesTest::Call
{
    DatabaseFactory factory{*this};
    DatabaseCall()
    {
        QJSEngine::setObjectOwnership(&factory, QJSEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("databases"),
                                          engine.newQObject(&factory));
        engine.evaluate(QStringLiteral(
            "function DataSource() { return databases.dataSource(); }\n"
            "function Statement() {"
            " return databases.statement(Array.prototype.slice.call(arguments)); }"));
    }
};

} // namespace DatabaseTest
