// The crash test of crashmoments.h, at the even moments of a drop (right
// after it, then every twelfth of it that came out).
#include "server/engine/tests/crashmoments.h"

class tst_CrashMoments : public QObject
{
    Q_OBJECT
private slots:
    void everyJobOnceInEachBranchAfterEachKill() { KilledServer::killAtMoments(0, 2, 12); }
};

QTEST_GUILESS_MAIN(tst_CrashMoments)
#include "tst_crashmoments.moc"
