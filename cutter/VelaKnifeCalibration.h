#pragma once

#include <QString>

class QDateTime;
class QPoint;
class VelaCutter;

// The knife calibration of the Vela cutter: the driver prints a calibration sheet, locates it as
// any sheet and lets the unit measure its knife offset on it. The unit's EEPROM keeps the factory
// offset; a calibrated one is kept in the settings, per serial number, and applied at start-up.
class VelaKnifeCalibration
{
public:
    explicit VelaKnifeCalibration(VelaCutter& cutter);

    // The state that prints the calibration sheet; meanwhile only the lines of every state count.
    void enterStart();
    void lineStart(const QString& line);
    // The state that measures the sheet located, and its reply lines.
    void enterMeasure();
    void lineMeasure(const QString& line);
    // Puts the offset kept for the unit of this serial number into its EEPROM image.
    void applyKept(const QString& serial);

private:
    void keep(const QPoint& offset, const QString& before);
    static QString calibratedText(const QDateTime& calibrated);

    VelaCutter& m_cutter;
};
