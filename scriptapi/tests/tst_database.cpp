/*
 * Exercises the script database classes against a SQLite file reached through Qt's ODBC driver,
 * together with the free conversion and masking functions beneath them. Table-driven cases check
 * those pure functions first; the later cases build a fresh call object holding a script engine, a
 * frame and a recording log, then drive data sources and statements either from C++ or from a
 * script whose last expression is the result. The seeded tables are shared by the whole run, so a
 * case that writes to them has to restore them. Statements take their connection from the data
 * source at construction, which is why the order of connect, new Statement and disconnect matters
 * in nearly every case.
 */
#include "databasetestsupport.h"
#include "scriptapi/database/databaseconversion.h"
#include "scriptapi/files/bytearray.h"
#include "core/flow/variabletypes.h"
#include <QSemaphore>
#include <QSqlField>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

using DatabaseTest::DatabaseCall;
using Database8::SDataSource;
using Database8::Statement;
using FilesTest::js;

namespace {

// Log entries are looked up by this text with %1 still in place; the value belonging there is
// compared separately through the entry's argument.
const char FailedToConnect[] = "Failed to connect to [%1] database.";
const char DatabaseError[] = "Database error is [%1].";

} // namespace

// Qt Test runs the private slots in declaration order, initTestCase before the rest. A slot ending
// in _data is not a test itself: it fills the rows for the slot of the same name, which then runs
// once per row.
class tst_Database : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // First: it sees the process's first connection names.
    void connectionNamesAreNumberedAndNeverReused();
    void convertTo_data();
    void convertTo();
    void convertFrom_data();
    void convertFrom();
    void canBeConverted_data();
    void canBeConverted();
    void columnKinds_data();
    void columnKinds();
    void maskedConnectionText_data();
    void maskedConnectionText();
    void rowsAreReadOnceEach();
    void failedQueryGivesFalseWithDriverMessage();
    void failedConnectLogsNoPassword_data();
    void failedConnectLogsNoPassword();
    void secondConnectKeepsFirstUntilDisconnect();
    void destructionClosesEveryConnection();
    void typedGetters();
    void codecsOfTheDataSource();
    void columnsOfAResult();
    void tablesAndColumns();
    void statementWithoutConnectionIsNeutral();
    void deleteQueryEndsTheStatement();
    void statementListAndLinkAgree();
    void disconnectEndsQueriesOfCutStatements();
    void copiedStatementRunsOnTheSameConnection();
    void constructorErrors();
    void twoThreadsConnectAtOnce();

private:
    // Filled by initTestCase and kept as long as the test object, because each later connect by
    // dsnName() relies on the setup made there.
    DatabaseTest::OdbcSetup m_odbc;
};

void tst_Database::initTestCase()
{
    // An empty string means the ODBC setup is ready; otherwise it is used as the failure text. A
    // failure in initTestCase keeps Qt Test from running the other slots, so they need no check of
    // their own.
    const QString missing = m_odbc.prepare();
    if (!missing.isEmpty())
        QFAIL(qPrintable(missing));
    // The second list gives the values for the ? marks, matched to the statements by position:
    // none for CREATE TABLE, the bytes e4 00 ff for row 1's data, and the text for row 2's name.
    // Later statements need no entry. That name holds the characters U+00C3 U+00A9, the two UTF-8
    // bytes of é kept as one character each, so reading it with and without a codec gives
    // different text. Changing a row or the column order breaks expected strings in many cases
    // below.
    QVERIFY(m_odbc.seed(
        {QStringLiteral("CREATE TABLE orders (id INTEGER, name TEXT, amount REAL,"
                        " due DATETIME, data BLOB)"),
         QStringLiteral("INSERT INTO orders VALUES (1, '3/4', 2.5, '2020-01-02 03:04:05', ?)"),
         QStringLiteral("INSERT INTO orders VALUES (2, ?, -1.25, '2021-06-30 12:00:00', NULL)"),
         QStringLiteral("INSERT INTO orders VALUES (3, 'plain', 0, NULL, x'414243')"),
         QStringLiteral("CREATE VIEW big_orders AS SELECT id FROM orders WHERE amount > 1"),
         QStringLiteral("CREATE TABLE notes (id INTEGER, note TEXT)")},
        {{}, {QByteArray("\xe4\x00\xff", 3)}, {QString::fromUtf8("caf\u00c3\u00a9")}}));
}

// Exact numbers can be expected only while nothing earlier in the process has drawn from the same
// counter. A new case that connects must therefore be declared after this one.
void tst_Database::connectionNamesAreNumberedAndNeverReused()
{
    DatabaseCall call;
    // The frame owns both objects and frees them with the call, so nothing is deleted here.
    auto *first = new SDataSource(call.frame.get(), &call.log);
    auto *second = new SDataSource(call.frame.get(), &call.log);
    QVERIFY(first->connect(DatabaseTest::dsnName()));
    QVERIFY(second->connect(DatabaseTest::dsnName()));
    QCOMPARE(first->connectionName(), QStringLiteral("DatabaseClass0"));
    QCOMPARE(second->connectionName(), QStringLiteral("DatabaseClass1"));
    QVERIFY(QSqlDatabase::contains(QStringLiteral("DatabaseClass0")));

    // Disconnecting both empties the name and takes it out of Qt's connection registry; the number
    // 0 is nevertheless spent.
    first->disconnect();
    QVERIFY(first->connectionName().isEmpty());
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("DatabaseClass0")));
    // A name someone else registered is passed over; freed numbers are not
    // used again.
    QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("DatabaseClass2"));
    // Numbers 0 and 1 have been handed out and 2 is occupied by the foreign registration, so the
    // next connect has to arrive at 3.
    QVERIFY(first->connect(DatabaseTest::dsnName()));
    QCOMPARE(first->connectionName(), QStringLiteral("DatabaseClass3"));
    // No data source owns this registration, so the case removes it by hand.
    QSqlDatabase::removeDatabase(QStringLiteral("DatabaseClass2"));
}

// The conversion encodes the text with the codec and then widens each resulting byte to one
// character. With no codec, UTF-16 or an unknown codec name the text comes back unchanged.
void tst_Database::convertTo_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("expected");
    // One character lies inside Latin-1 and one above it, so a codec that handles only single-byte
    // characters cannot pass by luck.
    const QString umlaut = QString::fromUtf8("\u00e4\u20ac");
    QTest::newRow("no codec") << umlaut << QString() << umlaut;
    QTest::newRow("UTF-16") << umlaut << QStringLiteral("UTF-16") << umlaut;
    QTest::newRow("utf16") << umlaut << QStringLiteral("utf16") << umlaut;
    QTest::newRow("unknown codec") << umlaut << QStringLiteral("NoSuchCodec") << umlaut;
    // ä encodes to C3 A4 and € to E2 82 AC, so two characters become five, each with the value of
    // one byte.
    QTest::newRow("UTF-8 bytes as characters")
        << umlaut << QStringLiteral("UTF-8") << QString::fromUtf8("\u00c3\u00a4\u00e2\u0082\u00ac");
    QTest::newRow("Latin-1") << QString::fromUtf8("\u00e4") << QStringLiteral("ISO-8859-1")
                             << QString::fromUtf8("\u00e4");
    // In windows-1252 the euro sign is the byte 0x80, which widens to U+0080 and not back to
    // U+20AC.
    QTest::newRow("Windows-1252 euro")
        << QString::fromUtf8("\u20ac") << QStringLiteral("windows-1252") << QString::fromUtf8("\u0080");
}

void tst_Database::convertTo()
{
    QFETCH(QString, text);
    QFETCH(QString, codec);
    QFETCH(QString, expected);
    QCOMPARE(Database8::convertTo(text, codec), expected);
}

// The opposite direction: characters are taken as bytes, or as 16-bit units for the wide codecs,
// and decoded. The cases fix what happens to input that does not fit, such as an embedded nul, an
// odd unit count or a character above 255.
void tst_Database::convertFrom_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("expected");
    const QChar nul(0);
    QTest::newRow("no codec") << QStringLiteral("a\u00e4") << QString() << QStringLiteral("a\u00e4");
    QTest::newRow("UTF-16 cut at nul")
        << (QStringLiteral("ab") + nul + QStringLiteral("cd")) << QStringLiteral("UTF-16")
        << QStringLiteral("ab");
    QTest::newRow("utf16 without nul") << QStringLiteral("abc") << QStringLiteral("utf16")
                                       << QStringLiteral("abc");
    // Low half first: 0x1F600 is the units F600 0001.
    QTest::newRow("UTF-32 pairs")
        << (QStringLiteral("A") + nul + QChar(0xF600) + QChar(0x0001)) << QStringLiteral("UTF-32")
        << QString::fromUtf8("A\U0001F600");
    // Units are consumed two at a time: B and nul form U+0042, while C has no partner and is
    // dropped instead of being decoded alone.
    QTest::newRow("utf32 odd unit dropped")
        << (QStringLiteral("B") + nul + QStringLiteral("C")) << QStringLiteral("utf32")
        << QStringLiteral("B");
    // The characters C3 A9 are narrowed to two bytes, which decode as the single character é. The
    // same text is stored in row 2 of orders.
    QTest::newRow("UTF-8 from byte characters")
        << QString::fromUtf8("caf\u00c3\u00a9") << QStringLiteral("UTF-8")
        << QString::fromUtf8("caf\u00e9");
    // Narrowing to bytes still happens for an unknown codec, and the byte E9 is then read as
    // Latin-1, which gives é again.
    QTest::newRow("unknown codec keeps Latin-1")
        << QString::fromUtf8("\u00e9") << QStringLiteral("NoSuchCodec") << QString::fromUtf8("\u00e9");
    // The euro sign has no single-byte value, so it turns into a question mark during narrowing,
    // before the codec sees it.
    QTest::newRow("above 255 becomes question mark")
        << QString::fromUtf8("a\u20ac") << QStringLiteral("ISO-8859-1") << QStringLiteral("a?");
}

void tst_Database::convertFrom()
{
    QFETCH(QString, text);
    QFETCH(QString, codec);
    QFETCH(QString, expected);
    QCOMPARE(Database8::convertFrom(text, codec), expected);
}

// Each answer string is read by position in the order used by canBeConverted(): Rational, Text,
// Date, a skipped slot, binary, Integer. For example yyn-ny on INTEGER allows Rational, Text and
// Integer but refuses Date and binary.
void tst_Database::canBeConverted_data()
{
    QTest::addColumn<QString>("kind");
    // Text 0, Rational 4, Date 5, binary 7, another type (Integer 3).
    QTest::addColumn<QString>("answers");
    QTest::newRow("INTEGER") << "INTEGER" << "yyn-ny";
    QTest::newRow("REAL") << "REAL" << "yyn-ny";
    QTest::newRow("DATETIME") << "DATETIME" << "nyy-nn";
    QTest::newRow("STRING") << "STRING" << "yyy-ny";
    // Binary is the one kind that may be requested as bytes, and it also converts to every other
    // type tested here.
    QTest::newRow("BINARY") << "BINARY" << "yyy-yy";
    QTest::newRow("UNKNOWN") << "UNKNOWN" << "nnn-nn";
    // Same answers as DATETIME, so the kind is compared without regard to case. A kind outside the
    // known names, as in the next row, is refused for every type.
    QTest::newRow("lower case") << "datetime" << "nyy-nn";
    QTest::newRow("other text") << "NUMBER" << "nnn-nn";
}

void tst_Database::canBeConverted()
{
    QFETCH(QString, kind);
    QFETCH(QString, answers);
    // answers: Rational, Text, Date, -, binary, other
    const QList<int> types = {int(VariableType::Rational), int(VariableType::Text),
                              int(VariableType::Date), -1, Database8::BinaryRequest,
                              int(VariableType::Integer)};
    // The -1 entry lines up with the dash in the answers and is skipped. Both sequences share the
    // index i, so a type added to one has to be added to the other at the same place.
    for (int i = 0; i < types.size(); ++i) {
        if (types.at(i) < 0)
            continue;
        QCOMPARE(Database8::CanBeConverted(kind, types.at(i)), answers.at(i) == QLatin1Char('y'));
    }
}

// Maps Qt's field types to the kind names that CanBeConverted() accepts.
void tst_Database::columnKinds_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("kind");
    QTest::newRow("Int") << int(QMetaType::Int) << "INTEGER";
    QTest::newRow("UInt") << int(QMetaType::UInt) << "INTEGER";
    QTest::newRow("LongLong") << int(QMetaType::LongLong) << "INTEGER";
    QTest::newRow("ULongLong") << int(QMetaType::ULongLong) << "INTEGER";
    QTest::newRow("Double") << int(QMetaType::Double) << "REAL";
    QTest::newRow("Char") << int(QMetaType::Char) << "STRING";
    QTest::newRow("QChar") << int(QMetaType::QChar) << "STRING";
    QTest::newRow("String") << int(QMetaType::QString) << "STRING";
    QTest::newRow("ByteArray") << int(QMetaType::QByteArray) << "BINARY";
    QTest::newRow("Date") << int(QMetaType::QDate) << "DATETIME";
    QTest::newRow("Time") << int(QMetaType::QTime) << "DATETIME";
    QTest::newRow("DateTime") << int(QMetaType::QDateTime) << "DATETIME";
    // A type without a kind of its own becomes UNKNOWN, and CanBeConverted() refuses every request
    // tested on that kind.
    QTest::newRow("Bool") << int(QMetaType::Bool) << "UNKNOWN";
    QTest::newRow("StringList") << int(QMetaType::QStringList) << "UNKNOWN";
}

void tst_Database::columnKinds()
{
    QFETCH(int, type);
    QFETCH(QString, kind);
    QCOMPARE(Database8::columnKind(QSqlField(QStringLiteral("c"), QMetaType(type))), kind);
    // A default-constructed field has no valid type; it must give UNKNOWN as well.
    QCOMPARE(Database8::columnKind(QSqlField()), QStringLiteral("UNKNOWN"));
}

// Masking replaces only the password value and leaves the rest of the text, including the spelling
// and spacing of the key, as it was.
void tst_Database::maskedConnectionText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("masked");
    QTest::newRow("dsn only") << "Orders" << "Orders";
    QTest::newRow("PWD") << "DSN=Orders;UID=ann;PWD=Secret1" << "DSN=Orders;UID=ann;PWD=***";
    QTest::newRow("pwd first, lower case") << "pwd=Secret1;DSN=Orders" << "pwd=***;DSN=Orders";
    // The blank after the equals sign stays, while the blank before the semicolon counts as part
    // of the value and disappears with it.
    QTest::newRow("Password with spaces") << "DSN=Orders; Password = Secret1 ;UID=ann"
                                          << "DSN=Orders; Password = ***;UID=ann";
    // Inside braces a semicolon does not end the value and }} stands for a literal brace, so the
    // value runs to the brace just before ;UID. Stopping at the first semicolon would leave the
    // rest of the password readable.
    QTest::newRow("PASSWORD braced with semicolon")
        << "DRIVER={SQL};PASSWORD={Se;cr}}et};UID=ann" << "DRIVER={SQL};PASSWORD=***;UID=ann";
    // Without a closing brace the end of the value cannot be known, so everything to the end of
    // the text is masked, UID included.
    QTest::newRow("unclosed brace") << "DSN=x;PWD={Secret;UID=ann" << "DSN=x;PWD=***";
    QTest::newRow("two passwords") << "PWD=a1;DSN=x;Pwd=b2" << "PWD=***;DSN=x;Pwd=***";
    // The key has to match as a whole, so PWDHINT is left alone, and pwd on the value side of
    // another key is not taken for a key.
    QTest::newRow("other keys stay") << "DSN=x;PWDHINT=kept;UID=pwd" << "DSN=x;PWDHINT=kept;UID=pwd";
}

void tst_Database::maskedConnectionText()
{
    QFETCH(QString, text);
    QFETCH(QString, masked);
    QCOMPARE(Database8::maskedConnectionText(text), masked);
}

void tst_Database::rowsAreReadOnceEach()
{
    // The expected list follows the script: 1,2,3 from the loop, false once the rows are used up,
    // then 1,2 from fetchRow alone after a new execute, true for the look ahead, and finally 3.
    // The look ahead must not have consumed that last row. js() turns the data source name into a
    // quoted script literal.
    DatabaseCall call;
    // isRowAvailable twice in a row neither skips nor repeats a row; a
    // fetchRow without it advances by itself.
    const QJSValue result = call.run(QStringLiteral(
        "var ds = new DataSource();\n"
        "var ok = ds.connect(%1);\n"
        "var st = new Statement(ds);\n"
        "var ids = [];\n"
        "if (ok && st.execute('SELECT id, name FROM orders ORDER BY id')) {\n"
        "  while (st.isRowAvailable()) {\n"
        "    st.isRowAvailable();\n"
        "    st.fetchRow();\n"
        "    ids.push(st.getNumber('id'));\n"
        "  }\n"
        "  ids.push(st.isRowAvailable());\n"
        "  st.execute('SELECT id FROM orders ORDER BY id');\n"
        "  st.fetchRow(); ids.push(st.getNumber(0));\n"
        "  st.fetchRow(); ids.push(st.getNumber(0));\n"
        "  ids.push(st.isRowAvailable()); st.fetchRow(); ids.push(st.getNumber(0));\n"
        "}\n"
        "ds.disconnect();\n"
        "ids.join(',')")
                                            .arg(js(DatabaseTest::dsnName())));
    QCOMPARE(result.toString(), QStringLiteral("1,2,3,false,1,2,true,3"));
}

void tst_Database::failedQueryGivesFalseWithDriverMessage()
{
    DatabaseCall call;
    // SQLite numbers this failure 1, the number the driver of old reserved
    // for success with information: it must still read as a failure.
    const QJSValue result = call.run(QStringLiteral(
        "var ds = new DataSource(); ds.connect(%1);\n"
        "var st = new Statement(ds);\n"
        "var r = [st.execute('SELECT * FROM no_such_table'), st.isOK(), st.isSuccess(),\n"
        "         st.isSuccessWithInfo(), st.getCode(), st.getMessage()];\n"
        "r.push(st.execute('SELECT id FROM orders'), st.isOK(), st.getCode(), st.getMessage());\n"
        "r")
                                         .arg(js(DatabaseTest::dsnName())));
    // The indexes follow the order in which the script filled the array: 0 to 5 belong to the
    // failing query, 6 to 9 to the good one run on the same statement.
    QCOMPARE(result.property(0).toBool(), false);
    QCOMPARE(result.property(1).toBool(), false);
    QCOMPARE(result.property(2).toBool(), false);
    QCOMPARE(result.property(3).toBool(), false);
    QCOMPARE(result.property(4).toInt(), 1);
    const QString message = result.property(5).toString();
    // Only parts of the message are compared, the database's own text and the name of the Qt
    // driver, since the wording around them is not fixed here.
    QVERIFY2(message.contains(QLatin1String("no such table: no_such_table")), qPrintable(message));
    QVERIFY2(message.contains(QLatin1String("QODBC")), qPrintable(message));
    // A successful execute clears the earlier failure: the code returns to 0 and the message to
    // empty, so a statement can be used again after an error.
    QCOMPARE(result.property(6).toBool(), true);
    QCOMPARE(result.property(7).toBool(), true);
    QCOMPARE(result.property(8).toInt(), 0);
    QCOMPARE(result.property(9).toString(), QString());
}

// The password reaches connect() as an argument, inside the connection string, or both. loggedDsn
// is the text the log may show, which is the masked form of dsn.
void tst_Database::failedConnectLogsNoPassword_data()
{
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("loggedDsn");
    QTest::newRow("unknown dsn, password argument")
        << "NoSuchDataSource" << "Wr0ngSecret" << "NoSuchDataSource";
    QTest::newRow("connection string with PWD")
        << "DRIVER={LomvardSQLite};Database=/no/such/folder/x.db;PWD=Wr0ngSecret"
        << QString() << "DRIVER={LomvardSQLite};Database=/no/such/folder/x.db;PWD=***";
    QTest::newRow("connection string with braced password")
        << "DSN=NoSuchDataSource;password={Wr0ng;Secret};UID=ann" << "Wr0ngSecret"
        << "DSN=NoSuchDataSource;password=***;UID=ann";
}

void tst_Database::failedConnectLogsNoPassword()
{
    QFETCH(QString, dsn);
    QFETCH(QString, password);
    QFETCH(QString, loggedDsn);
    DatabaseCall call;
    auto *source = new SDataSource(call.frame.get(), &call.log);
    QVERIFY(!source->connect(dsn, QStringLiteral("ann"), password));
    QVERIFY(!source->isConnected());
    // The handle and its name stay until disconnect.
    QVERIFY(source->connectionName().startsWith(QLatin1String("DatabaseClass")));

    // A failed connect leaves two debug entries: one naming the masked target and one with the
    // driver's error. The error text comes from the driver, so it is only required to be
    // non-empty.
    const DVCore::LogMessage first = call.log.find(QLatin1String(FailedToConnect));
    QCOMPARE(first.severity, DVCore::SevDebug);
    QCOMPARE(first.argument, loggedDsn);
    const DVCore::LogMessage second = call.log.find(QLatin1String(DatabaseError));
    QCOMPARE(second.severity, DVCore::SevDebug);
    QVERIFY(!second.argument.isEmpty());
    // Both text fields of each entry are searched, the driver's error included. The password is
    // looked for in two halves because the braced row has a semicolon in the middle; a mask that
    // stopped there would still leave one half to be found.
    for (const DVCore::LogMessage &message : call.log.messages()) {
        for (const QString &field : {message.operation, message.argument}) {
            QVERIFY2(!field.contains(QLatin1String("Wr0ng")), qPrintable(field));
            QVERIFY2(!field.contains(QLatin1String("Secret")), qPrintable(field));
        }
    }
    // Even a connect that failed holds a registered name, so disconnect has to be called, or the
    // object destroyed, to give it up.
    source->disconnect();
    QVERIFY(source->connectionName().isEmpty());
}

// A second connect does not replace the first connection but opens another under a new name. Each
// statement stays on the connection that was current when it was built, so early runs on the first
// and late on the second.
void tst_Database::secondConnectKeepsFirstUntilDisconnect()
{
    DatabaseCall call;
    auto *source = new SDataSource(call.frame.get(), &call.log);
    call.expose(QStringLiteral("ds"), source);
    QVERIFY(source->connect(DatabaseTest::dsnName()));
    const QString firstName = source->connectionName();
    auto *early = new Statement(call.frame.get(), &call.log, source, &call.engine);
    QVERIFY(source->connect(DatabaseTest::dsnName()));
    const QString secondName = source->connectionName();
    QVERIFY(firstName != secondName);
    auto *late = new Statement(call.frame.get(), &call.log, source, &call.engine);

    // Both connections work side by side.
    QVERIFY(QSqlDatabase::contains(firstName));
    QVERIFY(early->isValid());
    // The two queries are left open together, each with a row waiting, to show that neither
    // connection disturbs the other.
    QVERIFY(early->execute(QStringLiteral("SELECT id FROM orders")));
    QVERIFY(early->isRowAvailable());
    QVERIFY(late->execute(QStringLiteral("SELECT id FROM orders")));
    QVERIFY(late->isRowAvailable());

    // One disconnect closes both connections, not just the latest, and cuts both statements loose:
    // they refuse to execute, report no data source and leave the source's list empty.
    QVERIFY(call.run(QStringLiteral("ds.disconnect(); ds.isConnected()")).toBool() == false);
    QVERIFY(!QSqlDatabase::contains(firstName));
    QVERIFY(!QSqlDatabase::contains(secondName));
    QVERIFY(!early->execute(QStringLiteral("SELECT id FROM orders")));
    QVERIFY(!late->execute(QStringLiteral("SELECT id FROM orders")));
    QVERIFY(!early->dataSource());
    QVERIFY(!late->dataSource());
    QVERIFY(source->statements().isEmpty());
}

// Nothing here calls disconnect. Two connections, one of them with an open query, have to be
// closed by destruction alone.
void tst_Database::destructionClosesEveryConnection()
{
    // Declared outside the inner block so the names can still be checked after the data source is
    // gone.
    QStringList names;
    {
        DatabaseCall call;
        auto *source = new SDataSource(call.frame.get(), &call.log);
        QVERIFY(source->connect(DatabaseTest::dsnName()));
        names << source->connectionName();
        auto *statement = new Statement(call.frame.get(), &call.log, source, &call.engine);
        QVERIFY(statement->execute(QStringLiteral("SELECT id FROM orders")));
        QVERIFY(source->connect(DatabaseTest::dsnName()));
        names << source->connectionName();
        QVERIFY(QSqlDatabase::contains(names.at(0)));
        QVERIFY(QSqlDatabase::contains(names.at(1)));
    } // the frame frees the call's objects
    QVERIFY(!QSqlDatabase::contains(names.at(0)));
    QVERIFY(!QSqlDatabase::contains(names.at(1)));
}

// Reads each column kind through getters that fit and getters that do not. A conversion that is
// not allowed gives null, except getBinary, which gives an empty byte array.
void tst_Database::typedGetters()
{
    DatabaseCall call;
    // ORDER BY id makes the three fetchRow calls land on rows 1, 2 and 3. Numeric column arguments
    // count from 0, so 2 is amount and 4 is data.
    const QString script = QStringLiteral(
        "var ds = new DataSource(); ds.connect(%1);\n"
        "var st = new Statement(ds);\n"
        "st.execute('SELECT id, name, amount, due, data FROM orders ORDER BY id');\n"
        "var r = {};\n"
        "r.beforeFetch = st.getNumber(0);\n"
        "st.fetchRow();\n"
        "r.dateOfInteger = st.getDate('id');\n"
        "r.numberOfText = st.getNumber('name');\n"
        "r.textOfInteger = st.getString(0);\n"
        "r.numberOfReal = st.getNumber('amount');\n"
        "r.dateOfReal = st.getDate(2);\n"
        "r.textOfBinary = st.getString('data');\n"
        "r.binaryHex = hexOf(st.getBinary('data'));\n"
        "r.binaryOfInteger = hexOf(st.getBinary('id'));\n"
        "r.numberOfDate = st.getNumber('due');\n"
        "var d = st.getDate('due');\n"
        "r.date = d instanceof Date ? [d.getFullYear(), d.getMonth() + 1, d.getDate(),\n"
        "                              d.getHours(), d.getMinutes()].join('-') : String(d);\n"
        "r.textOfDate = st.getString('due');\n"
        "r.unknownName = st.getString('nope');\n"
        "r.unknownPosition = st.getString(17);\n"
        "st.fetchRow();\n"
        "r.byteText = st.getString('name');\n"
        "r.utf8Text = st.getString('name', 'UTF-8');\n"
        "r.nullBlob = st.getString('data');\n"
        "r.nullBlobBinary = hexOf(st.getBinary('data'));\n"
        "r.negative = st.getNumber(2);\n"
        "st.fetchRow();\n"
        "r.zero = st.getNumber('amount');\n"
        "r.nullDate = st.getDate('due');\n"
        "r.binaryAsText = st.getString(4);\n"
        "r")
                               .arg(js(DatabaseTest::dsnName()));
    // Installed before the script runs, because the script calls it. Bytes below 16 get a leading
    // zero, so e4 00 ff reads e400ff, and a missing array gives the word none, which keeps it
    // apart from an empty array, which gives an empty string.
    call.engine.globalObject().setProperty(
        QStringLiteral("hexOf"),
        call.engine.evaluate(QStringLiteral(
            "(function (a) { if (a === null || a === undefined) return 'none';"
            " var s = ''; for (var i = 0; i < a.size; ++i) {"
            " var b = a.getAt(i); s += (b < 16 ? '0' : '') + b.toString(16); } return s; })")));
    const QJSValue r = call.run(script);
    // Checked first, so that a script error is reported with its own text and not as a run of
    // failed property checks.
    QVERIFY2(!r.isError(), qPrintable(r.toString()));
    // A property the script never set comes back undefined, not null, so a mistyped name fails the
    // isNull() checks.
    auto is = [&r](const char *name) { return r.property(QLatin1String(name)); };
    // No row is current until the first fetchRow, so the getter gives null although the query has
    // rows.
    QVERIFY(is("beforeFetch").isNull());
    QVERIFY(is("dateOfInteger").isNull());
    // Text holding a fraction is evaluated: 3/4 gives 0.75.
    QCOMPARE(is("numberOfText").toNumber(), 0.75);
    QCOMPARE(is("textOfInteger").toString(), QStringLiteral("1"));
    QCOMPARE(is("numberOfReal").toNumber(), 2.5);
    QVERIFY(is("dateOfReal").isNull());
    // Without a codec each byte becomes one character, and the nul in the middle does not end the
    // text.
    QCOMPARE(is("textOfBinary").toString(), QString::fromUtf8("\u00e4") + QChar(0) + QChar(0xff));
    QCOMPARE(is("binaryHex").toString(), QStringLiteral("e400ff"));
    // Empty rather than the word none: an integer column cannot be read as bytes, yet the caller
    // still receives an array.
    QCOMPARE(is("binaryOfInteger").toString(), QString());
    QVERIFY(is("numberOfDate").isNull());
    // Script months count from 0, so the script adds 1. The parts are joined without padding,
    // hence 2020-1-2-3-4.
    QCOMPARE(is("date").toString(), QStringLiteral("2020-1-2-3-4"));
    // Compared by its beginning only, which leaves open what may follow the seconds.
    QVERIFY2(is("textOfDate").toString().startsWith(QLatin1String("2020-01-02T03:04:05")),
             qPrintable(is("textOfDate").toString()));
    QVERIFY(is("unknownName").isNull());
    QVERIFY(is("unknownPosition").isNull());
    // Both reads are of the same stored text: unconverted it shows the two byte characters, and
    // with UTF-8 they combine into é.
    QCOMPARE(is("byteText").toString(), QString::fromUtf8("caf\u00c3\u00a9"));
    QCOMPARE(is("utf8Text").toString(), QString::fromUtf8("caf\u00e9"));
    // A NULL column reads as null through getString but as an empty array through getBinary.
    QVERIFY(is("nullBlob").isNull());
    QCOMPARE(is("nullBlobBinary").toString(), QString());
    QCOMPARE(is("negative").toNumber(), -1.25);
    QCOMPARE(is("zero").toNumber(), 0.0);
    QVERIFY(is("nullDate").isNull());
    QCOMPARE(is("binaryAsText").toString(), QStringLiteral("ABC"));
}

// The fourth argument of connect is the query codec and the fifth the data codec; the scripts set
// them in turn to tell their effects apart. Both %1 marks are replaced by the same name.
void tst_Database::codecsOfTheDataSource()
{
    DatabaseCall call;
    // The data codec decodes text columns and binary columns; the query
    // codec encodes the SQL, whose literal then arrives as UTF-8 bytes.
    const QJSValue r = call.run(QStringLiteral(
        "var ds = new DataSource(); ds.connect(%1, '', '', '', 'UTF-8');\n"
        "var st = new Statement(ds);\n"
        "st.execute('SELECT name, data FROM orders WHERE id = 2');\n"
        "st.fetchRow();\n"
        "var r = [st.getString('name'), st.getString('name', 'ISO-8859-1')];\n"
        "var ds2 = new DataSource(); ds2.connect(%1, '', '', 'UTF-8', 'UTF-16');\n"
        "var st2 = new Statement(ds2);\n"
        "st2.execute('SELECT \\'\\u00e9\\' AS e, length(\\'\\u00e9\\') AS n');\n"
        "st2.fetchRow();\n"
        "r.push(st2.getString('e'), st2.getNumber('n'), st2.getColumnDataType('e'));\n"
        "r")
                                    .arg(js(DatabaseTest::dsnName())));
    QVERIFY2(!r.isError(), qPrintable(r.toString()));
    // With no codec in the call, the connection's data codec applies and turns C3 A9 into é. A
    // codec named in the call takes precedence, so ISO-8859-1 leaves the two characters as they
    // are.
    QCOMPARE(r.property(0).toString(), QString::fromUtf8("caf\u00e9"));
    QCOMPARE(r.property(1).toString(), QString::fromUtf8("caf\u00c3\u00a9"));
    // The query codec turned the é in the SQL into two characters, which SQLite stored and counted
    // as length 2. The UTF-16 data codec changes nothing on the way back, so both remain visible.
    QCOMPARE(r.property(2).toString(), QString::fromUtf8("\u00c3\u00a9"));
    QCOMPARE(r.property(3).toNumber(), 2.0);
    QCOMPARE(r.property(4).toString(), QStringLiteral("STRING"));
}

// The loop runs one past the five columns on purpose: position 5 gives an empty name and UNKNOWN.
// Sizes are only required not to be negative for real columns, with -1 marking an unknown name or
// position.
void tst_Database::columnsOfAResult()
{
    DatabaseCall call;
    const QJSValue r = call.run(QStringLiteral(
        "var ds = new DataSource(); ds.connect(%1);\n"
        "var st = new Statement(ds);\n"
        "st.execute('SELECT id, name, amount, due, data FROM orders');\n"
        "var r = [st.getNumColumns(), st.getRowCount()];\n"
        "for (var i = 0; i < 6; ++i) r.push(st.getColumnName(i) + ':' + st.getColumnDataType(i));\n"
        "r.push(st.getColumnDataType('amount'), st.getColumnDataType('nope'));\n"
        "r.push(st.getColumnSize('id') >= 0, st.getColumnSize(0) >= 0, st.getColumnSize('nope'),\n"
        "       st.getColumnSize(9));\n"
        "st.execute('INSERT INTO notes VALUES (1, \\'a\\')');\n"
        "r.push(st.getRowCount());\n"
        "st.execute('DELETE FROM notes');\n"
        "r.push(st.getRowCount());\n"
        "r.join('|')")
                                    .arg(js(DatabaseTest::dsnName())));
    // The row count is -1 after the SELECT and the number of affected rows after a change, hence
    // the final 1 for the INSERT and 1 for the DELETE. The DELETE also leaves notes empty again
    // for other cases.
    QCOMPARE(r.toString(),
             QStringLiteral("5|-1|id:INTEGER|name:STRING|amount:REAL|due:DATETIME|data:BINARY|"
                            ":UNKNOWN|REAL|UNKNOWN|true|true|-1|-1|1|1"));
}

// The filter is a comma-separated list of type names matched with case, so table,view in lower
// case finds nothing. Columns come in the order of CREATE TABLE, and an unknown table gives an
// empty list, not an error.
void tst_Database::tablesAndColumns()
{
    DatabaseCall call;
    const QJSValue r = call.run(QStringLiteral(
        "var ds = new DataSource(); ds.connect(%1);\n"
        "var st = new Statement(ds);\n"
        "[st.tables('TABLE,VIEW').join(','), st.tables('VIEW').join(','),\n"
        " st.tables('table,view').length, st.columns('orders').join(','),\n"
        " st.columns('no_such_table').length]")
                                    .arg(js(DatabaseTest::dsnName())));
    QCOMPARE(r.property(0).toString(), QStringLiteral("orders,notes,big_orders"));
    QCOMPARE(r.property(1).toString(), QStringLiteral("big_orders"));
    QCOMPARE(r.property(2).toInt(), 0);
    QCOMPARE(r.property(3).toString(), QStringLiteral("id,name,amount,due,data"));
    QCOMPARE(r.property(4).toInt(), 0);
}

void tst_Database::statementWithoutConnectionIsNeutral()
{
    DatabaseCall call;
    // Returns -1 for null, so the 0 in the expected text shows that getBinary gave an empty array.
    call.engine.globalObject().setProperty(
        QStringLiteral("sizeOf"),
        call.engine.evaluate(QStringLiteral("(function (a) { return a === null ? -1 : a.size; })")));
    const QJSValue r = call.run(QStringLiteral(
        "var ds = new DataSource();\n"
        "var st = new Statement(ds);\n"
        "var before = [st.execute('SELECT 1'), st.isOK(), st.isSuccess(), st.isValid(),\n"
        "  st.getCode(), st.getMessage(), st.tables('TABLE').length, st.columns('orders').length,\n"
        "  st.getRowCount(), st.getNumColumns(), st.getColumnName(0), st.getColumnDataType(0),\n"
        "  st.getColumnSize(0), st.isRowAvailable(), st.getString(0), st.getNumber(0),\n"
        "  st.getDate(0), sizeOf(st.getBinary(0)), ds.isConnected()];\n"
        "st.fetchRow(); st.deleteQuery();\n"
        "ds.connect(%1);\n"
        "before.push(st.execute('SELECT 1'), ds.isConnected());\n"
        "before.join('|')")
                                    .arg(js(DatabaseTest::dsnName())));
    // Array join writes null as an empty string, so the three gaps before the 0 are getString,
    // getNumber and getDate. The last two entries show that connecting the data source afterwards
    // does not revive a statement that was built without a connection and then had deleteQuery
    // called: execute is still false while isConnected is true.
    QCOMPARE(r.toString(), QStringLiteral("false|false|false|false|0||0|0|-1|0||UNKNOWN|-1|false|"
                                          "|||0|false|false|true"));
}

// Plain deleteQuery drops the query for good but leaves the statement linked to its data source;
// passing true cuts that link as well.
void tst_Database::deleteQueryEndsTheStatement()
{
    DatabaseCall call;
    auto *source = new SDataSource(call.frame.get(), &call.log);
    QVERIFY(source->connect(DatabaseTest::dsnName()));
    auto *kept = new Statement(call.frame.get(), &call.log, source, &call.engine);
    auto *cut = new Statement(call.frame.get(), &call.log, source, &call.engine);
    QVERIFY(kept->execute(QStringLiteral("SELECT id FROM orders")));
    kept->fetchRow();
    kept->deleteQuery();
    QVERIFY(!kept->hasQuery());
    QCOMPARE(kept->dataSource(), source);
    QVERIFY(!kept->execute(QStringLiteral("SELECT id FROM orders")));

    cut->deleteQuery(true);
    QVERIFY(!cut->dataSource());
    QVERIFY(!cut->execute(QStringLiteral("SELECT id FROM orders")));
    // Only the statement ended without the argument is still listed.
    QCOMPARE(source->statements(), QList<Statement *>{kept});
}

// The data source's list and the statement's back link have to change together, whichever side
// starts the change.
void tst_Database::statementListAndLinkAgree()
{
    DatabaseCall call;
    auto *first = new SDataSource(call.frame.get(), &call.log);
    auto *second = new SDataSource(call.frame.get(), &call.log);
    call.expose(QStringLiteral("first"), first);
    call.expose(QStringLiteral("second"), second);
    auto *statement = new Statement(call.frame.get(), &call.log, first, &call.engine);
    call.expose(QStringLiteral("st"), statement);
    QCOMPARE(first->statements(), QList<Statement *>{statement});

    // The constructor has already registered the statement, so registering again adds a second
    // entry; the list does not filter duplicates.
    call.run(QStringLiteral("first.registerStatement(st)"));
    QCOMPARE(first->statements().size(), 2);
    // Registering with another data source moves the link and the entries.
    call.run(QStringLiteral("second.registerStatement(st)"));
    QVERIFY(first->statements().isEmpty());
    QCOMPARE(second->statements(), QList<Statement *>{statement});
    QCOMPARE(statement->dataSource(), second);
    // The extra registration gives two entries, and a single deleteStatement removes both along
    // with the link. Passing a data source where a statement is expected has no effect.
    call.run(QStringLiteral("second.registerStatement(st); second.deleteStatement(st);"
                            " second.deleteStatement(first)"));
    QVERIFY(second->statements().isEmpty());
    QVERIFY(!statement->dataSource());

    // A statement freed first leaves its data source's list.
    auto *shortLived = new Statement(call.frame.get(), &call.log, first, &call.engine);
    QCOMPARE(first->statements().size(), 1);
    // Destroying the statement has to take its entry out of the list, or the data source would
    // keep a dangling pointer.
    delete shortLived;
    QVERIFY(first->statements().isEmpty());
}

// Leaving the list does not take a statement off its connection, so it can still execute.
// Disconnect therefore cannot rely on statements() alone to find open queries; Qt expects none to
// be left when a connection is removed.
void tst_Database::disconnectEndsQueriesOfCutStatements()
{
    DatabaseCall call;
    auto *source = new SDataSource(call.frame.get(), &call.log);
    QVERIFY(source->connect(DatabaseTest::dsnName()));
    const QString name = source->connectionName();
    auto *statement = new Statement(call.frame.get(), &call.log, source, &call.engine);
    source->deleteStatement(statement);
    QVERIFY(statement->execute(QStringLiteral("SELECT id FROM orders")));
    source->disconnect();
    QVERIFY(!statement->hasQuery());
    QVERIFY(!statement->isValid());
    QVERIFY(!statement->execute(QStringLiteral("SELECT id FROM orders")));
    QVERIFY(!QSqlDatabase::contains(name));
}

// A copy takes over the connection and data codec of the original, not those the data source has
// at the time of copying.
void tst_Database::copiedStatementRunsOnTheSameConnection()
{
    DatabaseCall call;
    auto *source = new SDataSource(call.frame.get(), &call.log);
    QVERIFY(source->connect(DatabaseTest::dsnName(), QString(), QString(), QString(),
                            QStringLiteral("UTF-8")));
    auto *original = new Statement(call.frame.get(), &call.log, source, &call.engine);
    QVERIFY(original->execute(QStringLiteral("SELECT id FROM orders ORDER BY id")));
    // This connect names no codec. Had the copy picked up the newer connection, the name read
    // below would come back as the two byte characters instead of é.
    QVERIFY(source->connect(DatabaseTest::dsnName()));
    auto *copy = new Statement(*original);
    QCOMPARE(copy->dataSource(), source);
    // Copying registers the copy too, so the list holds both statements.
    QCOMPARE(source->statements().size(), 2);
    QVERIFY(!copy->isRowAvailable()); // nothing run on the copy yet
    QVERIFY(copy->execute(QStringLiteral("SELECT name FROM orders WHERE id = 2")));
    copy->fetchRow();
    // The empty codec argument means the connection's own data codec decides, here the UTF-8 given
    // to the first connect.
    QCOMPARE(copy->value(QJSValue(QStringLiteral("name")), int(VariableType::Text), QString()),
             QVariant(QString::fromUtf8("caf\u00e9")));
    // The original's rows are its own.
    original->fetchRow();
    // The query run on the copy has not moved the original's position: its first fetch still
    // yields id 1, delivered as a double for a Rational request.
    QCOMPARE(original->value(QJSValue(0), int(VariableType::Rational), QString()), QVariant(1.0));
    source->disconnect();
    QVERIFY(!copy->hasQuery());
}

void tst_Database::constructorErrors()
{
    DatabaseCall call;
    // Reduces a script run to one string: the message of the error it ended with, or a fixed text
    // if there was none, so both outcomes can be compared alike.
    auto errorOf = [&call](const QString &script) {
        const QJSValue value = call.run(script);
        return value.isError() ? value.property(QStringLiteral("message")).toString()
                               : QStringLiteral("no error");
    };
    // The argument count is checked with its own message: none and two are both refused.
    QCOMPARE(errorOf(QStringLiteral("new Statement()")),
             QStringLiteral("Invalid number of arguments passed to Statement constructor"));
    QCOMPARE(errorOf(QStringLiteral("var d = new DataSource(); new Statement(d, d)")),
             QStringLiteral("Invalid number of arguments passed to Statement constructor"));
    // With exactly one argument its type is checked, and a string or some other script value that
    // is not a data source is refused.
    QCOMPARE(errorOf(QStringLiteral("new Statement('Orders')")),
             QStringLiteral("Invalid argument passed to Statement constructor"));
    QCOMPARE(errorOf(QStringLiteral("new Statement(databases)")),
             QStringLiteral("Invalid argument passed to Statement constructor"));
    // The data source need not be connected; the constructor accepts it and the statement is
    // merely not valid.
    QCOMPARE(errorOf(QStringLiteral("new Statement(new DataSource()).isValid()")),
             QStringLiteral("no error"));
    // Objects created from a script carry their script class name as objectName.
    QCOMPARE(call.run(QStringLiteral("new Statement(new DataSource()).objectName")).toString(),
             QStringLiteral("Statement"));
    QCOMPARE(call.run(QStringLiteral("new DataSource().objectName")).toString(),
             QStringLiteral("DataSource"));
}

void tst_Database::twoThreadsConnectAtOnce()
{
    // Each thread connects at the same moment as the other, many times, and
    // reads through its connection; every name must be its own.
    constexpr int Rounds = 25;
    QSemaphore go[2]; // one per thread, so neither runs a round ahead
    // Counts the threads that have reached the start of a round. The main thread takes two permits
    // before it lets either go, so both connects begin as close together as possible.
    QSemaphore ready;
    // Workers count failures instead of using QVERIFY, which would return from the lambda early
    // and leave the main thread waiting for a permit that never comes.
    std::atomic<int> failures{0};
    // One list per thread, so appending needs no lock; the main thread reads them only after both
    // threads have ended.
    QStringList names[2];
    auto work = [&](int slot) {
        RecordingLog log;
        for (int round = 0; round < Rounds; ++round) {
            ready.release();
            go[slot].acquire();
            // Created and destroyed inside the round, because a Qt SQL connection may be used only
            // in the thread that opened it. Destruction runs in reverse order, so both statements
            // go before the source, which then closes its connection.
            SDataSource source(nullptr, &log);
            // Built before the connect, so the source already has a statement listed while it
            // connects.
            Statement statement(nullptr, &log, &source, nullptr);
            if (!source.connect(DatabaseTest::dsnName())) {
                ++failures;
                // Goes on to the next round rather than leaving the loop, since the main thread
                // expects a permit from each thread in every round.
                continue;
            }
            names[slot].append(source.connectionName());
            Statement reader(nullptr, &log, &source, nullptr);
            int rows = 0;
            if (reader.execute(QStringLiteral("SELECT id FROM orders"))) {
                while (reader.isRowAvailable()) {
                    reader.fetchRow();
                    ++rows;
                }
            }
            // The seeded orders table has three rows; any other count means the connection did not
            // deliver its own complete result.
            if (rows != 3)
                ++failures;
        }
    };
    std::unique_ptr<QThread> first(QThread::create(work, 0));
    std::unique_ptr<QThread> second(QThread::create(work, 1));
    first->start();
    second->start();
    for (int round = 0; round < Rounds; ++round) {
        ready.acquire(2);
        go[0].release();
        go[1].release();
    }
    // Waits at most two minutes for each thread, so a deadlock shows up as a failure and not as an
    // endless run.
    QVERIFY(first->wait(120000));
    QVERIFY(second->wait(120000));
    QCOMPARE(failures.load(), 0);
    QCOMPARE(names[0].size(), Rounds);
    QCOMPARE(names[1].size(), Rounds);
    QSet<QString> distinct;
    for (const QStringList &list : names) {
        for (const QString &name : list)
            distinct.insert(name);
    }
    // The set drops duplicates, so 25 rounds in two threads must leave 50 names; one shared name
    // would make it 49.
    QCOMPARE(distinct.size(), 2 * Rounds);
    // Every name must also have left Qt's registry, which shows that the sources' destructors
    // closed their connections in the worker threads.
    for (const QString &name : std::as_const(distinct))
        QVERIFY2(!QSqlDatabase::contains(name), qPrintable(name));
}

// Supplies a main() with a core application only, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_Database)
#include "tst_database.moc"
