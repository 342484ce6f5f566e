// The crash test of crashmoments.h, at the odd moments of a drop (from a
// twenty-fourth of it out to nearly all of it).
#include "server/engine/tests/crashmoments.h"

class tst_CrashMomentsLater : public QObject
{
    Q_OBJECT
private slots:
    void everyJobOnceInEachBranchAfterEachKill() { KilledServer::killAtMoments(1, 2, 12); }
};

QTEST_GUILESS_MAIN(tst_CrashMomentsLater)
#include "tst_crashmomentslater.moc"
