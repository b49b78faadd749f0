// Exact wire checks of the Orla driver against a scripted cutter on a pseudo-terminal. The cutter
// answers its queries at once and, unless a test answers them itself, its mark searches from a
// small model of its own: a sheet lying turned and shifted under a pen whose axes may move too far,
// with a sensor beside the knife that meets the printed bars and the knife's cuts.
#include "KAV_StickerCutPath.h"
#include "LogCapture.h"
#include "OrlaCutter.h"
#include "SimUsbPort.h"
#include "VelaCutterTimings.h"
#include "VelaPrinter.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"
#include "VelaTestPrinter.h"

#include <QLineF>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QThread>
#include <QTransform>

#include <cmath>

namespace {

constexpr quint32 cutterId = 0xf1e75cc3;
constexpr int waitMs = 10000;
constexpr double k = 40 * 25.4 / 300;

struct Bar
{
    double left, top, right, bottom; // print pixels, right and bottom exclusive
};

// The marks of the Orla_CX setup: the corner around the 200 x 60 field, three bars along the top.
const Bar markBars[] = {{201, 9, 207, 67}, {0, 61, 207, 67}, {201, 9, 321, 15}, {862, 9, 983, 15}, {1724, 9, 1844, 15}};
// The calibration sheet's frame: bars six pixels thick centred on the sides of (204, 64, 1417, 1063).
const Bar frameBars[] = {{164, 61, 1661, 67}, {164, 1124, 1661, 1130}, {201, 24, 207, 1167}, {1618, 24, 1624, 1167}};

// Where along from p by d (fractions 0 to 1) the segment enters the bar, or a negative number.
double entering(const QPointF& p, const QPointF& d, const Bar& bar)
{
    double enter = 0;
    double leave = 1;
    const double starts[2] = {p.x(), p.y()};
    const double steps[2] = {d.x(), d.y()};
    const double lows[2] = {bar.left, bar.top};
    const double highs[2] = {bar.right, bar.bottom};
    for (int axis = 0; axis < 2; ++axis) {
        if (std::fabs(steps[axis]) < 1e-12) {
            if (starts[axis] < lows[axis] || starts[axis] >= highs[axis])
                return -1;
            continue;
        }
        double a = (lows[axis] - starts[axis]) / steps[axis];
        double b = (highs[axis] - starts[axis]) / steps[axis];
        if (a > b)
            std::swap(a, b);
        enter = qMax(enter, a);
        leave = qMin(leave, b);
    }
    return enter <= leave ? enter : -1;
}

// The Orla on the other end of the pseudo-terminal.
class OrlaPeer : public QObject
{
    Q_OBJECT

public:
    explicit OrlaPeer(const QString& root)
        : m_port(new SimUsbPort(root, SimUsbPort::Identity{"cutter", 0xf1e7, 0x5cc3, 0, "1-1"}, this))
    {
        setKnifeInConfig(trueKnife.toPoint());
        connect(m_port, &SimUsbPort::received, this, &OrlaPeer::receive);
    }

    bool plug() { return m_port->plug(); }
    void unplug() { m_port->unplug(); }
    void reply(const QString& lines) { m_port->send(lines.toLatin1() + ";\r\n"); }

    void setKnifeInConfig(const QPoint& knife)
    {
        words[6] = quint16(qint16(knife.x()));
        words[7] = quint16(qint16(knife.y()));
    }

    // What the cutter answers and keeps.
    quint16 words[8] = {0x524f, 4711, 0, 0x6000, 0x2d00, 0, 0, 0};
    QPoint scale{1000, 1000};
    // The word at this byte offset comes once as text that is no number.
    int garbledWordOnce = -1;
    bool answersMarks = true;
    // After this command the test answers the mark searches itself.
    QString lastModelledCommand;

    // The model: how the sheet lies, the true knife offset, how far each axis moves per step.
    double angle = 0;
    QPointF shift;
    QPointF scaleError;
    QPointF trueKnife{-692, 308};
    // What the sensor sees of the sheet with the carriage at its stop: x in print pixels.
    double stopSeesPixel = 150;
    bool calibrationSheet = false;

    QStringList commands;
    // Where the pen is on the sheet after each command, in print pixels; NaN while no sheet lies.
    QList<QPointF> penOnSheet;

    QPointF toSheet(const QPointF& physical) const
    {
        return QTransform().rotate(-angle).map(physical - m_sheetOrigin) / k;
    }

private:
    void receive(const QByteArray& data)
    {
        m_received += data;
        int end;
        while ((end = m_received.indexOf(';')) >= 0) {
            const QString command = QString::fromLatin1(m_received.left(end));
            m_received.remove(0, end + 1);
            execute(command);
            commands << command;
            penOnSheet << (m_placed ? toSheet(m_pen) : QPointF(qQNaN(), qQNaN()));
            if (command == lastModelledCommand)
                answersMarks = false;
        }
    }

    QPointF gain() const
    {
        return QPointF((1 + scaleError.x()) * (1 + (scale.x() - 1000) / 40000.0),
                       (1 + scaleError.y()) * (1 + (scale.y() - 1000) / 40000.0));
    }
    QPointF physical(int x, int y) const
    {
        const QPointF g = gain();
        const QPointF p = m_origin + QPointF(x * g.x(), y * g.y());
        return QPointF(qMax(0.0, p.x()), p.y());
    }
    QPoint commanded(const QPointF& physical) const
    {
        const QPointF g = gain();
        const QPointF d = physical - m_origin;
        return QPoint(int(std::lround(d.x() / g.x())), int(std::lround(d.y() / g.y())));
    }

    void execute(const QString& command)
    {
        const QStringList fields = command.mid(command.startsWith("CMD:") ? 4 : 2).split(',');
        const auto number = [&](int i) { return fields.value(i).toInt(); };
        if (command == "CMD:5") {
            reply("FWOrla CX 4.2");
        } else if (command.startsWith("CMD:11,") && number(1) == garbledWordOnce) {
            garbledWordOnce = -1;
            reply("EEP1z3");
        } else if (command.startsWith("CMD:11,")) {
            reply(QString("EEP%1").arg(words[number(1) / 2 % 8]));
        } else if (command.startsWith("CMD:12,")) {
            words[number(1) / 2 % 8] = quint16(number(2));
        } else if (command == "CMD:13") {
            reply("GP");
        } else if (command == "CMD:19") {
            reply(QString("XP:%1,SX:%2").arg(scale.y()).arg(scale.x()));
        } else if (command.startsWith("CMD:20,")) {
            scale = QPoint(number(2), number(1));
        } else if (command == "CMD:3" && !m_placed) {
            // The sheet lies with its top edge 20 pixels past the sensor, give or take the shift.
            const QPointF sensor = m_pen - trueKnife;
            m_sheetOrigin = QPointF(-trueKnife.x() - stopSeesPixel * k, sensor.y() - 20 * k) + shift;
            m_placed = true;
        } else if (command.startsWith("CMD:18,")) {
            // The exit rollers: whatever lies on the table leaves it.
            m_placed = false;
            m_cuts.clear();
        } else if (command == "PG") {
            m_origin = m_pen;
        } else if (command.startsWith("PU") || command.startsWith("PD")) {
            m_down = command.startsWith("PD");
            if (fields.size() == 2)
                moveTo(physical(number(1), number(0)));
        } else if (command.startsWith("PA") && fields.size() == 2) {
            moveTo(physical(number(1), number(0)));
        } else if (command.startsWith("MK")) {
            m_down = false;
            search(physical(number(1), number(0)), physical(number(3), number(2)));
        }
    }

    void moveTo(const QPointF& target)
    {
        if (m_down && m_placed)
            m_cuts << QLineF(toSheet(m_pen), toSheet(target));
        m_pen = target;
    }

    void search(const QPointF& from, const QPointF& to)
    {
        m_pen = from;
        if (!answersMarks)
            return;
        const QPointF a = toSheet(from - trueKnife);
        const QPointF b = toSheet(to - trueKnife);
        double first = -1;
        const auto consider = [&](double along) {
            if (along >= 0 && (first < 0 || along < first))
                first = along;
        };
        if (m_placed) {
            for (const Bar& bar : markBars)
                consider(entering(a, b - a, bar));
            for (const Bar& bar : frameBars) {
                if (calibrationSheet)
                    consider(entering(a, b - a, bar));
            }
            for (const QLineF& cut : qAsConst(m_cuts)) {
                QPointF crossing;
                if (QLineF(a, b).intersects(cut, &crossing) == QLineF::BoundedIntersection)
                    consider(QLineF(a, crossing).length() / QLineF(a, b).length());
            }
        }
        if (first < 0) {
            m_pen = to;
            reply("MRFAIL");
            return;
        }
        m_pen = from + (to - from) * first;
        const QPoint found = commanded(m_pen);
        reply(QString("MROK%1,%2").arg(found.y()).arg(found.x()));
    }

    SimUsbPort* m_port;
    QByteArray m_received;
    QPointF m_pen;
    QPointF m_origin;
    bool m_down = false;
    bool m_placed = false;
    QPointF m_sheetOrigin;
    QList<QLineF> m_cuts;
};

KAV_StickerCutPath squarePath()
{
    QPainterPath path;
    path.addRect(QRectF(400, 300, 1100, 800));
    return KAV_StickerCutPath(path);
}

// The commands the driver sends for a sheet that lies square: the path's commands at angle 0.
QStringList squareCommands()
{
    return squarePath().getCutCommands(QSizeF(k, k), "180", "90", 0);
}

} // namespace

class TestOrlaCutterProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpReadsFirmwareConfigurationAndScale();
    void malformedConfigurationWordReadsItAgain();
    void sheetIsTakenOverSearchedCutAndEjected();
    void unknownPrinterStateIsPolledWithOneWarning();
    void failedSearchesEjectTheSheet_data();
    void failedSearchesEjectTheSheet();
    void turnedSheetIsCutOnItsLine_data();
    void turnedSheetIsCutOnItsLine();
    void calibrationSheetMeasuresScaleAndKnife_data();
    void calibrationSheetMeasuresScaleAndKnife();
    void knifeCalibrationFigures_data();
    void knifeCalibrationFigures();
    void scaleFoundTrueEndsWithTheSecondPass();
    void serviceCommandsAreIgnored();
    void driftTestMeasuresTheSheetAfterCutting();
    void manuallyPlacedPaperIsSearchedFromIdle();

private:
    bool startCutter(bool untilIdle = true);
    bool waitForCommand(const QString& command, int from = 0);
    bool waitForState(const QString& state);
    bool runSheet(const KAV_StickerCutPath& path);
    bool answerSearches(const QStringList& replies, int from);
    void executeCommand(const QString& command);
    int indexOf(const QString& command, int from = 0) const;
    QStringList commandsFrom(int from) const;

    QTemporaryDir* m_root = nullptr;
    OrlaPeer* m_peer = nullptr;
    QThread* m_thread = nullptr;
    OrlaCutter* m_cutter = nullptr;
    VelaTestPrinter* m_printer = nullptr;
    QVariantMap m_status;
    QStringList m_seenStates; // entered since the last waitForState
    QStringList m_history; // every state entered
    QByteArray m_previousRoot;
    int m_idleSignals = 0;
};

void TestOrlaCutterProtocol::initTestCase()
{
    // Every command of a sheet is a debug line; QT_LOGGING_RULES="vela.cutter.debug=true" shows them.
    QLoggingCategory::setFilterRules("vela.cutter.debug=false");
    VelaSettings::instance()->setHardwareSetup("Orla_CX");
    VelaCutterTimings::orlaAgainstScript();
}

void TestOrlaCutterProtocol::init()
{
    m_root = new QTemporaryDir;
    m_peer = new OrlaPeer(m_root->path());
    QVERIFY(m_peer->plug());
    m_previousRoot = qgetenv("VELA_DEVICE_ROOT");
    qputenv("VELA_DEVICE_ROOT", QFile::encodeName(m_root->path()));
    m_status.clear();
    m_seenStates.clear();
    m_history.clear();
    m_idleSignals = 0;
}

void TestOrlaCutterProtocol::cleanup()
{
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->quit();
        m_thread->wait();
    }
    // Status reports still queued from the driver that has gone must not reach the next test.
    QCoreApplication::sendPostedEvents();
    delete m_thread;
    delete m_printer;
    delete m_peer;
    delete m_root;
    m_cutter = nullptr;
    m_thread = nullptr;
    m_printer = nullptr;
    m_peer = nullptr;
    m_root = nullptr;
    qputenv("VELA_DEVICE_ROOT", m_previousRoot);
}

bool TestOrlaCutterProtocol::startCutter(bool untilIdle)
{
    m_printer = new VelaTestPrinter(0x13430003, VelaPaperState::Busy);
    m_thread = new QThread;
    m_cutter = new OrlaCutter(cutterId);
    m_cutter->setPrinter(m_printer);
    connect(m_printer, &VelaPrinter::printingStarted, m_cutter, &AbstractCutter::printingStarted);
    connect(m_cutter, &AbstractCutter::cutterIsIdle, this, [this] { ++m_idleSignals; });
    connect(m_cutter, &VelaDevice::statusChanged, this, [this](const QVariantMap& status) {
        m_status = status;
        const QString state = status.value("cutterStatus").toString();
        if (!state.isEmpty() && (m_history.isEmpty() || m_history.last() != state)) {
            m_seenStates << state;
            m_history << state;
        }
    });
    m_cutter->moveToThread(m_thread);
    // The driver ends in its own thread, once its loop has returned.
    connect(m_thread, &QThread::finished, m_cutter, &QObject::deleteLater);
    m_thread->start();
    QMetaObject::invokeMethod(m_cutter, "mainLoop", Qt::QueuedConnection);
    return !untilIdle || waitForState("Idle");
}

bool TestOrlaCutterProtocol::waitForCommand(const QString& command, int from)
{
    return QTest::qWaitFor([&] { return indexOf(command, from) >= 0; }, waitMs);
}

// Waits until the driver has entered state since the last state waited for.
bool TestOrlaCutterProtocol::waitForState(const QString& state)
{
    if (!QTest::qWaitFor([&] { return m_seenStates.contains(state); }, waitMs))
        return false;
    m_seenStates.erase(m_seenStates.begin(), m_seenStates.begin() + m_seenStates.indexOf(state) + 1);
    return true;
}

int TestOrlaCutterProtocol::indexOf(const QString& command, int from) const
{
    return m_peer->commands.indexOf(command, from);
}

QStringList TestOrlaCutterProtocol::commandsFrom(int from) const
{
    return m_peer->commands.mid(from);
}

void TestOrlaCutterProtocol::executeCommand(const QString& command)
{
    QMetaObject::invokeMethod(
        m_cutter, [this, command] { emit m_cutter->executeCommand(command); }, Qt::QueuedConnection);
}

// Prints a sheet with path and lets the printer hand it over; true once the driver is idle again.
bool TestOrlaCutterProtocol::runSheet(const KAV_StickerCutPath& path)
{
    m_cutter->setCutPath(path);
    m_printer->setPaperState(VelaPaperState::Busy);
    QMetaObject::invokeMethod(m_printer, "printImage", Q_ARG(QImage, QImage()));
    if (!waitForState("WaitForPushPaper"))
        return false;
    m_printer->setPaperState(VelaPaperState::SheetWaiting);
    return waitForState("Idle");
}

// Answers mark searches sent since command number from, one reply each, as they come.
bool TestOrlaCutterProtocol::answerSearches(const QStringList& replies, int from)
{
    for (int i = 0; i < replies.size(); ++i) {
        if (!QTest::qWaitFor([&] { return commandsFrom(from).filter(QRegularExpression("^MK")).size() > i; }, waitMs))
            return false;
        m_peer->reply(replies.at(i));
    }
    return true;
}

void TestOrlaCutterProtocol::startUpReadsFirmwareConfigurationAndScale()
{
    m_peer->words[0] = 1234;
    m_peer->words[1] = 0x2a07;
    m_peer->words[2] = 0x0001;
    m_peer->setKnifeInConfig(QPoint(-3, 300));
    m_peer->scale = QPoint(990, 1010);
    QVERIFY(startCutter());
    // A sheet the cutter may still hold from before goes out first.
    QCOMPARE(m_peer->commands,
             (QStringList{"IN", "CMD:5", "CMD:11,0", "CMD:11,2", "CMD:11,4", "CMD:11,6", "CMD:11,8", "CMD:11,10",
                          "CMD:11,12", "CMD:11,14", "CMD:19", "VS600", "CMD:3", "PG", "PU0,7000", "PU8000,7000",
                          "CMD:18,200", "CMD:18,200", "CMD:13"}));
    QCOMPARE(m_status.value("cutterFirmware").toString(), QString("Orla CX 4.2"));
    // The word 1234 gives the bytes 210 and 4; -3 is stored as fd ff.
    QCOMPARE(m_status.value("cutterEEPROM").toString(), QString("d204072a01000060002d0000fdff2c01"));
    QCOMPARE(m_status.value("cutterSerial").toInt(), 0x00012a07);
    QCOMPARE(m_status.value("cutterForce").toInt(), 180);
    QCOMPARE(m_status.value("cutterScale").toString(), QString("990,1010"));
    QCOMPARE(m_status.value("cutterType").toString(), QString("KORVEN Orla"));
    QCOMPARE(m_idleSignals, 1);
}

void TestOrlaCutterProtocol::malformedConfigurationWordReadsItAgain()
{
    const LogCapture log;
    m_peer->garbledWordOnce = 6;
    QVERIFY(startCutter(false));
    QVERIFY(waitForState("ReadFirmware"));
    QVERIFY(waitForState("WaitForConnection"));
    QVERIFY(waitForState("ReadFirmware"));
    QVERIFY(waitForState("Idle"));
    QCOMPARE(m_peer->commands.count("CMD:11,6"), 2);
    QCOMPARE(log.count(QtWarningMsg, "configuration word 'EEP1z3' is no number"), 1);
    QCOMPARE(m_status.value("cutterForce").toInt(), 180);
}

void TestOrlaCutterProtocol::sheetIsTakenOverSearchedCutAndEjected()
{
    m_peer->answersMarks = false;
    QVERIFY(startCutter());
    const int start = m_peer->commands.size();
    m_cutter->setCutPath(squarePath());
    QMetaObject::invokeMethod(m_printer, "printImage", Q_ARG(QImage, QImage()));
    QVERIFY(waitForState("WaitForPushPaper"));
    m_printer->setPaperState(VelaPaperState::SheetWaiting);
    QVERIFY(waitForCommand("MK0,0,400,0,96", start));
    QCOMPARE(commandsFrom(start),
             (QStringList{"VS300", "FS180", "VF180", "PU0,-8000", "PG", "PU0,7000", "PG", "CMD:13",
                          // The printer feeds 115 mm, then four times 5 mm while the cutter pulls 196 steps.
                          "VS1", "PG", "PU196,0", "PG", "PU196,0", "PG", "PU196,0", "PG", "PU196,0", "PG", "PG",
                          "PU800,0", "PG", "IN", "VS300", "CMD:3", "PU0,-8000", "PG", "PU2800,0", "PU0,0", "CMD:13",
                          "PG", "IN", "MK0,0,400,0,96"}));
    QCOMPARE(m_printer->feeds(), (QList<int>{115, 5, 5, 5, 5}));
    QCOMPARE(m_printer->cuts(), 2);

    int from = m_peer->commands.size();
    m_peer->reply("MROK37,0");
    QVERIFY(waitForCommand("MK-120,0,-120,677,96", from));
    QCOMPARE(commandsFrom(from), (QStringList{"PG", "IN", "MK-120,0,-120,677,96"}));
    m_peer->reply("MROK-120,-37");
    QVERIFY(QTest::qWaitFor([&] { return m_peer->commands.count("MK-120,0,-120,677,96") == 2; }, waitMs));
    from = m_peer->commands.size();
    // "MROK" with 120, a comma and -35: y 120, x -35; the driver moves to that x.
    m_peer->reply("MROK120,-35");
    QVERIFY(waitForCommand("MK-243,223,157,223,96", from));
    QCOMPARE(commandsFrom(from), (QStringList{"PU0,-35", "PG", "IN", "MK-243,223,157,223,96"}));
    from = m_peer->commands.size();
    m_peer->reply("MROK-176,223");
    QVERIFY(waitForCommand("MK-243,2445,157,2445,96", from));
    from = m_peer->commands.size();
    m_peer->reply("MROK-166,2445");
    // Twice the slope so far, less the nose height and 40 steps.
    QVERIFY(waitForCommand("MK-223,5364,177,5364,96", from));
    from = m_peer->commands.size();
    m_peer->reply("MROK-176,5364");
    QVERIFY(waitForCommand("CMD:13", from));
    const QStringList cut = squareCommands();
    // Square: the paper offset is the knife offset and the nose, 677 and 203 steps.
    // The cutter answers "CMD:13" at once: the eject's commands may follow before this is read.
    QCOMPARE(commandsFrom(from).mid(0, indexOf("CMD:13", from) - from + 1),
             (QStringList{"PU-511,15", "PG"} + cut + QStringList{"CMD:13"}));
    QCOMPARE(m_status.value("cutterRotation").toDouble(), 0.0);
    QVERIFY(waitForState("Eject"));
    QVERIFY(waitForState("Idle"));
    from = indexOf("VS600", from);
    QCOMPARE(commandsFrom(from),
             (QStringList{"VS600", "CMD:3", "PG", "PU0,7000", "PU8000,7000", "CMD:18,200", "CMD:18,200", "CMD:13"}));
    QCOMPARE(m_idleSignals, 2);
}

void TestOrlaCutterProtocol::unknownPrinterStateIsPolledWithOneWarning()
{
    QVERIFY(startCutter());
    const LogCapture log;
    m_printer->setPaperState(VelaPaperState::Unknown);
    QMetaObject::invokeMethod(m_printer, "printImage", Q_ARG(QImage, QImage()));
    QVERIFY(waitForState("WaitForPushPaper"));
    const int queries = m_printer->stateQueries();
    QVERIFY(QTest::qWaitFor([&] { return m_printer->stateQueries() >= queries + 5; }, waitMs));
    QCOMPARE(log.count(QtWarningMsg, "stateWaitForPaperPush: unknown printerState: 6 ???"), 1);
    m_printer->setPaperState(VelaPaperState::Idle);
    QVERIFY(log.waitFor(QtWarningMsg, "stateWaitForPaperPush: unknown printerState: 0 ???"));
    // Once the printer has the sheet ready, the hand-over goes on.
    m_printer->setPaperState(VelaPaperState::SheetWaiting);
    QVERIFY(waitForState("PushPaper"));
    QVERIFY(waitForState("StraightenPaper"));
}

void TestOrlaCutterProtocol::failedSearchesEjectTheSheet_data()
{
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<int>("originSearches");
    QTest::newRow("origin row not found") << QStringList{"MRFAIL"} << 1;
    QTest::newRow("origin column not found three times")
        << QStringList{"MROK0,0", "MRFAIL", "MROK0,0", "MRFAIL", "MROK0,0", "MRFAIL"} << 3;
    QTest::newRow("origin column not confirmed") << QStringList{"MROK0,0", "MROK0,12", "MRFAIL"} << 1;
    QTest::newRow("second top mark not found")
        << QStringList{"MROK0,0", "MROK0,12", "MROK0,12", "MROK-176,223", "MRFAIL"} << 1;
    QTest::newRow("mark reply without a position") << QStringList{"MROK"} << 1;
}

void TestOrlaCutterProtocol::failedSearchesEjectTheSheet()
{
    QFETCH(QStringList, replies);
    QFETCH(int, originSearches);
    m_peer->answersMarks = false;
    QVERIFY(startCutter());
    m_cutter->setCutPath(squarePath());
    const int start = m_peer->commands.size();
    QMetaObject::invokeMethod(m_printer, "printImage", Q_ARG(QImage, QImage()));
    m_printer->setPaperState(VelaPaperState::SheetWaiting);
    QVERIFY(answerSearches(replies, start));
    QVERIFY(waitForState("Eject"));
    QVERIFY(waitForState("Idle"));
    QCOMPARE(commandsFrom(start).count("MK0,0,400,0,96"), originSearches);
    QVERIFY(commandsFrom(start).filter(QRegularExpression("^P[AD]")).isEmpty());
}

void TestOrlaCutterProtocol::turnedSheetIsCutOnItsLine_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<QPointF>("shift");
    QTest::newRow("square") << 0.0 << QPointF();
    QTest::newRow("+1 degree") << 1.0 << QPointF(30, -30);
    QTest::newRow("-1 degree") << -1.0 << QPointF(-30, 50);
    QTest::newRow("+0.4 degree") << 0.4 << QPointF(0, 70);
}

// Every command of the cut lands where the square's commands put it on a sheet lying square, one
// pixel in from the corner the sensor found. The angle taken over the top searches' own distance
// and the nose turned with the sheet keep it there; the cutter's axes and an unturned nose would
// put the cut about 3.5 pixels off at one degree. What remains comes from the origin search
// itself: its x is found 3 mm above the corner, which is 0.6 pixels aside at one degree.
void TestOrlaCutterProtocol::turnedSheetIsCutOnItsLine()
{
    QFETCH(double, angle);
    QFETCH(QPointF, shift);
    m_peer->angle = angle;
    m_peer->shift = shift;
    // The origin's row is found where the sensor crosses it, close to the corner.
    m_peer->stopSeesPixel = 190;
    QVERIFY(startCutter());
    const int start = m_peer->commands.size();
    QVERIFY(runSheet(squarePath()));
    QVERIFY2(qAbs(m_status.value("cutterRotation").toDouble() - angle) < 0.01,
             qPrintable(m_status.value("cutterRotation").toString()));
    const QStringList square = squareCommands();
    const int end = indexOf("VS600", start) - 1;
    const int first = end - square.size();
    QCOMPARE(m_peer->commands.at(end), QString("CMD:13"));
    double worst = 0;
    for (int i = 0; i < square.size(); ++i) {
        if (!square.at(i).startsWith('P'))
            continue;
        const QStringList yx = square.at(i).mid(2).split(',');
        const QPointF meant = QPointF(yx.at(1).toInt(), yx.at(0).toInt()) / k + QPointF(1, 1);
        worst = qMax(worst, QLineF(meant, m_peer->penOnSheet.at(first + i)).length());
    }
    QVERIFY2(worst < 1.5, qPrintable(QString("%1 px off").arg(worst)));
}

void TestOrlaCutterProtocol::calibrationSheetMeasuresScaleAndKnife_data()
{
    QTest::addColumn<double>("angle");
    QTest::addColumn<double>("scaleError");
    QTest::addColumn<QPoint>("knifeError");
    QTest::addColumn<int>("idealFix");
    QTest::newRow("square, true axes") << 0.0 << 0.0 << QPoint() << 1000;
    QTest::newRow("+1 degree, 0.3 % long steps, knife 3 mm off") << 1.0 << 0.003 << QPoint(96, -72) << 880;
    QTest::newRow("-1 degree, 0.2 % short steps") << -1.0 << -0.002 << QPoint(-40, 25) << 1080;
}

// The scale passes measure the frame of a sheet turned by up to a degree and the second pass ends
// the measurement; the knife square gives the true offset, which goes back into the configuration.
void TestOrlaCutterProtocol::calibrationSheetMeasuresScaleAndKnife()
{
    QFETCH(double, angle);
    QFETCH(double, scaleError);
    QFETCH(QPoint, knifeError);
    QFETCH(int, idealFix);
    m_peer->angle = angle;
    m_peer->scaleError = QPointF(scaleError, scaleError);
    m_peer->calibrationSheet = true;
    m_peer->setKnifeInConfig(m_peer->trueKnife.toPoint() + knifeError);
    QVERIFY(startCutter());
    KAV_StickerCutPath calibration;
    QVERIFY(calibration.appendSVG(":/calibration/calibration.svg"));
    const int start = m_peer->commands.size();
    QVERIFY(runSheet(calibration));
    const QStringList sent = commandsFrom(start);
    const QStringList scales = sent.filter(QRegularExpression("^CMD:20,"));
    QCOMPARE(scales.size(), 2);
    QCOMPARE(scales.first(), QString("CMD:20,1000,1000"));
    const QStringList fix = scales.last().mid(7).split(',');
    // A search result is a whole step: over the frame's width that is worth up to eight units.
    QVERIFY2(qAbs(fix.at(0).toInt() - idealFix) <= 8 && qAbs(fix.at(1).toInt() - idealFix) <= 8,
             qPrintable(scales.last()));
    // Six searches find the sheet, two passes of 32 the frame, 16 the knife's square.
    QCOMPARE(sent.filter(QRegularExpression("^MK")).size(), 6 + 2 * 32 + 16);
    QCOMPARE(sent.filter(QRegularExpression("^CMD:12,")).size(), 8);
    // The knife is found to within a step of where it is.
    const int knifeX = qint16(m_peer->words[6]);
    const int knifeY = qint16(m_peer->words[7]);
    QVERIFY2(qAbs(knifeX - m_peer->trueKnife.x()) <= 1 && qAbs(knifeY - m_peer->trueKnife.y()) <= 1,
             qPrintable(QString("%1,%2").arg(knifeX).arg(knifeY)));
    const QStringList states{
        "PrepareCutPath", "ScaleCalibration", "KnifeCalibration", "KnifeCalibrationSeek", "Cutting", "Eject", "Idle"};
    QCOMPARE(m_history.mid(m_history.indexOf("PrepareCutPath")), states);
    QCOMPARE(m_status.value("cutterScale").toString(), QString("%1,%2").arg(fix.at(1), fix.at(0)));
}

void TestOrlaCutterProtocol::knifeCalibrationFigures_data()
{
    QTest::addColumn<int>("shiftX");
    QTest::addColumn<int>("shiftY");
    QTest::addColumn<QString>("knifeWords");
    // The square found exactly where it was cut: every side +680 in x and -320 in y from where the
    // sensor was meant to look.
    QTest::newRow("found where cut") << 680 << -320 << "CMD:12,12,0;CMD:12,14,0";
    QTest::newRow("knife offset -3") << 677 << -320 << "CMD:12,12,65533;CMD:12,14,0";
}

void TestOrlaCutterProtocol::knifeCalibrationFigures()
{
    QFETCH(int, shiftX);
    QFETCH(int, shiftY);
    QFETCH(QString, knifeWords);
    m_peer->calibrationSheet = true;
    m_peer->lastModelledCommand = "PU3600,0";
    QVERIFY(startCutter());
    KAV_StickerCutPath calibration;
    QVERIFY(calibration.appendSVG(":/calibration/calibration.svg"));
    m_cutter->setCutPath(calibration);
    QMetaObject::invokeMethod(m_printer, "printImage", Q_ARG(QImage, QImage()));
    m_printer->setPaperState(VelaPaperState::SheetWaiting);
    QVERIFY(waitForState("KnifeCalibrationSeek"));
    const int seek = indexOf("PU3600,0");
    QVERIFY(QTest::qWaitFor([&] { return commandsFrom(seek).filter(QRegularExpression("^MK")).size() == 16; }, waitMs));
    // The searching square: 1863, 1321 to 2878, 2336 (its last steps inside).
    const QRect square(1863, 1321, 1016, 1016);
    QStringList found;
    for (int i = 0; i < 16; ++i) {
        const int y = i < 8 ? square.center().y() : (i < 12 ? square.top() : square.bottom()) + shiftY;
        const int x = i < 8 ? (i < 4 ? square.left() : square.right()) + shiftX : square.center().x();
        found << QString("MROK%1,%2").arg(y).arg(x);
    }
    const int from = m_peer->commands.size();
    m_peer->reply(found.join(';'));
    QVERIFY(waitForState("Cutting"));
    const QStringList written = commandsFrom(from).filter(QRegularExpression("^CMD:12,1[24],"));
    QCOMPARE(written.join(';'), knifeWords);
    QVERIFY(waitForState("Idle"));
}

// A first pass that finds the scale true gives the fix 1000,1000 again; the second pass ends the
// measurement all the same. Whole-step results hit that only on a skewed frame: a sheet turned by
// a top-mark slope of one step, and corners whose turn back brings the width within 0.05 steps.
void TestOrlaCutterProtocol::scaleFoundTrueEndsWithTheSecondPass()
{
    m_peer->answersMarks = false;
    QVERIFY(startCutter());
    KAV_StickerCutPath calibration;
    QVERIFY(calibration.appendSVG(":/calibration/calibration.svg"));
    m_cutter->setCutPath(calibration);
    const int start = m_peer->commands.size();
    QMetaObject::invokeMethod(m_printer, "printImage", Q_ARG(QImage, QImage()));
    m_printer->setPaperState(VelaPaperState::SheetWaiting);
    QVERIFY(answerSearches({"MROK0,0", "MROK-120,0", "MROK-120,0", "MROK-176,223", "MROK-176,2445", "MROK-175,5364"},
                           start));
    QVERIFY(waitForState("ScaleCalibration"));
    // Corners, each found by all eight of its searches.
    QStringList pass;
    for (const QPoint& corner : {QPoint(0, 0), QPoint(4799, -514), QPoint(4799, 3086), QPoint(0, 3600)}) {
        for (int search = 0; search < 8; ++search)
            pass << QString("MROK%1,%2").arg(corner.y()).arg(corner.x());
    }
    QVERIFY(answerSearches(pass + pass, indexOf("CMD:20,1000,1000", start)));
    QVERIFY(waitForState("KnifeCalibration"));
    QCOMPARE(commandsFrom(start).filter(QRegularExpression("^CMD:20,")),
             (QStringList{"CMD:20,1000,1000", "CMD:20,1000,1000"}));
}

void TestOrlaCutterProtocol::serviceCommandsAreIgnored()
{
    QVERIFY(startCutter());
    const int before = m_peer->commands.size();
    for (const char* command : {"eject", "calibrate", "motorsOff", "disableService", "cutPaper"})
        executeCommand(command);
    // The commands have run once a no-op queued after them has; what they wrote or reported came
    // before it.
    QMetaObject::invokeMethod(
        m_cutter, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this);
    QCOMPARE(m_peer->commands.size(), before);
    QCOMPARE(m_printer->cuts(), 0);
    QCOMPARE(m_status.value("cutterStatus").toString(), QString("Idle"));
}

void TestOrlaCutterProtocol::driftTestMeasuresTheSheetAfterCutting()
{
    m_peer->angle = 0.3;
    QVERIFY(startCutter());
    QMetaObject::invokeMethod(m_cutter, &OrlaCutter::requestDriftTest, Qt::QueuedConnection);
    const int start = m_peer->commands.size();
    QVERIFY(runSheet(squarePath()));
    const QStringList sent = commandsFrom(start);
    QCOMPARE(sent.count("PU3000,0"), 10);
    QCOMPARE(sent.filter(QRegularExpression("^MK")).size(), 6 + 4);
    // The sheet has not moved: the corner lies where the origin search found it.
    const QStringList drift = m_status.value("cutterDriftTest").toString().split(", ");
    QCOMPARE(drift.size(), 2);
    QVERIFY2(qAbs(drift.at(0).chopped(2).toDouble()) <= 0.05 && qAbs(drift.at(1).chopped(2).toDouble()) <= 0.05,
             qPrintable(drift.join(", ")));
    QVERIFY(indexOf("VS600", start) > indexOf("PU3000,0", start));
}

void TestOrlaCutterProtocol::manuallyPlacedPaperIsSearchedFromIdle()
{
    m_peer->answersMarks = false;
    QVERIFY(startCutter());
    const int start = m_peer->commands.size();
    QMetaObject::invokeMethod(m_cutter, &OrlaCutter::pullManuallyPlacedPaper, Qt::QueuedConnection);
    QVERIFY(waitForState("PullManuallyPlacedPaper"));
    QVERIFY(waitForCommand("MK0,0,400,0,96", start));
    QCOMPARE(commandsFrom(start),
             (QStringList{"VS300", "PG", "PU1400,7000", "PG", "PU0,-8000", "PG", "IN", "MK0,0,400,0,96"}));
    QVERIFY(waitForState("FindMarkOriginY"));
}

VELA_TEST_MAIN_SCALED(TestOrlaCutterProtocol)
#include "tst_orlacutterprotocol.moc"
