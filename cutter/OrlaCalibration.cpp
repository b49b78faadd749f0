/*
 * Measures and corrects the cutter in three states of its machine: each enter method sends
 * commands, and the line method beside it takes the replies and posts the next state. The scale
 * state corrects the scale at most once, the knife state cuts an outline, and the seek state finds
 * that cut again and writes the new knife offset. Both measuring states collect their points in
 * m_points, which must be empty when a measurement begins.
 */
#include "OrlaCalibration.h"

#include "OrlaCommands.h"
#include "OrlaConfigImage.h"
#include "OrlaCutter.h"
#include "OrlaCutterStates.h"
#include "OrlaKnifeCalibration.h"
#include "OrlaMarkGeometry.h"
#include "OrlaReplies.h"
#include "OrlaScaleCalibration.h"
#include "VelaCutterLog.h"
#include "VelaSettings.h"

#include <QStringList>
#include <QThread>

#include <cmath>

using namespace OrlaCutterStates;

namespace {

// Built from the settings at every call, so the nose size must stay the same from the cut to the
// evaluation of its points.
OrlaKnifeCalibration knifeCalibration()
{
    VelaSettings* settings = VelaSettings::instance();
    return OrlaKnifeCalibration(settings->stickerNoseWidth(), settings->stickerNoseHeight());
}

} // namespace

OrlaCalibration::OrlaCalibration(OrlaCutter& cutter)
    : m_cutter(cutter)
{
}

void OrlaCalibration::reset()
{
    m_points.clear();
    m_scalePasses = 0;
}

void OrlaCalibration::enterScale()
{
    reset();
    m_cutter.sendCommand("IN;");
    // The error is measured against the plain scale of 1000,1000. The XP line that CMD:19 asks for
    // then starts the first search in lineScale.
    m_cutter.sendCommand(OrlaCommands::setScale(1000, 1000));
    m_cutter.sendCommand("CMD:19;");
    m_cutter.awaitReply();
}

void OrlaCalibration::lineScale(const QString& line)
{
    QPoint found;
    const OrlaReplies::Mark mark = OrlaReplies::mark(line, found);
    if (mark == OrlaReplies::Mark::Failed) {
        qCWarning(velaCutter, "SCALEPOINT %d: NOT FOUND MARK!", int(m_points.size()));
        m_cutter.post(Eject);
        return;
    }
    if (mark == OrlaReplies::Mark::Found) {
        m_points << found;
    } else if (line.startsWith("XP")) {
        qCDebug(velaCutter, "%s", QByteArray(107, '-').constData());
        m_cutter.takeScale(line);
    } else {
        qCDebug(velaCutter, "SCALE TEST LINE: '%s'", qPrintable(line));
        return;
    }
    // Each line is searched twice: with 0 or 1 points next is 0, with 2 or 3 points it is 1. The
    // pass is complete at twice searchCount points.
    const int next = int(m_points.size()) / 2;
    QPoint from;
    QPoint to;
    if (next >= OrlaScaleCalibration::searchCount)
        finishScalePass();
    else if (OrlaScaleCalibration::searchLine(next, m_cutter.knifeOffset(),
                                              m_cutter.getStatusValue("cutterRotation").toDouble(), from, to))
        m_cutter.markSearch(from.x(), from.y(), to.x(), to.y());
}

void OrlaCalibration::finishScalePass()
{
    const OrlaScaleCalibration measurement(m_points, m_cutter.getStatusValue("cutterRotation").toDouble());
    m_points.clear();
    ++m_scalePasses;
    measurement.log();
    // A status without two numbers gives 0 here, which is not the plain scale and so ends the
    // measurement below.
    const QStringList old = m_cutter.getStatusValue("cutterScale").toString().split(QLatin1Char(','));
    const double oldWidth = old.value(0).toDouble();
    const double oldHeight = old.value(1).toDouble();
    // Only a pass at the plain scale measures the cutter's own error. The second pass checks the
    // fix, whatever it was, and ends the measurement.
    if (std::fabs(oldWidth - 1000) >= 0.001 || std::fabs(oldHeight - 1000) >= 0.001 || m_scalePasses >= 2) {
        m_cutter.post(KnifeCalibration);
        return;
    }
    const QPoint fix = measurement.fix();
    qCDebug(velaCutter, "FIX:  %d,%d", fix.x(), fix.y());
    qCDebug(velaCutter, "Old CutterScale: %d,%d", int(OrlaMarkGeometry::roundHalfUp(oldWidth)),
            int(OrlaMarkGeometry::roundHalfUp(oldHeight)));
    qCDebug(velaCutter, "New CutterScale: %d,%d", fix.x(), fix.y());
    // The XP line that follows starts the second pass: m_points is empty again, so lineScale
    // begins with search 0.
    m_cutter.sendCommand(OrlaCommands::setScale(fix.x(), fix.y()));
    m_cutter.sendCommand("CMD:19;");
}

void OrlaCalibration::enterKnife()
{
    m_cutter.sendCommands(OrlaCommands::setForce(m_cutter.knifeForce()));
    const QList<QPoint> outline = knifeCalibration().cutOutline();
    // The knife travels to the first point raised and cuts from there to the others.
    for (int i = 0; i < outline.size(); ++i)
        m_cutter.penMove(outline.at(i).x(), outline.at(i).y(), i > 0);
    m_cutter.penMove(0, 3600, false);
    m_cutter.sendCommand("CMD:13;");
    m_cutter.awaitWork();
}

void OrlaCalibration::lineKnife(const QString& line)
{
    if (!line.startsWith("GP"))
        return;
    // The sensor reads the fresh cut only after the cutter has settled.
    QThread::msleep(ulong(OrlaCutter::timing().knifeCutSettleMs));
    m_cutter.post(KnifeCalibrationSeek);
}

void OrlaCalibration::enterKnifeSeek()
{
    m_points.clear();
    // Searching each line twice lets the evaluation use two readings; lineKnifeSeek waits for 16
    // points, which is eight lines searched twice.
    for (const QLine& search : knifeCalibration().searchLines()) {
        for (int twice = 0; twice < 2; ++twice)
            m_cutter.markSearch(search.x1(), search.y1(), search.x2(), search.y2());
    }
    m_cutter.awaitReply();
}

void OrlaCalibration::lineKnifeSeek(const QString& line)
{
    QPoint found;
    const OrlaReplies::Mark mark = OrlaReplies::mark(line, found);
    if (mark == OrlaReplies::Mark::Failed) {
        qCWarning(velaCutter, "SCALEPOINT %d: NOT FOUND MARK!", int(m_points.size()));
        m_cutter.post(Eject);
    } else if (mark == OrlaReplies::Mark::Found) {
        qCDebug(velaCutter, "SCALEPOINT %d: %d,%d", int(m_points.size()), found.x(), found.y());
        m_points << found;
    } else if (line.startsWith("GP")) {
        m_cutter.post(Cutting);
    }
    // writeKnifeOffset empties m_points, so this holds once per measurement. The GP line after its
    // CMD:13 then leads to Cutting.
    if (m_points.size() == 16)
        writeKnifeOffset(m_points);
}

void OrlaCalibration::writeKnifeOffset(const QList<QPoint>& found)
{
    const int oldX = m_cutter.knifeOffset().x();
    const int oldY = m_cutter.knifeOffset().y();
    // found refers to m_points itself, so it has to be evaluated before the clear below empties
    // it.
    const OrlaKnifeCalibration::Result result = knifeCalibration().evaluate(found, oldX, oldY);
    m_points.clear();
    qCDebug(velaCutter, "KNIFE OLD: %d %d", oldX, oldY);
    qCDebug(velaCutter, "KNIFE NEW: %d %d", result.knifeX, result.knifeY);
    qCDebug(velaCutter, "OFFSET:    %d %d", result.offsetX, result.offsetY);
    OrlaConfigImage::setKnife(m_cutter.m_config, result.knifeX, result.knifeY);
    // The whole image is written, not just the two knife words, so m_config must be complete: a
    // word outside it would go out as 0.
    m_cutter.sendCommands(OrlaCommands::writeConfig(m_cutter.m_config));
    // The sheet was placed with the old offset; the rest of it is cut with the new one.
    m_cutter.penMove(result.offsetX, result.offsetY, false);
    m_cutter.sendCommand("PG;");
    m_cutter.sendCommand("CMD:13;");
}
