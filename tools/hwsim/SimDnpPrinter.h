#pragma once

#include "SimControllable.h"
#include "SimDnpFrameReader.h"
#include "SimDnpReplies.h"
#include "SimMoments.h"
#include "SimPaperPath.h"
#include "SimUsbPort.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

// A DNP DS620-family printer as its host sees it: command frames in, length-prefixed replies
// out, print jobs of three colour planes rebuilt into the printed sheet. It reads the frames and
// sends the replies through parts of its own.
class SimDnpPrinter : public QObject, public SimControllable
{
    Q_OBJECT

public:
    struct Settings
    {
        int printTimeMs = 12000;
        int cutTimeMs = 500;
        int printsRemaining = 400;
        bool autoCut = false;
        // A frame whose bytes stop coming for this long is dropped, as by a printer whose host
        // went away in the middle of a job.
        int frameTimeoutMs = 2000;
        QString outputDir;
    };

    SimDnpPrinter(const QString& root, const SimUsbPort::Identity& identity, const Settings& settings,
                  QObject* parent = nullptr);

    bool start();
    SimUsbPort* port() const;
    // The cutter models take the printed sheets from here.
    SimPaperPath* paperPath() const;

    QString controlName() const override;
    QStringList controlHelp() const override;
    static QStringList commandHelp();
    bool control(const QStringList& arguments, QStringList& output, QString& error) override;

private:
    struct Job
    {
        bool open = false;
        QByteArray planes[3];
    };
    void headerReceived(const QByteArray& commandClass, const QByteArray& name);
    void reach(const QString& moment);
    void recordFrame(const QByteArray& header, const QByteArray& payload);
    void handleCommand(const QByteArray& commandClass, const QByteArray& name, const QByteArray& payload);
    void handleQuery(const QByteArray& commandClass, const QByteArray& name);
    void handleControl(const QByteArray& name, const QByteArray& payload);
    void handleCutMode(const QByteArray& payload);
    void handlePlane(const QByteArray& name, const QByteArray& payload);
    void startPrinting();
    void finishPrinting();
    void writeSheet(const QImage& sheet);
    void reportDataError(const QString& what);
    void setFault(int code);

    // The code the next "STATUS" reply carries; statusCode() also retires a reported data error.
    int currentStatus() const;
    int statusCode();
    QByteArray statusReply();
    int cutModeValue() const;
    bool busy() const;

    bool controlFault(const QStringList& arguments, QString& error);
    bool controlSwitch(const QStringList& arguments, bool& value, QString& error);
    QString stateLine() const;

    Settings m_settings;
    SimUsbPort* m_port;
    SimPaperPath* m_paperPath;
    SimDnpFrameReader* m_reader;
    SimDnpReplies* m_replies;
    SimMoments m_moments;
    Job m_job;
    Job m_printing;
    QTimer m_printTimer;
    QTimer m_halfPrintTimer;
    QStringList m_frames;
    int m_fault = 0;
    int m_dataError = 0;
    bool m_firmwareUpdate = false;
    int m_remaining;
    // The printer's lifetime counter, as a well-used one shows it.
    int m_lifetimePrints = 15230;
    int m_sheets = 0;
};
