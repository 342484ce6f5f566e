/*
 * Checks how one adaptor spreads jobs over several instances of a plug-in's element. The tests
 * first bind a ticket with acquirePlugin under a flow and element id, then run or abort its job,
 * and free the instance with releasePlugin. Counters in the test elements show which instance was
 * really used, since the adaptor itself reports only success or failure. The last tests cover the
 * loader's choice between a plain and a multi-instance adaptor, and the search for the application
 * that the instances share. The manager is shared by the whole class, while plug-ins, adaptors and
 * tickets are made anew in the tests that need them.
 */
#include "adaptortestsupport.h"
#include "server/engine/flowelementmultiadaptor.h"
#include "server/core/pluginloader.h"
#include "server/settings/sarocsettings.h"
#include <QTest>

using namespace AdaptorTests;

class tst_MultiAdaptor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the manager exists when a test hands it a
    // flow.
    void initTestCase();

    void instances();
    void oneJobAtATime();
    void multipleAllowed();
    void samePairTwoInstances();
    void releasedOfferedFirst();
    void unacquiredTicketFails();
    void jobRunsOnBoundInstance();
    void abortReachesBoundInstance();
    void acquireReleaseTwoThreads();
    void loaderWrapsPlugins();
    void oneSearchForAllInstances();

private:
    // Declared before the manager, which holds a raw pointer to it: members are destroyed in
    // reverse order, so the log outlives the manager.
    std::unique_ptr<RecordingLog> m_managerLog;
    std::unique_ptr<TestManager> m_manager;
};

namespace {

// The flow half of the flow and element pair. Acquire and release get the same pair and ticket for
// one binding.
const QString kFlow = QStringLiteral("F");

// Distinct ticket keys for acquisition (never dereferenced there beyond
// their job id, so real tickets are used).
struct Tickets
{
    explicit Tickets(int count)
    {
        for (int i = 0; i < count; ++i)
            list.emplace_back(new DVCore::IJT);
    }
    // The pointer stays owned by this object and is valid only as long as it lives. An index
    // outside the list, a negative one included, makes std::vector::at throw.
    const DVCore::IJT *at(int i) const { return list.at(size_t(i)).get(); }
    std::vector<std::unique_ptr<DVCore::IJT>> list;
};

} // namespace

void tst_MultiAdaptor::initTestCase()
{
    m_managerLog.reset(new RecordingLog);
    m_manager.reset(new TestManager(QString(), QString(), m_managerLog.get()));
}

void tst_MultiAdaptor::instances()
{
    MultiPlugin plugin(3, declaration(QStringLiteral("Concurrent")));
    FlowElementMultiAdaptor multi(&plugin);
    const QList<FlowElementAdaptor *> adaptors = multi.getAdaptors();
    QCOMPARE(adaptors.size(), 3);
    // The multi-adaptor is itself the adaptor of instance 0, so three instances mean two further
    // adaptors and a list of three.
    QCOMPARE(adaptors.first(), &multi);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(adaptors.at(i)->getElement(), plugin.element(i));
    // Setting the path on the multi-adaptor has to reach the other instances too, as the loop
    // below reads it from each adaptor.
    multi.setResourceFolderPath(QStringLiteral("/plugins/tester"));
    for (FlowElementAdaptor *adaptor : adaptors)
        QCOMPARE(adaptor->getResourceFolderPath(), QStringLiteral("/plugins/tester"));
    QCOMPARE(multi.getName(), kElementType);
    QCOMPARE(multi.getExecutionMode(), 1);
}

void tst_MultiAdaptor::oneJobAtATime()
{
    MultiPlugin plugin(3, declaration(QStringLiteral("Concurrent")));
    FlowElementMultiAdaptor multi(&plugin);
    Tickets tickets(2);
    // Two of the three instances stay free after this, so the refusal that follows comes from the
    // element's own limit and not from a lack of instances. The limit also spans element ids: E1
    // holds the job and E2 is refused.
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E1"), tickets.at(0)));
    // The element does not allow multiple jobs: one at a time.
    QVERIFY(!multi.acquirePlugin(kFlow, QStringLiteral("E2"), tickets.at(1)));
    // The same ticket twice is refused.
    QVERIFY(!multi.acquirePlugin(kFlow, QStringLiteral("E1"), tickets.at(0)));
    multi.releasePlugin(kFlow, QStringLiteral("E1"), tickets.at(0));
    // The ticket refused before is accepted now: the refusal left nothing behind that would block
    // it.
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E2"), tickets.at(1)));
}

void tst_MultiAdaptor::multipleAllowed()
{
    MultiPlugin plugin(3, declaration(QStringLiteral("Concurrent")));
    for (int i = 0; i < 3; ++i)
        plugin.element(i)->multipleAllowed = true;
    FlowElementMultiAdaptor multi(&plugin);
    Tickets tickets(4);
    for (int i = 0; i < 3; ++i)
        QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E%1").arg(i), tickets.at(i)));
    QList<FlowElementInterface *> bound;
    for (FlowElementAdaptor *adaptor : multi.getAdaptors())
        bound.append(adaptor->getElement());
    // A set drops duplicates, so a size of 3 proves that the three adaptors stand for three
    // different elements.
    QCOMPARE(QSet<FlowElementInterface *>(bound.cbegin(), bound.cend()).size(), 3);
    // All three instances are bound, so a fourth ticket is refused although multiple jobs are
    // allowed. Releasing E1 frees exactly the one that E3 then gets.
    QVERIFY(!multi.acquirePlugin(kFlow, QStringLiteral("E3"), tickets.at(3)));
    multi.releasePlugin(kFlow, QStringLiteral("E1"), tickets.at(1));
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E3"), tickets.at(3)));
}

void tst_MultiAdaptor::samePairTwoInstances()
{
    MultiPlugin plugin(3, declaration(QStringLiteral("Serialized")));
    for (int i = 0; i < 3; ++i)
        plugin.element(i)->multipleAllowed = true;
    FlowElementMultiAdaptor multi(&plugin);
    Tickets tickets(2);
    // The pair rule holds within one instance only.
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E"), tickets.at(0)));
    // Same flow, same element id, another ticket: with the serialized mode one instance would
    // refuse it, but a second instance is free and takes it.
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E"), tickets.at(1)));
    const QList<FlowElementAdaptor *> adaptors = multi.getAdaptors();
    QVERIFY(adaptors.at(0) != adaptors.at(1));
}

void tst_MultiAdaptor::releasedOfferedFirst()
{
    MultiPlugin plugin(3, declaration(QStringLiteral("Concurrent")));
    for (int i = 0; i < 3; ++i)
        plugin.element(i)->multipleAllowed = true;
    FlowElementMultiAdaptor multi(&plugin);
    Tickets tickets(4);
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E0"), tickets.at(0))); // instance 0
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E1"), tickets.at(1))); // instance 1
    multi.releasePlugin(kFlow, QStringLiteral("E1"), tickets.at(1));
    // Free now: 1 (just released), then 2.
    const QList<FlowElementAdaptor *> before = multi.getAdaptors();
    // The list gives bound instances first and then the free ones in the order they will be
    // offered. With 0 bound and 1 just released it reads 0, 1, 2; had the released one gone to the
    // end, it would read 0, 2, 1.
    QCOMPARE(plugin.indexOf(before.at(1)->getElement()), 1);
    QCOMPARE(plugin.indexOf(before.at(2)->getElement()), 2);
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E9"), tickets.at(3)));
    // Instance 1 is bound again, instance 2 is still free.
    const QList<FlowElementAdaptor *> after = multi.getAdaptors();
    // The new job took instance 1, so 2 is the only free one and stands last.
    QCOMPARE(plugin.indexOf(after.last()->getElement()), 2);
    QCOMPARE(after.size(), 3);
}

void tst_MultiAdaptor::unacquiredTicketFails()
{
    MultiPlugin plugin(2, declaration(QStringLiteral("Concurrent")));
    FlowElementMultiAdaptor multi(&plugin);
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob());
    RecordingLog log;
    // Calls the implementation directly without binding the ticket first. The job has to fail with
    // result 2, and the counters below show that no instance was tried in its place.
    QCOMPARE(int(multi.executeJobImpl(fixture.flow.get(), ticket.get(), &log)), 2);
    QCOMPARE(plugin.element(0)->jobs.load() + plugin.element(1)->jobs.load(), 0);
}

void tst_MultiAdaptor::jobRunsOnBoundInstance()
{
    MultiPlugin plugin(3, declaration(QStringLiteral("Concurrent")));
    for (int i = 0; i < 3; ++i)
        plugin.element(i)->multipleAllowed = true;
    FlowElementMultiAdaptor multi(&plugin);
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    std::unique_ptr<DVCore::IJT> first(fixture.makeJob());
    std::unique_ptr<DVCore::IJT> second(fixture.makeJob());
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("A"), first.get()));
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("B"), second.get()));
    RecordingLog log;
    // The second ticket runs first, so that an adaptor taking instances in binding order would be
    // caught: the job must land on instance 1 while instance 0 still counts none.
    QCOMPARE(int(multi.executeJob(fixture.flow.get(), second.get(), &log)), 0);
    QCOMPARE(plugin.element(1)->jobs.load(), 1);
    QCOMPARE(plugin.element(0)->jobs.load(), 0);
    // The persistent call finds the instance by the ticket in the same way.
    QCOMPARE(int(multi.executeJobPersistent(fixture.flow.get(), first.get(), &log)), 0);
    QCOMPARE(plugin.element(0)->jobs.load(), 1);
}

void tst_MultiAdaptor::abortReachesBoundInstance()
{
    MultiPlugin plugin(3, declaration(QStringLiteral("Concurrent")));
    for (int i = 0; i < 3; ++i) {
        plugin.element(i)->multipleAllowed = true;
        plugin.element(i)->behaviour = JobBehaviour::WaitForAbort;
    }
    FlowElementMultiAdaptor multi(&plugin);
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    QString path;
    std::unique_ptr<DVCore::IJT> other(fixture.makeJob());
    std::unique_ptr<DVCore::IJT> ticket(fixture.makeJob(QStringLiteral("job.txt"), &path));
    // This ticket is bound but never run. It occupies instance 0, so the job to be aborted sits on
    // instance 1 and an abort sent only to the first instance would miss it.
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("A"), other.get()));  // instance 0
    QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("B"), ticket.get())); // instance 1
    RecordingLog log;
    WorkThread job([&] { multi.executeJob(fixture.flow.get(), ticket.get(), &log); });
    job.start();
    // Wait until the job is inside the element; an abort sent earlier could come before there is
    // anything to stop.
    QVERIFY(plugin.element(1)->waitEntered());
    QVERIFY(multi.abortWork(path));
    // The thread uses the test's locals by reference, and the ticket's state is read below, so the
    // job has to be over first.
    QVERIFY(job.wait(20000));
    QCOMPARE(plugin.element(1)->aborts.load(), 1);
    QCOMPARE(plugin.element(0)->aborts.load(), 0);
    QCOMPARE(ticket->getState(), DVCore::IJTStateFailed);
    // An unknown job: every bound instance is asked, none runs it.
    QVERIFY(!multi.abortWork(QStringLiteral("/x/_ZZZZZ_job.txt")));
    multi.releasePlugin(kFlow, QStringLiteral("B"), ticket.get());
    multi.releasePlugin(kFlow, QStringLiteral("A"), other.get());
    // Nothing bound: nothing to abort.
    QVERIFY(multi.abortWork(QString()));
}

void tst_MultiAdaptor::acquireReleaseTwoThreads()
{
    // Two job threads bind, run and release jobs of one flow element at the
    // same time: each job runs on an instance no other job holds.
    MultiPlugin plugin(3, declaration(QStringLiteral("Serialized")));
    for (int i = 0; i < 3; ++i)
        plugin.element(i)->multipleAllowed = true;
    FlowElementMultiAdaptor multi(&plugin);
    JobFixture fixture;
    m_manager->setFlow(fixture.flow.get());
    // One ticket for each thread, because a ticket that is already bound can't be bound again.
    std::unique_ptr<DVCore::IJT> tickets[2] = {std::unique_ptr<DVCore::IJT>(fixture.makeJob()),
                                               std::unique_ptr<DVCore::IJT>(fixture.makeJob())};
    // Atomic, as both threads add to it.
    std::atomic<int> ran{0};
    auto work = [&](int index) {
        DVCore::IJT *ticket = tickets[index].get();
        RecordingLog log;
        for (int i = 0; i < 60; ++i) {
            // A refused attempt uses up one of the 60 rounds, so the two threads together finish
            // at most 120 jobs and possibly fewer. The test therefore asks only for more than
            // none.
            if (!multi.acquirePlugin(kFlow, kElementId, ticket)) {
                QThread::yieldCurrentThread();
                continue;
            }
            if (multi.executeJob(fixture.flow.get(), ticket, &log) == DVCore::JobFinished)
                ++ran;
            multi.releasePlugin(kFlow, kElementId, ticket);
        }
    };
    WorkThread first([&] { work(0); });
    WorkThread second([&] { work(1); });
    first.start();
    second.start();
    QVERIFY(first.wait(120000));
    QVERIFY(second.wait(120000));
    QVERIFY(ran > 0);
    int jobs = 0;
    for (int i = 0; i < 3; ++i) {
        // The element raises this flag when two jobs are in it at once, which a double binding
        // would cause.
        QVERIFY(!plugin.element(i)->overlapped.load());
        jobs += plugin.element(i)->jobs.load();
    }
    // The elements count the jobs they were given, the threads those that finished. Equal sums
    // mean no job was lost or failed on the way.
    QCOMPARE(jobs, ran.load());
    // Every instance is free again.
    Tickets more(3);
    // The pair rule lets an instance hold this pair only once, so three successes need three free
    // instances. A single binding left over from the threads would make one of them fail.
    for (int i = 0; i < 3; ++i)
        QVERIFY(multi.acquirePlugin(kFlow, QStringLiteral("E"), more.at(i)));
}

void tst_MultiAdaptor::loaderWrapsPlugins()
{
    const QString folder = QStringLiteral(TEST_TELLAN_PLUGINS);
    PluginLoader::PluginMap map;
    RecordingLog log;
    // Loading succeeds as a whole even though one plug-in in the folder is refused; the refusal
    // shows only in the log.
    QVERIFY(PluginLoader::loadPlugins(&log, map, folder));
    // A plug-in without implementations is refused.
    bool refused = false;
    for (const DVCore::LogMessage &message : log.messages()) {
        // The log keeps the message pattern and its argument apart, so both are compared, the
        // pattern with its placeholder still in it.
        if (message.operation == QLatin1String("Plugin '%1' can't be loaded: invalid library")
            && message.argument == QLatin1String("adaptortellan0.so"))
            refused = true;
    }
    QVERIFY(refused);
    QCOMPARE(map.size(), 2);
    // A missing key gives a null pointer, which the cast passes on and the next check catches.
    auto *one = dynamic_cast<FlowElementAdaptor *>(map.value(QStringLiteral("Tester~Counted 1")));
    QVERIFY(one);
    // The multi-adaptor is also a FlowElementAdaptor, so the cast above would accept it. Only this
    // check shows that a single implementation gets the plain adaptor.
    QVERIFY(!dynamic_cast<FlowElementMultiAdaptor *>(one));
    QVERIFY(!one->isScript());
    QCOMPARE(one->getResourceFolderPath(), folder + QStringLiteral("/Counted1"));
    auto *three =
        dynamic_cast<FlowElementMultiAdaptor *>(map.value(QStringLiteral("Tester~Counted 3")));
    QVERIFY(three);
    const QList<FlowElementAdaptor *> instances = three->getAdaptors();
    QCOMPARE(instances.size(), 3);
    for (FlowElementAdaptor *instance : instances)
        QCOMPARE(instance->getResourceFolderPath(), folder + QStringLiteral("/Counted3"));
    // The adaptors leave the implementations to their plug-ins.
    qDeleteAll(map);
}

void tst_MultiAdaptor::oneSearchForAllInstances()
{
    // The instances share the element's application: at load one of them
    // looks for it (a missing one each start), and all take its state.
    MultiPlugin plugin(3, declaration(QStringLiteral("Concurrent")));
    for (int i = 0; i < 3; ++i) {
        plugin.element(i)->setEntryPoints({QStringLiteral("findApplicationPath")});
        plugin.element(i)->setFoundPath(QString()); // not installed
    }
    FlowElementMultiAdaptor multi(&plugin);
    // The path and its state are kept in the settings under the element's name, outside the
    // adaptor. They are cleared before the test, so that an earlier result can't replace the
    // search, and after it, so that none is left for later tests.
    const auto clear = [&multi] {
        SarocSettings::setPluginAppPathState(multi.getName(), QString());
        SarocSettings::setPluginAppPath(multi.getName(), QString());
    };
    clear();
    multi.initState();
    int searches = 0;
    for (int i = 0; i < 3; ++i)
        searches += plugin.element(i)->searches.load();
    // The sum over all instances is compared, so it doesn't matter which one searched; a search by
    // each would give 3.
    QCOMPARE(searches, 1);
    for (FlowElementAdaptor *adaptor : multi.getAdaptors())
        QVERIFY(!adaptor->isReadyForUse());
    clear();
}

QTEST_MAIN(tst_MultiAdaptor)
#include "tst_multiadaptor.moc"
