#include "VelaFaultRoad.h"

#include "VelaRoadWait.h"
#include "VelaSettings.h"
#include "VelaTestHttpClient.h"
#include "VelaTestStep.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

const QList<int> threeSheets{2, 1};

// The states of the copies in the progress file of an order, finished or not.
QStringList copyStates(const QByteArray& rovaId, const QString& suffix = ".done")
{
    QFile file(VelaSettings::instance()->queueDirectory() + '/' + QString::fromLatin1(rovaId) + suffix
               + "/progress.json");
    if (!file.open(QIODevice::ReadOnly))
        return {"no progress file"};
    QStringList states;
    for (const QJsonValue& copy : QJsonDocument::fromJson(file.readAll()).object().value("copies").toArray())
        states << copy.toObject().value("state").toString();
    return states;
}

} // namespace

void VelaFaultRoad::prepare()
{
    m_road.prepare();
}

void VelaFaultRoad::stop()
{
    m_road.stop();
}

const VelaFaultRoad::Totals& VelaFaultRoad::totals() const
{
    return m_totals;
}

// Every order of the ledger is done, each copy cut once along its line and nothing else wasted
// than at most the sheets that were in the machine; stickers is the number of copies ordered.
void VelaFaultRoad::checkOrdersEnded(const VelaOrderLedger& ledger, int stickers, int sheetsInMachine)
{
    for (const QByteArray& order : ledger.orders()) {
        VELA_STEP(m_road.kiosk().waitForDone(order));
        for (const QString& state : copyStates(order))
            QVERIFY2(state == QString("cut"),
                     qPrintable(QString("order %1 ended with a copy %2").arg(QString::fromLatin1(order), state)));
    }
    VelaTestSimulator& simulator = *m_road.simulator();
    // The last sheet's report is written as the cutter ejects it, after the order is done. The
    // wait ends once every sticker is cut as often as ordered; the copies cut twice or lost are
    // named after it.
    const bool allCut =
        QTest::qWaitFor([&] { return ledger.tally(simulator).copiesLost == 0; }, VelaRoadClient::orderTimeoutMs);
    const VelaOrderLedger::Tally tally = ledger.tally(simulator);
    qInfo("%s: %s; %d sheets wasted", QTest::currentDataTag(), qPrintable(ledger.describe(simulator)),
          tally.sheetsWasted);
    QVERIFY2(tally.faults.isEmpty(), qPrintable(tally.faults.join("; ")));
    QVERIFY2(allCut,
             qPrintable(QString("waiting for %1 stickers cut: %2 within %3 ms")
                            .arg(stickers)
                            .arg(tally.stickersCut)
                            .arg(VelaRoadClient::orderTimeoutMs)));
    QCOMPARE(tally.copiesCutTwice, 0);
    QCOMPARE(tally.copiesLost, 0);
    QCOMPARE(tally.offTheLine, 0);
    QVERIFY2(tally.sheetsWasted <= sheetsInMachine, qPrintable(QString("%1 sheets wasted").arg(tally.sheetsWasted)));
}

void VelaFaultRoad::sendNextOrder(VelaOrderLedger& ledger, int stickers)
{
    QVERIFY(!ledger.send(m_road, {1}).isEmpty());
    VELA_STEP(checkOrdersEnded(ledger, stickers + 1, 1));
}

void VelaFaultRoad::runFault(const Fault& fault)
{
    VELA_STEP(m_road.start({}));
    const VelaRoadClient& kiosk = m_road.kiosk();
    VelaTestSimulator& simulator = *m_road.simulator();
    VelaOrderLedger ledger;
    QElapsedTimer noticed;
    noticed.start();
    for (const QString& command : fault.arm)
        QVERIFY(simulator.inject(command));
    if (!fault.waitsBeforeOrder.isEmpty()) {
        VELA_STEP(kiosk.waitForStatus(fault.key, fault.value));
        qInfo("%s: %s '%s' after %lld ms", QTest::currentDataTag(), qPrintable(fault.key), qPrintable(fault.value),
              noticed.elapsed());
        const QByteArray order = ledger.send(m_road, threeSheets);
        QVERIFY(!order.isEmpty());
        // The order is taken up, and nothing is printed while the machine cannot take it.
        VELA_STEP(kiosk.waitForStatus("queueOrder", QString::fromLatin1(order)));
        VELA_STEP(kiosk.waitForStatus("queueState", fault.waitsBeforeOrder));
        QVERIFY(simulator.sheetFiles().isEmpty());
    } else {
        QVERIFY(!ledger.send(m_road, threeSheets).isEmpty());
        VELA_STEP(kiosk.waitForStatus(fault.key, fault.value));
    }
    for (const QString& command : fault.clear)
        QVERIFY(simulator.inject(command));
    VELA_STEP(checkOrdersEnded(ledger, 3, 1));
    VELA_STEP(sendNextOrder(ledger, 3));
}

void VelaFaultRoad::waitForMark(const QString& device)
{
    VELA_WAIT_FOR(m_road.simulator()->command(device + " state").join(' ').contains("marks 1"),
                  VelaRoadClient::orderTimeoutMs, QString("the %1's mark").arg(device));
}

void VelaFaultRoad::waitForRecordedCut(const QByteArray& order, int copy)
{
    VELA_WAIT_FOR(copyStates(order, QString()).value(copy) == "cut", VelaRoadClient::orderTimeoutMs,
                  QString("copy %1 of order %2 to be recorded cut").arg(copy + 1).arg(QString::fromLatin1(order)));
}

// A kiosk that is halfway through sending a picture when the service goes down.
void VelaFaultRoad::killDuringUpload()
{
    VelaOrderLedger unsent;
    const QByteArray rovaId = unsent.beginSession(m_road);
    QVERIFY(!rovaId.isEmpty());
    const QByteArray picture = VelaOrderLedger::picture(unsent.nextColour());
    VelaTestHttpClient client;
    QVERIFY(client.connectToServer(m_road.kiosk().port()));
    QVERIFY(client.sendRaw("POST " + VelaRoadClient::api
                           + "/photos/half.png HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "rovaId: "
                           + rovaId + "\r\nContent-Type: image/png\r\nContent-Length: "
                           + QByteArray::number(picture.size()) + "\r\n\r\n" + picture.left(picture.size() / 2)));
    m_road.killService();
}

void VelaFaultRoad::runCrash(const Crash& crash)
{
    VELA_STEP(m_road.start(crash.simulatorArguments, crash.printTimeMs));
    VelaTestSimulator& simulator = *m_road.simulator();
    VelaOrderLedger ledger;
    for (const QString& command : crash.arm)
        QVERIFY(simulator.inject(command));
    const QByteArray first = ledger.send(m_road, threeSheets);
    QVERIFY(!first.isEmpty());
    int stickers = 3;
    switch (crash.kill) {
    case Kill::DuringUpload:
        VELA_STEP(killDuringUpload());
        break;
    case Kill::AfterAccepted:
        QVERIFY(!ledger.send(m_road, {1}).isEmpty());
        ++stickers;
        m_road.killService();
        break;
    case Kill::AtMark:
        QVERIFY(!ledger.send(m_road, {1}).isEmpty());
        ++stickers;
        for (const QString& device : crash.markedDevices)
            VELA_STEP(waitForMark(device));
        if (crash.recordedCopy >= 0)
            VELA_STEP(waitForRecordedCut(first, crash.recordedCopy));
        m_road.killService();
        break;
    }
    // The machine stays as the service left it; what the simulator held back goes on, and a
    // frame cut off by the crash is dropped before the service comes back.
    QVERIFY(simulator.inject("printer stall off"));
    QVERIFY(simulator.inject("cutter withhold off"));
    VELA_WAIT_FOR(simulator.command("printer state").join(' ').contains("input 0"), 30000,
                  QString("the printer to drop the frame cut off"));
    VELA_STEP(m_road.startService());

    m_totals.accepted += ledger.orders().size();
    VELA_STEP(checkOrdersEnded(ledger, stickers, crash.sheetsInMachine));
    const VelaOrderLedger::Tally tally = ledger.tally(simulator);
    m_totals.completed += ledger.orders().size();
    m_totals.cutTwice += tally.copiesCutTwice;
    m_totals.lost += tally.copiesLost;
    m_totals.wasted += tally.sheetsWasted;
}
