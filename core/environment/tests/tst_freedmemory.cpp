#include "core/environment/freedmemory.h"
#include <QFile>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

using namespace DVCore;

namespace {

// The resident size of this process, in bytes.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * ::sysconf(_SC_PAGESIZE) : -1;
}

} // namespace

class tst_FreedMemory : public QObject
{
    Q_OBJECT

private slots:
    void freedBlocksLeaveTheProcess();
};

// Small blocks freed below one still in use stay in the heap (the allocator
// can't simply lower its top); once given back they no longer count in the
// process's resident size.
void tst_FreedMemory::freedBlocksLeaveTheProcess()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers' allocators keep freed memory in quarantine");
#endif
    constexpr size_t kBlock = 2048;
    constexpr int kBlocks = 20000; // about 40 MiB
    std::vector<char *> blocks;
    blocks.reserve(kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
        char *block = static_cast<char *>(std::malloc(kBlock));
        QVERIFY(block);
        std::memset(block, 0x5a, kBlock);
        blocks.push_back(block);
    }
    char *keeper = static_cast<char *>(std::malloc(kBlock)); // holds the top
    std::memset(keeper, 1, kBlock);
    for (char *block : blocks)
        std::free(block);
    const qint64 before = residentBytes();
    giveBackFreedMemory();
    const qint64 after = residentBytes();
    std::free(keeper);
    QVERIFY(before > 0 && after > 0);
    const qint64 freed = qint64(kBlock) * kBlocks;
    QVERIFY2(before - after > freed / 2,
             qPrintable(QStringLiteral("resident %1 -> %2 bytes").arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(tst_FreedMemory)
#include "tst_freedmemory.moc"
