/*
 * Checks that work put off on a thread's current batch runs in order, either when the outermost
 * batch goes out of scope or when complete() is called. The closures append to a local list, so
 * its contents show both whether and in what order they ran.
 */
#include "core/transfer/deliverybatch.h"
#include <QStringList>
#include <QTest>
#include <thread>

using namespace DVCore;

class tst_DeliveryBatch : public QObject
{
    Q_OBJECT
private slots:
    void workRunsAtTheEndInOrder();
    void innerBatchJoinsTheOuter();
    void completeRunsWorkPutOffMeanwhile();
    void batchBelongsToItsThread();
};

void tst_DeliveryBatch::workRunsAtTheEndInOrder()
{
    // Declared outside the batch's block: the closures hold it by reference and run as the batch
    // is destroyed.
    QStringList done;
    QVERIFY(!DeliveryBatch::current());
    {
        DeliveryBatch batch;
        QCOMPARE(DeliveryBatch::current(), &batch);
        batch.putOff([&] { done << "a"; });
        batch.putOff([&] { done << "b"; });
        QVERIFY(done.isEmpty());
    }
    QCOMPARE(done, (QStringList{"a", "b"}));
    QVERIFY(!DeliveryBatch::current());
}

void tst_DeliveryBatch::innerBatchJoinsTheOuter()
{
    QStringList done;
    {
        DeliveryBatch outer;
        {
            DeliveryBatch inner;
            QCOMPARE(DeliveryBatch::current(), &outer);
            DeliveryBatch::current()->putOff([&] { done << "inner"; });
        }
        // The inner one's end is not the batch's.
        QVERIFY(done.isEmpty());
        QCOMPARE(DeliveryBatch::current(), &outer);
    }
    QCOMPARE(done, QStringList{"inner"});
}

void tst_DeliveryBatch::completeRunsWorkPutOffMeanwhile()
{
    QStringList done;
    {
        DeliveryBatch batch;
        batch.putOff([&] {
            done << "first";
            // Put off while complete() is already running work, so one pass over the work present
            // at the start would miss it.
            DeliveryBatch::current()->putOff([&] { done << "later"; });
        });
        batch.complete();
        QCOMPARE(done, (QStringList{"first", "later"}));
        // complete() leaves the batch usable; this waits for the block's end.
        batch.putOff([&] { done << "last"; });
    }
    QCOMPARE(done, (QStringList{"first", "later", "last"}));
}

void tst_DeliveryBatch::batchBelongsToItsThread()
{
    DeliveryBatch batch;
    // Starts non-null, so the final check passes only if the other thread stored a null.
    const DeliveryBatch *seen = &batch;
    std::thread other([&] { seen = DeliveryBatch::current(); });
    other.join();
    QVERIFY(!seen);
}

QTEST_APPLESS_MAIN(tst_DeliveryBatch)
#include "tst_deliverybatch.moc"
