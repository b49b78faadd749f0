/*
 * Runs in three stages, shake, search along y, search along x, each with an enter method that
 * sends commands and a line method that reads the replies and posts the next state. Both searches
 * share searchMark and takeMark, told apart by the axis flag. The drift fields hold the result and
 * also tell whether an axis has had its first hit, so they must be unset before a search begins.
 */
#include "OrlaDriftTest.h"

#include "OrlaCutter.h"
#include "OrlaCutterStates.h"
#include "OrlaMarkGeometry.h"
#include "OrlaReplies.h"
#include "VelaCutterLog.h"

using namespace OrlaCutterStates;

namespace {
// Marks an axis without a result yet; 0 cannot serve, since it is a valid drift.
constexpr int driftUnset = 65535;
}

OrlaDriftTest::OrlaDriftTest(OrlaCutter& cutter)
    : m_cutter(cutter)
{
}

void OrlaDriftTest::request()
{
    m_requested = true;
}

bool OrlaDriftTest::takeRequest()
{
    const bool requested = m_requested;
    m_requested = false;
    return requested;
}

void OrlaDriftTest::reset()
{
    resetDrift();
    m_requested = false;
    m_cutter.removeStatus("cutterDriftTest");
}

void OrlaDriftTest::resetDrift()
{
    m_driftX = m_driftY = 0;
}

void OrlaDriftTest::enterShake()
{
    // Ten round trips of 3000 steps, 75 mm each way, with the pen up so that nothing is cut.
    for (int i = 0; i < 10; ++i) {
        m_cutter.penMove(0, 3000, false);
        m_cutter.penMove(0, 0, false);
    }
    m_cutter.penMove(0, 0, false);
    m_cutter.sendCommand("CMD:13;");
}

void OrlaDriftTest::lineShake(const QString& line)
{
    // Other replies leave the machine waiting in this state.
    if (line.startsWith("GP"))
        m_cutter.postDelayed(DriftTestFindMarkY, OrlaCutter::timing().driftPauseMs);
}

void OrlaDriftTest::enterFindMarkY()
{
    m_driftX = m_driftY = driftUnset;
    searchMark(true);
}

void OrlaDriftTest::enterFindMarkX()
{
    searchMark(false);
}

void OrlaDriftTest::lineFindMarkY(const QString& line)
{
    takeMark(line, true);
}

void OrlaDriftTest::lineFindMarkX(const QString& line)
{
    takeMark(line, false);
}

void OrlaDriftTest::searchMark(bool alongY)
{
    const QLine search = OrlaMarkGeometry::driftSearch(m_cutter.paperOffset(), alongY);
    m_cutter.penMove(search.x1(), search.y1(), false);
    m_cutter.sendCommand("IN;");
    m_cutter.markSearch(search.x1(), search.y1(), search.x2(), search.y2());
}

// Each axis is searched twice; the second result counts.
void OrlaDriftTest::takeMark(const QString& line, bool alongY)
{
    const char* axis = alongY ? "Y" : "X";
    qCDebug(velaCutter, "DRIFT%s TEST LINE: '%s'", axis, qPrintable(line));
    QPoint found;
    const OrlaReplies::Mark mark = OrlaReplies::mark(line, found);
    if (mark == OrlaReplies::Mark::Failed) {
        qCDebug(velaCutter, "DRIFT TEST NOT FOUND MARK %s!", axis);
        // The sheet is still ejected, but no drift is published.
        m_cutter.postDelayed(Eject, OrlaCutter::timing().markFailureMs);
        return;
    }
    if (mark != OrlaReplies::Mark::Found)
        return;
    const QPoint offset = m_cutter.paperOffset();
    int& drift = alongY ? m_driftY : m_driftX;
    // The first hit replaces driftUnset and repeats the search; the second finds a real value
    // here, overwrites it and moves on.
    const bool first = drift == driftUnset;
    drift = alongY ? offset.y() + found.y() : offset.x() + found.x();
    if (first) {
        searchMark(alongY);
    } else if (alongY) {
        m_driftX = driftUnset;
        m_cutter.postDelayed(DriftTestFindMarkX, OrlaCutter::timing().driftPauseMs);
    } else {
        qCDebug(velaCutter, "DRIFT TEST FOUND MARK! Drift: %d,%d", m_driftX, m_driftY);
        // At 40 steps per millimetre, a drift of 20 steps reads 0.5mm.
        m_cutter.setStatus("cutterDriftTest", QString("%1mm, %2mm").arg(m_driftX / 40.0).arg(m_driftY / 40.0));
        m_cutter.publishStatus();
        m_cutter.post(Eject);
    }
}
