#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

// The order queue and the execution of one order.
class CutterQueue : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The sheet's picture, small, clipped to its cut path and with the cut line dotted in red;
    // transparent outside the cut. Touches no queue state, so any thread may call it.
    static QImage createPreview(const QString& imageFile, const QString& cutFile,
                                const QString& cutMode, int cutIncrease,
                                const QSize& previewSize);
};
