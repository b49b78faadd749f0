#pragma once

#include "VelaDevice.h"
#include "VelaPaperState.h"
#include "VelaPrinterStatus.h"
#include "VelaTiming.h"

#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class KAV_StickerCutPath;

// The abstract photo-printer driver and the sheet preparation shared by printing, preview and
// calibration. The static image functions are pure and may run on any thread.
class VelaPrinter : public VelaDevice
{
    Q_OBJECT

public:
    struct Timing
    {
        // The period of the status poll.
        int statusPeriodMs = VelaTiming::ms(1000);
    };
    static Timing& timing();

    // Starts the once-a-second status poll; the concrete driver's updateStatus() does the work.
    explicit VelaPrinter(quint32 usbId, QObject* parent = nullptr);

    // The print canvas: a 6 x 4 inch sheet at 300 dpi.
    static QSize printSize();
    static QImage scaleImage(const QString& fileName, const QSize& size, const QSize& margin, bool transparent);
    static QImage prepareImage(const QImage& image, const KAV_StickerCutPath& cutPath, int cutLineWidth);
    static QImage createCalibrationImage(const QString& text);
    static bool hasTransparentPixel(const QImage& image);

    // The value stored under key, invalid when absent. Safe from any thread.
    QVariant getStatus(const QString& key) const;
    // The status code last read, as the queue and the cutters ask for it. Safe from any thread.
    VelaPrinterStatus printerStatus() const;

signals:
    void cutModeChanged(int cutMode);
    void printingStarted();

public slots:
    virtual void updateStatus() = 0;
    virtual bool printImage(const QImage& image) = 0;
    virtual VelaPaperState getPrinterState() = 0;
    virtual void cutPaper() = 0;
    virtual void startFeedPaper() = 0;
    virtual void feedPaper(int millimetres) = 0;

protected:
    void setStatus(const QString& key, const QVariant& value);
    // Keeps the code and shows it in the map ("printerCode", "printerStatus").
    void setPrinterStatus(const VelaPrinterStatus& status);
    QVariantMap statusSnapshot() const;

private:
    QVariantMap m_status;
    VelaPrinterStatus m_printerStatus;
    mutable QMutex m_statusLock;
};
