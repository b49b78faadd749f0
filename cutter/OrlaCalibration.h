#pragma once

#include <QList>
#include <QPoint>
#include <QString>

class OrlaCutter;

// The Orla cutter's calibration on a sheet whose outline is described as "CALIBRATION": the mark
// sensor measures the printed rectangle to correct the cutter's scale (a second pass checks the
// fix), then the knife cuts a square the sensor finds again to correct the knife offset, which is
// written to the cutter's configuration. The rest of the sheet is cut as any sheet.
class OrlaCalibration
{
public:
    explicit OrlaCalibration(OrlaCutter& cutter);

    // Forgets the points found and the passes made.
    void reset();

    void enterScale();
    void lineScale(const QString& line);
    void enterKnife();
    void lineKnife(const QString& line);
    void enterKnifeSeek();
    void lineKnifeSeek(const QString& line);

private:
    void finishScalePass();
    void writeKnifeOffset(const QList<QPoint>& found);

    OrlaCutter& m_cutter;
    QList<QPoint> m_points;
    int m_scalePasses = 0;
};
