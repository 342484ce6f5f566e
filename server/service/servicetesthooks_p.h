#pragma once
// What tests of the server program may set through the environment in a
// build with the tests (LOMVARD_TEST_HOOKS): the callers read a setting
// only inside such a block, so that the program a shop runs has neither
// the switch nor its name.
#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QtGlobal>

namespace ServiceTestHooks {

// The `count` numbers of the variable `name` ("a/b/c", none negative);
// empty when it is not set or not of that form.
inline QList<qint64> numbers(const char *name, int count)
{
    const QStringList parts = qEnvironmentVariable(name).split(QLatin1Char('/'));
    QList<qint64> values;
    if (parts.size() != count)
        return values;
    for (const QString &part : parts) {
        bool read = false;
        const qint64 value = part.toLongLong(&read);
        if (!read || value < 0)
            return {};
        values << value;
    }
    return values;
}

} // namespace ServiceTestHooks
