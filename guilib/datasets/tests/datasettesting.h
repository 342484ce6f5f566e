#pragma once
#include <QAbstractItemModel>
#include <QFile>
#include <QString>

// Small steps the dataset tests share: reading a fixture of tests/data and
// finding a tree row by the display texts leading to it.
namespace DatasetTesting {

inline QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(TEST_DATA_DIR "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The column-0 index whose display texts from the top are `path`, joined
// by "|"; invalid when there is none.
inline QModelIndex findRow(const QAbstractItemModel &model, const QString &path)
{
    QModelIndex parent;
    for (const QString &step : path.split(QLatin1Char('|'))) {
        QModelIndex found;
        for (int row = 0; row < model.rowCount(parent) && !found.isValid(); ++row) {
            const QModelIndex index = model.index(row, 0, parent);
            if (index.isValid() && index.data().toString() == step)
                found = index;
        }
        if (!found.isValid())
            return QModelIndex();
        parent = found;
    }
    return parent;
}

} // namespace DatasetTesting
