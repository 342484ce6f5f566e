/*
 * Runs SQL through one QSqlQuery and turns the columns of a fetched row into script values.
 * execute clears the row state and runs the text, isRowAvailable moves the query forward, fetchRow
 * copies the row into m_currentRow, and the typed getters read their values from that copy. SQL
 * goes out and names come back through the query codec, while cell text is decoded by the data
 * codec or the encoding given with the call. A query is made only while a statement is
 * constructed, so a statement without one, or one that lost it in deleteQuery, stays without.
 */
#include "scriptapi/database/statement.h"
#include "scriptapi/database/databaseconversion.h"
#include "scriptapi/database/datasource.h"
#include "scriptapi/files/bytearray.h"
#include "scriptapi/files/textcodecs.h"
#include "core/flow/variablemanager.h"
#include "core/flow/variabletypes.h"
#include <QJSEngine>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTextCodec>

namespace Database8 {

Statement::Statement(IFrameworkEnvironment *frame, DVCore::ILogInterface *log,
                     SDataSource *dataSource, QJSEngine *interpreter)
    : FrameworkObject(frame, log)
    , m_currentRow(std::make_unique<QSqlRecord>())
    , m_pInterpreter(interpreter)
{
    setObjectName(QStringLiteral("Statement"));
    if (!dataSource)
        return;
    // The codec names are copied once, so a later connect of the data source with other codecs
    // does not reach this statement.
    m_queryCodec = dataSource->queryCodec();
    m_dataCodec = dataSource->dataCodec();
    dataSource->addStatement(this);
    makeQuery(dataSource);
}

Statement::Statement(const Statement &other)
    : FrameworkObject(other.m_pEnvironment, other.m_pLogInterface)
    , m_currentRow(std::make_unique<QSqlRecord>())
    , m_queryCodec(other.m_queryCodec)
    , m_dataCodec(other.m_dataCodec)
    , m_pInterpreter(other.m_pInterpreter)
{
    // QObject cannot be copied, so the base is built anew from the environment and log, and the
    // name has to be set again.
    setObjectName(QStringLiteral("Statement"));
    if (other.m_query && other.m_query->driver()) {
        // The same connection as the original, which need not be the data
        // source's newest one.
        m_query = std::make_unique<QSqlQuery>(other.m_query->driver()->createResult());
        m_query->setForwardOnly(true);
    }
    if (SDataSource *dataSource = other.m_dataSource.data()) {
        dataSource->addStatement(this);
        if (m_query)
            dataSource->m_queryHolders.append(this);
    }
}

// The query goes first, so that it no longer holds the connection when the data source forgets
// this statement. The data source's holder list needs no cleaning: its QPointer turns null by
// itself.
Statement::~Statement()
{
    m_query.reset();
    if (SDataSource *dataSource = m_dataSource.data())
        dataSource->removeStatement(this);
}

Statement *Statement::create(const QJSValueList &arguments, IFrameworkEnvironment *frame,
                             DVCore::ILogInterface *log, QJSEngine *interpreter)
{
    auto fail = [interpreter](const char *message) -> Statement * {
        if (interpreter)
            interpreter->throwError(QString::fromLatin1(message));
        return nullptr;
    };
    if (arguments.size() != 1)
        return fail("Invalid number of arguments passed to Statement constructor");
    // toQObject gives null for a value that wraps no QObject, and the cast gives null for a
    // QObject of another class, so both end in the second error.
    auto *dataSource = qobject_cast<SDataSource *>(arguments.first().toQObject());
    if (!dataSource)
        return fail("Invalid argument passed to Statement constructor");
    return new Statement(frame, log, dataSource, interpreter);
}

void Statement::makeQuery(SDataSource *dataSource)
{
    // Also false after a connect that failed to open, although database() is not null then.
    if (!dataSource->isConnected())
        return;
    m_query = std::make_unique<QSqlQuery>(*dataSource->database());
    // Must be set before exec: Qt applies forward-only mode when the query runs.
    m_query->setForwardOnly(true);
    dataSource->m_queryHolders.append(this);
}

bool Statement::execute(const QString &sql)
{
    *m_currentRow = QSqlRecord();
    // Cleared before the query check and the run, so even a failed execute leaves no row of the
    // earlier result for the getters or for fetchRow.
    m_rowPrefetched = false;
    m_prefetchedRowAvailable = false;
    if (!m_query)
        return false;
    // The SQL text is the script's own; it is run as given.
    const bool ran = m_query->exec(convertTo(sql, m_queryCodec));
    return ran && isOK();
}

bool Statement::isOK() const
{
    return isSuccess() || isSuccessWithInfo();
}

bool Statement::isSuccess() const
{
    // Without a query this is false, although getCode gives 0 and getMessage a null text; code 0
    // alone therefore does not prove success.
    return m_query && m_query->lastError().type() == QSqlError::NoError;
}

bool Statement::isSuccessWithInfo() const
{
    return false;
}

int Statement::getCode() const
{
    if (!m_query || m_query->lastError().type() == QSqlError::NoError)
        return 0;
    // Qt keeps the native code as text. Text that is not one whole number gives 0, so an error can
    // still have code 0.
    return m_query->lastError().nativeErrorCode().toInt();
}

QString Statement::getMessage() const
{
    if (!m_query || m_query->lastError().type() == QSqlError::NoError)
        return QString();
    return m_query->lastError().text();
}

bool Statement::isValid() const
{
    return m_query && m_query->driver() && m_query->driver()->isOpen();
}

QStringList Statement::tables(const QString &table_type) const
{
    QStringList result;
    if (!m_query || !m_query->driver())
        return result;
    const QSqlDriver *driver = m_query->driver();
    // A substring test: "TABLE,VIEW" lists tables and then views, while "table" lists nothing.
    if (table_type.contains(QLatin1String("TABLE"))) {
        for (const QString &name : driver->tables(QSql::Tables))
            result.append(convertFrom(name, m_queryCodec));
    }
    if (table_type.contains(QLatin1String("VIEW"))) {
        for (const QString &name : driver->tables(QSql::Views))
            result.append(convertFrom(name, m_queryCodec));
    }
    return result;
}

QStringList Statement::columns(const QString &table_name) const
{
    QStringList result;
    if (!m_query || !m_query->driver())
        return result;
    // The driver asks the catalogue for the name; it is no part of any SQL.
    const QSqlRecord record = m_query->driver()->record(table_name);
    for (int i = 0; i < record.count(); ++i)
        result.append(convertFrom(record.fieldName(i), m_queryCodec));
    return result;
}

int Statement::getRowCount() const
{
    if (!m_query)
        return -1;
    // For a SELECT, size() is -1 when the driver cannot report it; the rows are not counted by
    // reading them. Other statements give the number of rows they changed.
    return m_query->isSelect() ? m_query->size() : m_query->numRowsAffected();
}

int Statement::getNumColumns() const
{
    return m_query ? m_query->record().count() : 0;
}

QString Statement::getColumnName(int column) const
{
    if (!m_query)
        return QString();
    return convertFrom(m_query->record().fieldName(column), m_queryCodec);
}

QString Statement::getColumnDataType(const QJSValue &column) const
{
    if (!m_query)
        return columnKind(QSqlField());
    // Looks in the query's record instead of the current row, so names resolve before the first
    // fetchRow.
    return kindAt(positionOf(column, m_query->record()));
}

int Statement::getColumnSize(const QJSValue &column) const
{
    if (!m_query)
        return -1;
    const QSqlRecord record = m_query->record();
    const int position = column.isNumber() ? column.toInt() : record.indexOf(column.toString());
    if (position < 0 || position >= record.count())
        return -1;
    return record.field(position).length();
}

// Repeated calls do not skip rows, because the flag holds the answer until fetchRow takes the row.
// The getters still serve the previously fetched row in the meantime, since they read the copy in
// m_currentRow.
bool Statement::isRowAvailable()
{
    if (!m_query)
        return false;
    if (!m_rowPrefetched) {
        m_prefetchedRowAvailable = m_query->next();
        m_rowPrefetched = true;
    }
    return m_prefetchedRowAvailable;
}

void Statement::fetchRow()
{
    if (!m_query)
        return;
    // The query already stands on the row isRowAvailable found, so only the flag is dropped;
    // another next() would skip that row. Calling fetchRow twice without isRowAvailable reads two
    // successive rows.
    if (m_rowPrefetched)
        m_rowPrefetched = false;
    else
        m_query->next();
    *m_currentRow = m_query->record();
}

QJSValue Statement::getString(const QJSValue &column, const QString &encoding)
{
    return scriptValue(value(column, int(VariableType::Text), encoding));
}

QJSValue Statement::getString(const QJSValue &column)
{
    return getString(column, QString());
}

QJSValue Statement::getNumber(const QJSValue &column)
{
    return scriptValue(value(column, int(VariableType::Rational), QString()));
}

QJSValue Statement::getDate(const QJSValue &column)
{
    return scriptValue(value(column, int(VariableType::Date), QString()));
}

QJSValue Statement::getBinary(const QJSValue &column)
{
    // A byte array needs an engine to be wrapped for the script, so without one the result is
    // null; with one, a column that is not binary gives an empty array.
    QJSEngine *interpreter = engine();
    if (!interpreter)
        return QJSValue(QJSValue::NullValue);
    return Utility8::SByteArray::scriptValue(
        interpreter, new Utility8::SByteArray(m_pEnvironment, m_pLogInterface,
                                              binaryValue(column), interpreter));
}

// disconnect calls this with true after emptying its statement list, and removeStatement then
// finds nothing to remove. With false the statement stays listed, but execute fails from then on.
void Statement::deleteQuery(bool bDeleteDatabase)
{
    *m_currentRow = QSqlRecord();
    m_rowPrefetched = false;
    m_prefetchedRowAvailable = false;
    if (m_query) {
        m_query->clear();
        m_query.reset();
    }
    if (bDeleteDatabase) {
        if (SDataSource *dataSource = m_dataSource.data())
            dataSource->removeStatement(this);
        m_dataSource.clear();
    }
}

void Statement::deleteQuery()
{
    deleteQuery(false);
}

QVariant Statement::value(const QJSValue &column, int requestedType,
                          const QString &encoding) const
{
    // Before the first row the current record has no fields: a name gives -1, while a number can
    // still have a known kind and is stopped by the count check below.
    const int position = positionOf(column, *m_currentRow);
    const QString kind = kindAt(position);
    if (!CanBeConverted(kind, requestedType))
        return QVariant();
    const QVariant raw = position < m_currentRow->count() ? m_currentRow->value(position) : QVariant();
    if (raw.isNull())
        return QVariant();

    QString text;
    // Bytes are decoded here because QVariant::toString would read them as UTF-8. Without a codec
    // name, or with one no codec answers to, each byte becomes one Latin-1 character.
    if (kind == QLatin1String("BINARY")) {
        const QString codecName = !encoding.isEmpty() ? encoding : m_dataCodec;
        QTextCodec *codec = codecName.isEmpty() ? nullptr : Codec8::codecForScriptName(codecName);
        const QByteArray bytes = raw.toByteArray();
        text = codec ? codec->toUnicode(bytes) : QString::fromLatin1(bytes);
    } else {
        text = raw.toString();
        // Only STRING columns need decoding; an INTEGER 42 is simply the text "42". The encoding
        // of the call wins over the data codec.
        if (kind == QLatin1String("STRING")) {
            if (!encoding.isEmpty())
                text = convertFrom(text, encoding);
            else if (!m_dataCodec.isEmpty())
                text = convertFrom(text, m_dataCodec);
        }
    }
    return DVCore::VariableManager::convertToJSType(text, VariableType(requestedType), true);
}

QByteArray Statement::binaryValue(const QJSValue &column) const
{
    // A negative position has the kind of an invalid field, not "BINARY", so value() below is
    // reached only with a position inside the row.
    const int position = positionOf(column, *m_currentRow);
    if (kindAt(position) != QLatin1String("BINARY") || position >= m_currentRow->count())
        return QByteArray();
    return m_currentRow->value(position).toByteArray();
}

int Statement::positionOf(const QJSValue &column, const QSqlRecord &record) const
{
    // Numbers are not range-checked, so callers must cope with any position. The string "2" is a
    // name, not position 2.
    if (column.isNumber())
        return column.toInt();
    // The record holds names in the driver's form, so the script's name is converted the same way
    // before the search.
    return record.indexOf(convertTo(column.toString(), m_queryCodec));
}

QString Statement::kindAt(int position) const
{
    if (!m_query || position < 0)
        return columnKind(QSqlField());
    // The query's record, so the kind is known before the first row.
    return columnKind(m_query->record().field(position));
}

QJSValue Statement::scriptValue(const QVariant &value) const
{
    if (!value.isValid())
        return QJSValue(QJSValue::NullValue);
    if (QJSEngine *interpreter = engine())
        return interpreter->toScriptValue(value);
    // Without an engine only plain values can be handed on.
    switch (value.metaType().id()) {
    case QMetaType::Double:
        return QJSValue(value.toDouble());
    case QMetaType::Bool:
        return QJSValue(value.toBool());
    default:
        return QJSValue(value.toString());
    }
}

QJSEngine *Statement::engine() const
{
    // The engine given at construction wins; qjsEngine finds one only if this object was exposed
    // to an engine, so the result may be null.
    return m_pInterpreter ? m_pInterpreter : qjsEngine(this);
}

} // namespace Database8
