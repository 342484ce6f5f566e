// FileHandler::rename of a small file within one folder against rename(2).
#include "bench/benchsupport.h"
#include "core/files/filehandler.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace DVCore;

namespace {
const int kFiles = 2000;

// Creates a0.pdf to a1999.pdf, the names both measurements rename from.
void makeFiles(const QString &folder)
{
    for (int i = 0; i < kFiles; ++i) {
        QFile file(folder + QStringLiteral("/a%1.pdf").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("%PDF-1.4 small");
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString folder = dir.path();
    // A run leaves only b files behind, so without this reset the next one would find no a files
    // and every rename would fail. The temporary folder itself is removed and made again under the
    // same path.
    auto clear = [&] {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        makeFiles(folder);
    };
    int failed = 0;
    const double project = Bench::medianSeconds(
        [&] {
            // Each unsuccessful rename adds 1, as the negated result converts to 0 or 1.
            for (int i = 0; i < kFiles; ++i)
                failed += !FileHandler::rename(folder + QStringLiteral("/a%1.pdf").arg(i),
                                              folder + QStringLiteral("/b%1.pdf").arg(i), false);
        },
        clear);
    const double raw = Bench::medianSeconds(
        [&] {
            // The encoded names are temporaries that live until the end of the whole expression,
            // so both pointers stay valid during the call. Building the paths is timed here as it
            // is above.
            for (int i = 0; i < kFiles; ++i)
                failed += ::rename(QFile::encodeName(folder + QStringLiteral("/a%1.pdf").arg(i)).constData(),
                                   QFile::encodeName(folder + QStringLiteral("/b%1.pdf").arg(i)).constData())
                    != 0;
        },
        clear);
    Bench::report("FileHandler::rename of a small file", project, raw, 2);
    // Counts failures from both sides over all runs.
    return failed == 0 ? 0 : 1;
}
