#pragma once

#include "VelaPrinter.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <QString>

#include <cstddef>
#include <functional>

// Driver of the DNP DS620-family photo printers: 32-byte command frames with optional payload,
// length-prefixed text replies, print jobs as three 8-bit colour planes.
class VelaPrinter_DNP : public VelaPrinter
{
    Q_OBJECT

public:
    static constexpr int replyBufferSize = 8192;

    struct Timing
    {
        // How long one reply may take. A time-out, not a delay (a healthy printer answers in
        // milliseconds), so it keeps its value under VELA_TIME_SCALE; a test that waits for it
        // assigns a shorter one.
        int replyTimeoutMs = 15000;
    };
    static Timing& timing();

    // Where a reply comes from; the driver reads its link, tests and the fuzzer a buffer.
    struct ReplySource
    {
        std::function<bool(qint32 timeoutMs)> waitForData;
        std::function<qint32(char* buffer, std::size_t maxLength)> read;
    };

    explicit VelaPrinter_DNP(quint32 usbId, QObject* parent = nullptr);

    // The 32-byte command header announcing payloadLength bytes.
    static QByteArray commandFrame(const QString& commandClass, const QString& name, quint32 payloadLength);
    // The reply length field: leading blanks and a sign accepted, digits up to the first other character.
    static int replyLength(const char* field, std::size_t size);
    // Reads one reply into buffer (replyBufferSize bytes, zero-filled by the caller) within one
    // budget of timing().replyTimeoutMs; false on time-out, a failed read or a reply that does not fit.
    static bool readResponseFrom(const ReplySource& source, char* buffer, int& length);
    static QString statusText(int code);
    // Paper and cut state from the reply to "INFO" "CUT_MODE".
    static VelaPaperState printerStateFromCutMode(const QString& reply);
    static QByteArray cutModePayload(int a, int b, int c);
    // Feed length in hundredths of an inch.
    static int feedUnits(int millimetres);
    // One colour plane of canvas as the printer's 1920-pixel-wide 8-bit BMP; empty when the
    // canvas's pixel format cannot be printed.
    static QByteArray preparePlane(const QImage& canvas, int plane);

public slots:
    void updateStatus() override;
    bool printImage(const QImage& image) override;
    VelaPaperState getPrinterState() override;
    void cutPaper() override;
    void startFeedPaper() override;
    void feedPaper(int millimetres) override;

protected:
    bool sendPrinterCommand(const QString& commandClass, const QString& name, quint32 payloadLength,
                            const char* payload);
    bool readResponse(char* buffer, int& length);
    QString queryPrinter(const QString& commandClass, const QString& name = QString());
    int getPrinterStatus();
    bool sendCutMode(int a, int b, int c);
    bool sendPlane(const QImage& canvas, int plane);

private:
    bool updateStatusCode();
    void queryFirmware();
    bool updatePrintCount();
    bool updateMedium();
    bool storeIfChanged(const QString& key, const QVariant& value);
    bool sendJob(const QImage& image);

    QMutex m_commandLock;
    VelaPaperState m_lastPrinterState = VelaPaperState::Unknown;
    bool m_printerStateRead = false;
};
