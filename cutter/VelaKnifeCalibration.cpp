/*
 * Runs the calibration as two states of the cutter's machine, with the usual sheet hand-over and
 * mark search between them. The first prints the sheet; the second sends the unit to measure and
 * takes the offset from its reply. A usable offset goes into the cutter's EEPROM image, then into
 * the settings and the status, and the sheet is ejected whether or not that worked. At start-up
 * applyKept() lays the stored offset over the one read from the unit, so both paths share the
 * image and the same range check.
 */
#include "VelaKnifeCalibration.h"

#include "VelaCutter.h"
#include "VelaCutterLog.h"
#include "VelaCutterStates.h"
#include "VelaEepromImage.h"
#include "VelaPrinter.h"
#include "VelaReplies.h"
#include "VelaSettings.h"

#include <QDateTime>
#include <QPoint>

using namespace VelaCutterStates;

VelaKnifeCalibration::VelaKnifeCalibration(VelaCutter& cutter)
    : m_cutter(cutter)
{
}

void VelaKnifeCalibration::enterStart()
{
    qCDebug(velaCutter, "Entered stateStartCalibration");
    m_cutter.setStatus("calibrationMode", true);
    const QString now = QDateTime::currentDateTime().toString(Qt::ISODate).replace('T', ' ');
    const QString title =
        QString("Vela Calibration Sheet for S/N %1\n%2").arg(m_cutter.getStatusValue("cutterSerial").toString(), now);
    m_cutter.printImage(VelaPrinter::createCalibrationImage(title));
}

void VelaKnifeCalibration::lineStart(const QString& line)
{
    m_cutter.handleInput(line);
}

void VelaKnifeCalibration::enterMeasure()
{
    qCDebug(velaCutter, "Entered stateCalibration");
    int x = 0;
    int y = 0;
    // Checked before anything is sent: the move starts from the first mark, and the measured
    // offset can only be patched into a complete image.
    if (!m_cutter.firstMark(x, y) || !VelaEepromImage::isComplete(m_cutter.m_eeprom)) {
        qCWarning(velaCutter, "VelaCutter::stateCalibration() no paper marks or EEPROM image, ejecting the sheet");
        m_cutter.post(Eject);
        return;
    }
    // The target is relative to the first mark: a mark at 1200, 800 gives "PU;MV11200,6800;".
    m_cutter.sendCommand(QString("%1;MV%2,%3;").arg("PU").arg(x + 10000).arg(y + 6000));
    m_cutter.sendCommand(QString("PWM=%1;").arg(VelaSettings::instance()->stickerCutterForce()));
    m_cutter.sendCommand("CAL;");
    m_cutter.awaitWork();
}

void VelaKnifeCalibration::lineMeasure(const QString& line)
{
    if (m_cutter.handleInput(line))
        return;
    qCDebug(velaCutter, "stateCalibration: '%s'", qPrintable(line));
    QPoint offset;
    const VelaReplies::Reply reply = VelaReplies::knifeOffset(line, offset);
    // An unrelated line leaves the state waiting; every other reply ends in Eject below.
    if (reply == VelaReplies::Reply::Other)
        return;
    QByteArray& eeprom = m_cutter.m_eeprom;
    // Taken before setKnifeOffset() overwrites the image, so that keep() can log the old offset
    // beside the new one.
    const QString before = VelaEepromImage::knifeOffsetText(eeprom);
    // A reply that was found can still fail here, when a value does not fit 16 bits; it then gets
    // the warning below and nothing is kept.
    if (reply == VelaReplies::Reply::Found && VelaEepromImage::setKnifeOffset(eeprom, offset.x(), offset.y()))
        keep(offset, before);
    else if (reply != VelaReplies::Reply::Error)
        qCWarning(velaCutter, "stateCalibration: '%s' is no knife offset, calibration failed", qPrintable(line));
    m_cutter.post(Eject);
}

void VelaKnifeCalibration::keep(const QPoint& offset, const QString& before)
{
    const QString serial = VelaEepromImage::serial(m_cutter.m_eeprom);
    const QDateTime now = QDateTime::currentDateTime();
    qCDebug(velaCutter, "VelaCutter::stateCalibration() knife offset of S/N %s: %s -> %d, %d", qPrintable(serial),
            qPrintable(before), offset.x(), offset.y());
    // The settings are keyed by serial number, so without one the offset lives only in the image
    // already patched.
    if (serial.isEmpty())
        qCWarning(velaCutter,
                  "VelaCutter::stateCalibration() the cutter has no serial number: its knife offset "
                  "is kept only until it reconnects");
    else
        VelaSettings::instance()->setKnifeCalibration(serial, offset, now);
    m_cutter.setStatus("cutterKnifeOffset", VelaEepromImage::knifeOffsetText(m_cutter.m_eeprom));
    m_cutter.setStatus("cutterCalibrated", calibratedText(now));
    m_cutter.publishStatus();
}

void VelaKnifeCalibration::applyKept(const QString& serial)
{
    QPoint offset;
    QDateTime calibrated;
    // Cleared first, so that the early returns below leave no calibration date beside an offset
    // that was not applied.
    m_cutter.setStatus("cutterCalibrated", QString(""));
    if (!VelaSettings::instance()->knifeCalibration(serial, offset, calibrated))
        return;
    QByteArray& eeprom = m_cutter.m_eeprom;
    const QString fromEeprom = VelaEepromImage::knifeOffsetText(eeprom);
    // On failure the image is unchanged and the unit's own offset stays in force.
    if (!VelaEepromImage::setKnifeOffset(eeprom, offset.x(), offset.y())) {
        qCWarning(velaCutter,
                  "VelaCutter::evaluateEeprom() kept knife offset %d, %d of S/N %s is out of range, "
                  "using the EEPROM's",
                  offset.x(), offset.y(), qPrintable(serial));
        return;
    }
    qCDebug(velaCutter, "cutterKnifeOffset: %d, %d as calibrated %s (EEPROM: %s)", offset.x(), offset.y(),
            qPrintable(calibrated.toLocalTime().toString(Qt::ISODate)), qPrintable(fromEeprom));
    m_cutter.setStatus("cutterKnifeOffset", VelaEepromImage::knifeOffsetText(eeprom));
    m_cutter.setStatus("cutterCalibrated", calibratedText(calibrated));
}

QString VelaKnifeCalibration::calibratedText(const QDateTime& calibrated)
{
    return calibrated.isValid() ? calibrated.toLocalTime().toString("yyyy-MM-ddTHH:mm:ss") : QString("");
}
