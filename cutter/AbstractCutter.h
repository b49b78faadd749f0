#pragma once

#include "KAV_StickerCutPath.h"
#include "VelaDevice.h"
#include "VelaTiming.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class VelaPrinter;

// Common base of the sticker cutter drivers. It runs the cutter thread's work loop, which keeps
// the link open and cuts what the cutter sends into ";"-terminated reply lines, writes commands,
// keeps the status map with the keys every cutter has, and holds the cut path of the coming sheet.
class AbstractCutter : public VelaDevice
{
    Q_OBJECT

public:
    struct Timing {
        // The work loop's wait for the first byte of a reply.
        int firstByteWaitMs = VelaTiming::ms(100);
        // How long it waits for more bytes of a burst before it splits what it has.
        int moreBytesWaitMs = VelaTiming::ms(10);
        // Its pause while the cutter is disabled or cannot be opened.
        int absentSleepMs = VelaTiming::ms(200);
    };
    static Timing& timing();

    AbstractCutter(quint32 usbId, QObject* parent);

    // The photo printer this cutter takes its sheets from; set once before the cutter is moved
    // to its thread. Not owned.
    void setPrinter(VelaPrinter* printer);
    VelaPrinter* printer() const;

    // Called from the queue thread before the sheet is printed; the driver reads it when it cuts.
    void setCutPath(const KAV_StickerCutPath& cutPath);
    KAV_StickerCutPath cutPath() const;

    void setStatus(const QString& key, const QVariant& value);
    // The value, or an invalid QVariant when the key is absent.
    QVariant getStatusValue(const QString& key) const;
    int removeStatus(const QString& key);
    void publishStatus();
    // Back to the keys every cutter has; does not publish.
    void initStatus();

signals:
    void cutterIsIdle();
    void gotData(QString line);
    void printingStarted();
    void executeCommand(QString cmd);
    void gotConnection();
    void lostConnection();

public slots:
    // The cutter thread's work loop. Returns only when the thread is asked to stop
    // (QThread::requestInterruption), so that its owner can join the thread.
    void mainLoop();
    void stateChanged(const QString& name);
    // Writes cmd as Latin-1 with nothing added: commands carry their own ";" terminators.
    bool sendCommand(const QString& cmd);

protected:
    // Builds and starts the driver's KVStateMachine; called once by mainLoop.
    virtual void createStateMachine() = 0;

    // Sheet hand-over: the printer's slots of the same names, run in the printer thread while
    // the cutter thread waits. getPrinterState gives 0 when the call fails.
    int getPrinterState();
    void startFeedPaper();
    void feedPaper(int millimetres);
    void cutPaper();
    bool printImage(const QImage& image);

private:
    bool readAvailable();
    void splitLines();
    void communicationError();
    // Runs call on the printer in the printer's thread and waits for it; false without a printer
    // or when the call could not be delivered.
    bool invokePrinter(const std::function<void(VelaPrinter*)>& call);

    VelaPrinter* m_printer = nullptr;
    QVariantMap m_status;
    KAV_StickerCutPath m_cutPath;
    mutable QMutex m_cutPathLock;
    QByteArray m_inputBuffer;
};
