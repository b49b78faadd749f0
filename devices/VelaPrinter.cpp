/*
 * Keeps the last known printer state for readers on other threads and drives the poll that
 * refreshes it. A timer calls the concrete driver's updateStatus(), which stores its results
 * through setStatus() and setPrinterStatus(); the getters hand out copies taken under
 * m_statusLock. The image functions pass straight on to VelaSheetImage.
 */
#include "VelaPrinter.h"

#include "KAV_StickerCutPath.h"
#include "VelaSheetImage.h"

#include <QMutexLocker>
#include <QTimer>

VelaPrinter::Timing& VelaPrinter::timing()
{
    static Timing record;
    return record;
}

VelaPrinter::VelaPrinter(quint32 usbId, QObject* parent)
    : VelaDevice(usbId, parent)
{
    setObjectName(QStringLiteral("VelaPrinter"));
    auto* statusTimer = new QTimer(this);
    // The period is read here once, so a later change of timing() does not reach a running timer.
    // The first poll comes one period on, from the event loop, when the derived class is complete.
    statusTimer->setInterval(timing().statusPeriodMs);
    connect(statusTimer, &QTimer::timeout, this, &VelaPrinter::updateStatus, Qt::QueuedConnection);
    statusTimer->start();
}

QVariant VelaPrinter::getStatus(const QString& key) const
{
    QMutexLocker locker(&m_statusLock);
    return m_status.value(key);
}

VelaPrinterStatus VelaPrinter::printerStatus() const
{
    QMutexLocker locker(&m_statusLock);
    return m_printerStatus;
}

void VelaPrinter::setPrinterStatus(const VelaPrinterStatus& status)
{
    // One lock covers all three writes, so the code and its map entries change together. Calling
    // setStatus() here would lock the non-recursive m_statusLock again and hang.
    QMutexLocker locker(&m_statusLock);
    m_printerStatus = status;
    m_status.insert(QStringLiteral("printerCode"), status.code());
    m_status.insert(QStringLiteral("printerStatus"), status.text());
}

void VelaPrinter::setStatus(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_statusLock);
    m_status.insert(key, value);
}

QVariantMap VelaPrinter::statusSnapshot() const
{
    QMutexLocker locker(&m_statusLock);
    return m_status;
}

// The image work lives with the cut paths, which need it for tracing; the printer forwards.

QSize VelaPrinter::printSize()
{
    return VelaSheetImage::printSize();
}

QImage VelaPrinter::scaleImage(const QString& fileName, const QSize& size, const QSize& margin, bool transparent)
{
    return VelaSheetImage::scaleImage(fileName, size, margin, transparent);
}

QImage VelaPrinter::prepareImage(const QImage& image, const KAV_StickerCutPath& cutPath, int cutLineWidth)
{
    return VelaSheetImage::prepareImage(image, cutPath, cutLineWidth);
}

QImage VelaPrinter::createCalibrationImage(const QString& text)
{
    return VelaSheetImage::createCalibrationImage(text);
}

bool VelaPrinter::hasTransparentPixel(const QImage& image)
{
    return VelaSheetImage::hasTransparentPixel(image);
}
