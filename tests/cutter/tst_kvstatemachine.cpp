/*
 * Drives KVStateMachine through small machines and checks which events move it, in what order
 * entries are reported and which state receives incoming lines. Most of the running tests share
 * the Machine fixture, which turns the signals of the machine and its states into journal entries;
 * the tests post events and then wait until the journal or the active configuration shows the
 * result. One test runs the fixture in a thread of its own and feeds it from the test thread. The
 * refusal tests never start a machine: they check the return value, the log and that nothing was
 * added.
 */
#include "KVState.h"
#include "KVStateId.h"
#include "KVStateMachine.h"
#include "KVTransition.h"
#include "LogCapture.h"
#include "VelaTestMain.h"

#include <QThread>

namespace {

// The number is the event type that leads into the state: posting 1202 asks for Beta. It has to
// lie in Qt's user event range, which starts at 1000.
KV_STATE(Alpha, 1201);
KV_STATE(Beta, 1202);
KV_STATE(Gamma, 1203);

// A three-state machine: Alpha leads to itself and to Beta, Beta leads to itself and to Gamma,
// Gamma leads nowhere. It records what it sees in one journal, in order.
class Machine : public QObject
{
    Q_OBJECT

public:
    Machine()
        : machine(new KVStateMachine("VelaSM", this))
        , alpha(machine->addState(Alpha))
        , beta(machine->addState(Beta))
        , gamma(machine->addState(Gamma))
    {
        machine->addTransitions(Alpha, {Alpha, Beta});
        machine->addTransitions(Beta, {Beta, Gamma});
        // With this as context the lambda runs in the thread the fixture lives in, also after
        // moveToThread().
        connect(machine, &KVStateMachine::stateChanged, this, [this](const QString& name) { note("changed " + name); });
        for (KVState* state : {alpha, beta, gamma}) {
            connect(state, &QState::entered, this, [this, state] { note("entered " + state->objectName()); });
            connect(state, &KVState::gotData, this, [this, state](const QString& line) {
                lineThread = QThread::currentThread();
                note(state->objectName() + " got " + line);
            });
        }
        machine->setInitialState(alpha);
    }

    // Called in the machine's thread while the test thread may be reading the journal, hence the
    // lock here and in journal().
    void note(const QString& text)
    {
        QMutexLocker locker(&journalLock);
        entries.append(text);
    }

    QStringList journal()
    {
        QMutexLocker locker(&journalLock);
        return entries;
    }

    // Counts whole entries that equal the text, so "entered Beta" does not match "changed Beta".
    int count(const QString& text) { return journal().count(text); }

    // Reads the machine's live configuration without a lock, so it is used only where the machine
    // runs in the test thread; the threaded test waits on the journal instead.
    bool isIn(KVState* state) const { return machine->configuration().contains(state); }

    // Must stay declared before the states: members are initialised in declaration order, and the
    // states come from machine->addState().
    KVStateMachine* machine;
    KVState* alpha;
    KVState* beta;
    KVState* gamma;
    // Set before the line is noted, so a test that has found the entry in the journal reads the
    // matching thread.
    QThread* lineThread = nullptr;

private:
    QMutex journalLock;
    QStringList entries;
};

// Stands in for the cutter: lives in the test thread and hands its lines to a machine elsewhere.
class LineSource : public QObject
{
    Q_OBJECT

signals:
    void line(QString line);
};

} // namespace

// Lets KVStateId be a column type for addColumn() and QFETCH. It specialises a Qt template and so
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(KVStateId)

class TestKVStateMachine : public QObject
{
    Q_OBJECT

private slots:
    void transitionReactsToItsTargetNumberOnly_data();
    void transitionReactsToItsTargetNumberOnly();
    void nameIsReportedBeforeEntryAction();
    void selfTransitionRunsEntryActionAgain();
    void delayedEventIsDroppedOnceItsStateWasLeft();
    void eventWithoutTransitionChangesNothing();
    void onlyActiveStateReceivesLines();
    void machineInOwnThreadIsFedFromAnother();
    void transitionToStateNotAddedIsRefused_data();
    void transitionToStateNotAddedIsRefused();
    void stateWhoseNumberIsTakenIsRefused_data();
    void stateWhoseNumberIsTakenIsRefused();
};

void TestKVStateMachine::transitionReactsToItsTargetNumberOnly_data()
{
    QTest::addColumn<int>("posted");
    QTest::addColumn<bool>("taken");
    QTest::newRow("own number") << 1202 << true;
    QTest::newRow("neighbour number") << 1203 << false;
    // QEvent::User is 1000: a valid user event, but not the target's 1202.
    QTest::newRow("plain user event") << int(QEvent::User) << false;
}

void TestKVStateMachine::transitionReactsToItsTargetNumberOnly()
{
    QFETCH(int, posted);
    QFETCH(bool, taken);
    QStateMachine machine;
    auto* source = new KVState("Source", 1201, &machine);
    auto* target = new KVState("Target", 1202, &machine);
    auto* marker = new KVState("Marker", 1298, &machine);
    KVTransition* transition = addTransitionTo(source, target);
    addTransitionTo(source, marker);
    QCOMPARE(transition->eventType(), 1202);
    QCOMPARE(transition->targetState(), target);
    QCOMPARE(transition->sourceState(), source);

    machine.setInitialState(source);
    machine.start();
    // QStateMachine refuses events posted before it runs, so the start has to be waited for.
    QTRY_VERIFY(machine.isRunning());
    machine.postEvent(new QEvent(QEvent::Type(posted)));
    // Taken only while the machine is still in Source, that is when the first event was not.
    machine.postEvent(new QEvent(QEvent::Type(1298)));
    QTRY_VERIFY(machine.configuration().contains(target) || machine.configuration().contains(marker));
    // Posting 1203 matches neither transition, so the following 1298 leads to Marker and Target is
    // not active. Posting 1202 enters Target, which has no transition for 1298, and the machine
    // stays there.
    QCOMPARE(machine.configuration().contains(target), taken);
}

void TestKVStateMachine::nameIsReportedBeforeEntryAction()
{
    Machine m;
    m.machine->start();
    QTRY_VERIFY(m.isIn(m.alpha));
    m.machine->post(Beta);
    QTRY_VERIFY(m.isIn(m.beta));
    QCOMPARE(m.journal(), QStringList({"changed Alpha", "entered Alpha", "changed Beta", "entered Beta"}));
}

void TestKVStateMachine::selfTransitionRunsEntryActionAgain()
{
    Machine m;
    m.machine->start();
    QTRY_VERIFY(m.isIn(m.alpha));
    m.machine->postDelayed(Alpha, 10);
    // One entry from the start and one from the delayed event.
    QTRY_COMPARE(m.count("entered Alpha"), 2);
    QCOMPARE(m.count("changed Alpha"), 2);
    QVERIFY(m.isIn(m.alpha));
}

void TestKVStateMachine::delayedEventIsDroppedOnceItsStateWasLeft()
{
    Machine m;
    m.machine->start();
    QTRY_VERIFY(m.isIn(m.alpha));
    // A retry left behind by Alpha: due after the machine has moved on to Beta.
    m.machine->postDelayed(Alpha, 20);
    // Beta leads only to Beta and Gamma, so the event for Alpha that comes due at 20 ms finds no
    // transition there.
    m.machine->post(Beta);
    // Fires after the retry, so once Beta is entered a second time the retry has been handled.
    m.machine->postDelayed(Beta, 200);
    QTRY_COMPARE(m.count("entered Beta"), 2);
    QCOMPARE(m.count("entered Alpha"), 1);
    QVERIFY(m.isIn(m.beta));
}

void TestKVStateMachine::eventWithoutTransitionChangesNothing()
{
    Machine m;
    m.machine->start();
    QTRY_VERIFY(m.isIn(m.alpha));
    m.machine->post(Gamma); // Alpha has no way to Gamma
    m.machine->post(Alpha); // processed after the Gamma event
    // Events are taken in order, so a second entry into Alpha proves that the Gamma event has
    // already been handled.
    QTRY_COMPARE(m.count("entered Alpha"), 2);
    QVERIFY(m.isIn(m.alpha));
    QCOMPARE(m.count("entered Gamma"), 0);
}

void TestKVStateMachine::onlyActiveStateReceivesLines()
{
    Machine m;
    // No state is active yet, so this line must not turn up in the journal.
    emit m.machine->gotData("before start");
    m.machine->start();
    QTRY_VERIFY(m.isIn(m.alpha));
    emit m.machine->gotData("one");
    m.machine->post(Beta);
    QTRY_VERIFY(m.isIn(m.beta));
    emit m.machine->gotData("two");
    m.machine->post(Beta); // leave and re-enter: still exactly one connection
    QTRY_COMPARE(m.count("entered Beta"), 2);
    emit m.machine->gotData("three");

    // A connection left over from Beta's first visit would list "Beta got three" twice.
    QStringList lines = m.journal().filter(" got ");
    QCOMPARE(lines, QStringList({"Alpha got one", "Beta got two", "Beta got three"}));
}

void TestKVStateMachine::machineInOwnThreadIsFedFromAnother()
{
    QThread thread;
    auto* m = new Machine;
    // Takes the child objects along, so the machine and its states change thread too. The fixture
    // must have no parent for this.
    m->moveToThread(&thread);
    // The fixture is deleted through its own thread as that ends, which is why it is on the heap.
    connect(&thread, &QThread::finished, m, &QObject::deleteLater);
    LineSource source;
    // Signal to signal across threads: the line is queued and delivered in the machine's thread.
    connect(&source, &LineSource::line, m->machine, &KVStateMachine::gotData);
    thread.start();

    // Queued so that start() runs in the machine's thread rather than in the calling one.
    QMetaObject::invokeMethod(m->machine, "start", Qt::QueuedConnection);
    QTRY_COMPARE(m->count("entered Alpha"), 1);
    emit source.line("first");
    m->machine->post(Beta);
    QTRY_COMPARE(m->count("entered Beta"), 1);
    emit source.line("second");
    QTRY_COMPARE(m->count("Beta got second"), 1);
    // "first" was sent while Alpha was active and ahead of the event for Beta, so Alpha must have
    // received it.
    QCOMPARE(m->count("Alpha got first"), 1);
    QCOMPARE(m->lineThread, &thread);

    thread.quit();
    // A QThread must not be destroyed while it still runs, so the test waits for its end before
    // leaving the scope.
    QVERIFY(thread.wait());
}

void TestKVStateMachine::transitionToStateNotAddedIsRefused_data()
{
    QTest::addColumn<KVStateId>("source");
    QTest::addColumn<KVStateId>("target");
    QTest::addColumn<QString>("missing");
    // Delta was never added; Impostor has Beta's number under another name.
    QTest::newRow("unknown target") << Alpha << KVStateId{"Delta", 1204} << "no state 'Delta' (event 1204)";
    QTest::newRow("unknown source") << KVStateId{"Delta", 1204} << Alpha << "no state 'Delta' (event 1204)";
    // A state is known by name and number together; sharing 1202 with Beta is not enough.
    QTest::newRow("number of another state")
        << Alpha << KVStateId{"Impostor", 1202} << "no state 'Impostor' (event 1202)";
}

void TestKVStateMachine::transitionToStateNotAddedIsRefused()
{
    QFETCH(KVStateId, source);
    QFETCH(KVStateId, target);
    QFETCH(QString, missing);
    KVStateMachine machine("VelaSM", nullptr);
    machine.addState(Alpha);
    machine.addState(Beta);
    LogCapture log;
    // Beta comes first in the list and is known: a refused list adds none of its transitions.
    QVERIFY(!machine.addTransitions(source, {Beta, target}));
    QCOMPARE(log.count(QtCriticalMsg,
                       "KVStateMachine::addTransitions('" + QString(source.name)
                           + "') refused: "
                             "machine 'VelaSM' has no state"),
             1);
    QCOMPARE(log.count(QtCriticalMsg, missing), 1);
    // Both states are checked because the source differs by row and may itself be the unknown one.
    for (const KVStateId& id : {Alpha, Beta})
        QVERIFY(machine.state(id)->transitions().isEmpty());
}

void TestKVStateMachine::stateWhoseNumberIsTakenIsRefused_data()
{
    QTest::addColumn<KVStateId>("state");
    QTest::addColumn<QString>("reason");
    QTest::newRow("number taken") << KVStateId{"Other", 1201} << "another state has its number";
    // 999 is just below QEvent::User, which is 1000.
    QTest::newRow("no user event") << KVStateId{"Low", 999} << "its number is no user event";
    // The number 1205 is free and in range, so only the missing name can be the reason.
    QTest::newRow("no name") << KVStateId{nullptr, 1205} << "the state has no name or number";
}

void TestKVStateMachine::stateWhoseNumberIsTakenIsRefused()
{
    QFETCH(KVStateId, state);
    QFETCH(QString, reason);
    KVStateMachine machine("VelaSM", nullptr);
    KVState* alpha = machine.addState(Alpha);
    LogCapture log;
    QVERIFY(!machine.addState(state));
    QCOMPARE(log.count(QtCriticalMsg, reason), 1);
    // Alpha must still be found under its id, not replaced by the refused state.
    QCOMPARE(machine.state(Alpha), alpha);
    // A refused state must not stay behind as a child of the machine.
    QCOMPARE(machine.findChildren<KVState*>().size(), 1);
}

VELA_TEST_MAIN(TestKVStateMachine)
#include "tst_kvstatemachine.moc"
