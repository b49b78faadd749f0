#pragma once

#include "KAV_StickerCutPath.h"
#include "KVState.h"
#include "KVStateId.h"
#include "KVStateMachine.h"
#include "VelaDevice.h"
#include "VelaPaperState.h"
#include "VelaSheetRegistration.h"
#include "VelaTiming.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QTimer;
class VelaPrinter;

// Common base of the sticker cutter drivers. It runs the cutter thread's work loop, which keeps
// the link open and cuts what the cutter sends into ";"-terminated reply lines, writes commands,
// keeps the status map with the keys every cutter has, and holds the cut paths of the queue's
// sheets, first in, first out, so that each sheet is cut along its own outline. It creates and
// wires the driver's state machine; the driver adds its states through the protected hooks.
class AbstractCutter : public VelaDevice
{
    Q_OBJECT

public:
    struct Timing
    {
        // The work loop's wait for the first byte of a reply.
        int firstByteWaitMs = VelaTiming::ms(100);
        // How long it waits for more bytes of a burst before it splits what it has.
        int moreBytesWaitMs = VelaTiming::ms(10);
        // Its pause while the cutter is disabled or cannot be opened.
        int absentSleepMs = VelaTiming::ms(200);
        // Bounds on the cutter's answer: to a command, and to one that ends a long piece of work
        // (cutting, calibrating, moving the sheet out); past them the link counts as failed.
        // Time-outs, not delays (a healthy cutter answers well within them), so they keep their
        // values under VELA_TIME_SCALE.
        int replyTimeoutMs = 5000;
        int workTimeoutMs = 120000;
        // From the print's start until the cutter must hold the sheet; a printer that takes
        // longer has lost it. Also a time-out.
        int handOverTimeoutMs = 120000;
        // How often an idle cutter looks whether the printer prints a sheet it must take.
        int idleWatchMs = VelaTiming::ms(1000);
    };
    static Timing& timing();

    // Whether the cutter takes the queue's sheets: Idle takes the first one, Busy works on one
    // and takes the next after it, Away takes none until the service, the link or the operator
    // brings it back.
    enum class Readiness { Away, Busy, Idle };
    Q_ENUM(Readiness)

    AbstractCutter(quint32 usbId, QObject* parent);

    // The photo printer this cutter takes its sheets from; set once before the cutter is moved
    // to its thread. Not owned.
    void setPrinter(VelaPrinter* printer);
    VelaPrinter* printer() const;

    // The path for a sheet the queue did not announce (the cutter's own calibration sheet).
    void setCutPath(const KAV_StickerCutPath& cutPath);
    // The path of the sheet the cutter holds: the one announced with it, else setCutPath's.
    KAV_StickerCutPath cutPath() const;
    // The queue's next sheet and the path to cut it along, set from the queue thread before the
    // print request. The paths wait first in, first out; the driver takes the first of them with
    // the sheet the printer began. Where each sheet is, the queue's ledger records, from what the
    // driver tells of it: sheetTakenOver, sheetHandedOver, then sheetCut, sheetLost or
    // sheetRejected, each with this number.
    void expectSheet(int sheet, const KAV_StickerCutPath& cutPath);
    // An announced sheet the printer refused to print leaves the list.
    void withdrawSheet(int sheet);

    void setStatus(const QString& key, const QVariant& value);
    // The value, or an invalid QVariant when the key is absent.
    QVariant getStatusValue(const QString& key) const;
    int removeStatus(const QString& key);
    void publishStatus();
    // Back to the keys every cutter has; does not publish.
    void initStatus();

signals:
    void cutterIsIdle();
    void gotData(QString line);
    void printingStarted();
    void executeCommand(QString cmd);
    void gotConnection();
    void lostConnection();
    // The queue's sheet has begun to leave the printer for the cutter.
    void sheetTakenOver(int sheet);
    // The queue's sheet is cut free from the printer's roll and held by the cutter: the printer's
    // paper path is free for the next sheet.
    void sheetHandedOver(int sheet);
    // The cutter begins to cut the queue's sheet: once the unit has carried out knifeCommands of
    // the commands it is sent, the sheet is cut out.
    void sheetCutBegun(int sheet, int knifeCommands);
    // The queue's sheet has been cut along its whole path.
    void sheetCut(int sheet);
    // Once per connection, before the driver first reports idle: the cuts the unit finished on
    // sheets it still held from before, while no driver followed it, each by the knife commands
    // it carried out on the sheet. Empty when it held none, or cannot tell.
    void leftoverCutsFound(const QList<int>& knifeCommands);
    // The queue's sheet will not be cut: a fault of the printer or the cutter, or the link.
    void sheetLost(int sheet, const QString& reason);
    // The cutter could not work the queue's sheet (no paper edge, no marks, a failed feed).
    void sheetRejected(int sheet, const QString& reason);
    // The marks of the queue's sheet were found: what the order's folder keeps of its registration.
    void sheetRegistered(int sheet, const QVariantMap& record);
    // While the driver is idle, the printer prints or holds a sheet: the driver takes it as it
    // takes the sheet of printingStarted (one that came while it was busy, or one left over).
    void printerHoldsSheet();
    // The driver entered state (or lost its link, "CommunicationError"), which makes it readiness.
    void readinessChanged(AbstractCutter::Readiness readiness, const QString& state);

public slots:
    // The cutter thread's work loop. Returns only when the thread is asked to stop
    // (QThread::requestInterruption), so that its owner can join the thread.
    void mainLoop();
    void stateChanged(const QString& name);
    // Writes cmd as Latin-1 with nothing added: commands carry their own ";" terminators.
    bool sendCommand(const QString& cmd);
    // The same for one of the many knife moves of a cut, logged with the polling lines.
    bool sendKnifeCommand(const QString& cmd);

protected:
    // Whose sheet the cutter takes over: one announced by the printer's printingStarted (the
    // queue's, numbered when the queue gave expectSheet before it), the cutter's own (a sheet it
    // printed itself, such as the calibration sheet), or a stray one that nobody announced (left
    // in the printer by a fault or an earlier run; it is ejected uncut).
    enum class SheetOrigin { None, Queue, Cutter, Stray };

    // The states the base moves the driver's machine into on the events every cutter has; an
    // empty id leaves the event to the driver.
    struct MachineStates
    {
        KVStateId connected; // gotConnection
        KVStateId disconnected; // lostConnection, and enableService(true) when serviceOff is set
        KVStateId printing; // printingStarted, printerHoldsSheet
        KVStateId serviceOff; // enableService(false)
        KVStateId eject; // a hand-over given up (handOverFailed)
        // For readinessChanged: the state that takes the first sheet, and those in which the
        // driver takes none until the service, the link or the operator brings it back.
        KVStateId idle;
        QList<KVStateId> away;
        // handOverFailed's warning, %1 the fault.
        QString handOverGivenUp;
    };

    // Hooks of the machine's creation, which mainLoop runs once before it loops. The base creates
    // the KVStateMachine "VelaSM", feeds it the reply lines, reports the states it enters, posts
    // the states of machineStates on their events and passes executeCommand to serviceCommand.
    // buildStateMachine then adds the driver's states and transitions and sets the initial state;
    // a machine with an initial state is started.
    virtual MachineStates machineStates() const;
    virtual void buildStateMachine() = 0;
    // The API's service commands; none by default.
    virtual void serviceCommand(const QString& command);

    // For buildStateMachine: a state whose entry runs entry and, while it is active, whose reply
    // lines go to lines. Null when the machine refuses the state.
    template <class Driver>
    KVState* addState(const KVStateId& id, void (Driver::*entry)());
    template <class Driver>
    KVState* addState(const KVStateId& id, void (Driver::*entry)(), void (Driver::*lines)(const QString&));
    // The same for a state run by a part of the driver (a calibration, a test), which the driver owns.
    template <class Part>
    KVState* addState(const KVStateId& id, Part* part, void (Part::*entry)(), void (Part::*lines)(const QString&));
    bool addTransitions(const KVStateId& source, std::initializer_list<KVStateId> targets);
    bool addTransitions(const std::vector<KVStateMachine::Transitions>& table);
    void setInitialState(const KVStateId& state);

    // Moves the machine into state, once the events posted before are handled or after
    // milliseconds. Nothing happens before the machine is created.
    void post(const KVStateId& state);
    void postDelayed(const KVStateId& state, int milliseconds);
    bool inState(const KVStateId& state) const;
    QString activeStateName() const;

    // The driver begins to take the printed sheet over from the printer.
    SheetOrigin takeSheetOver();
    SheetOrigin heldSheet() const;
    // The printer has cut the sheet held free; the queue's sheet is reported handed over.
    void completeHandOver();
    // Whether the printer prints (or holds) a sheet of the queue that the cutter has not taken.
    bool sheetAnnounced() const;
    // The driver found the marks of the sheet held: counted, kept for the trend of the residual
    // (the status advises recalibration while it rises) and, for the queue's sheet, reported.
    // Does not publish the status.
    void registerSheet(const QString& marks, double angleDegrees, double residualMetres, const QString& knifeOffset);
    // The driver begins to cut the sheet held; the queue's sheet is reported with the knife
    // commands after which it is cut out.
    void beginCut(int knifeCommands);
    // The sheet held is cut; the queue's sheet is reported cut.
    void finishSheet();
    // The sheet held is lost to a fault of the cutter or its link: reported and forgotten. A sheet
    // the printer prints for the queue stays announced: the cutter takes it once it is back.
    void loseSheet(const QString& reason);
    // A fault of the printer: the sheet held and the one the printer prints for the queue are
    // lost. Without a sheet of the queue it only forgets.
    void loseSheets(const QString& reason);
    // The sheet held cannot be worked; the queue's sheet is reported rejected.
    void rejectSheet(const QString& reason);
    // The sheet held has left the cutter; one of the queue's that was not cut is reported lost.
    void releaseSheet();

    // The driver now waits for the cutter's answer to a command (awaitReply), or to one that ends
    // a long piece of work (awaitWork): without a line within the bound of the timing record the
    // link counts as failed (closed, reconnected, the sheet lost). Every line restarts the wait;
    // the next state change ends it.
    void awaitReply();
    void awaitWork();
    // From the idle state's entry until the next state change: printerHoldsSheet when the
    // printer prints.
    void watchIdlePrinter();

    // The hand-over of the printed sheet: its first step starts the clock, handOverFault tells
    // why it cannot go on (a printer fault, an unreachable printer, a sheet that does not come
    // within the bound; empty while it can), and the cutter holding the sheet, or giving it up,
    // ends it.
    void beginHandOver();
    QString handOverFault(VelaPaperState printerState) const;
    void endHandOver();
    // On a hand-over fault: warns, loses the sheets and ejects; false while the hand-over can go on.
    bool handOverFailed(VelaPaperState printerState);
    // Whether a hand-over begun without an announced sheet has nothing to take: the printer is
    // idle and no longer reports printing (its status lags behind its paper path).
    bool nothingToTakeOver(VelaPaperState printerState) const;

    // Sheet hand-over: the printer's slots of the same names, run in the printer thread while
    // the cutter thread waits. getPrinterState gives Idle when the call fails.
    VelaPaperState getPrinterState();
    void startFeedPaper();
    void feedPaper(int millimetres);
    void cutPaper();
    bool printImage(const QImage& image);

private:
    void createStateMachine();
    void connectMachineStates();
    Readiness readinessIn(const QString& state) const;
    bool writeCommand(const QString& cmd);
    bool readAvailable();
    void splitLines();
    void communicationError();
    void notePrintingStarted();
    // A sheet of the queue and its cut path; number 0 for a sheet nobody announced, which is cut
    // along setCutPath's path.
    struct QueuedSheet
    {
        int sheet = 0;
        KAV_StickerCutPath cutPath;
    };
    // The first path waiting; an empty one, numbered 0, when none waits.
    QueuedSheet takeWaiting();
    void hold(const QueuedSheet& sheet, SheetOrigin origin);
    void forgetHeldSheet();
    void replyTimedOut();
    void checkIdlePrinter();
    // Runs call on the printer in the printer's thread and waits for it; false without a printer
    // or when the call could not be delivered.
    bool invokePrinter(const std::function<void(VelaPrinter*)>& call);

    VelaPrinter* m_printer = nullptr;
    KVStateMachine* m_machine = nullptr;
    VelaSheetRegistration m_registration;
    MachineStates m_machineStates;
    QVariantMap m_status;
    QByteArray m_inputBuffer;

    // Guarded by the cut-path lock: setCutPath's path, the paths of the queue's sheets that wait
    // for the cutter, oldest first, and the sheet the cutter has taken, with whose it is.
    mutable QMutex m_cutPathLock;
    KAV_StickerCutPath m_cutPath;
    QList<QueuedSheet> m_waiting;
    QueuedSheet m_held;
    SheetOrigin m_heldOrigin = SheetOrigin::None;
    // Of the cutter thread, for the hand-over: the printer has begun a sheet the cutter has not
    // taken yet, the queue's (the first waiting) or, once asked for, the cutter's own.
    bool m_queuePrintBegun = false;
    bool m_ownPrintRequested = false;
    bool m_ownPrintBegun = false;
    QTimer* m_replyTimer;
    QTimer* m_idleWatch;
    QElapsedTimer m_handOver;
};

template <class Driver>
KVState* AbstractCutter::addState(const KVStateId& id, void (Driver::*entry)())
{
    KVState* state = m_machine->addState(id);
    if (state)
        connect(state, &QState::entered, static_cast<Driver*>(this), entry, Qt::DirectConnection);
    return state;
}

template <class Driver>
KVState* AbstractCutter::addState(const KVStateId& id, void (Driver::*entry)(), void (Driver::*lines)(const QString&))
{
    KVState* state = addState(id, entry);
    if (state)
        connect(state, &KVState::gotData, static_cast<Driver*>(this), lines, Qt::DirectConnection);
    return state;
}

template <class Part>
KVState* AbstractCutter::addState(const KVStateId& id, Part* part, void (Part::*entry)(),
                                  void (Part::*lines)(const QString&))
{
    KVState* state = m_machine->addState(id);
    if (!state)
        return nullptr;
    connect(
        state, &QState::entered, this, [part, entry] { (part->*entry)(); }, Qt::DirectConnection);
    connect(
        state, &KVState::gotData, this, [part, lines](const QString& line) { (part->*lines)(line); },
        Qt::DirectConnection);
    return state;
}
