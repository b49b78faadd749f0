#pragma once

#include "SimControllable.h"
#include "SimMoments.h"
#include "SimPaperPath.h"
#include "SimUsbPort.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

// A DNP DS620-family printer as its host sees it: command frames in, length-prefixed replies
// out, print jobs of three colour planes rebuilt into the printed sheet.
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
    struct Reply
    {
        qint64 due;
        QByteArray bytes;
    };

    void receive(const QByteArray& data);
    bool takeFrame();
    void dropIncompleteFrame();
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
    void reply(const QByteArray& text);
    void sendDueReplies();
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
    QByteArray m_input;
    bool m_frameAnnounced = false;
    QTimer m_frameTimer;
    SimMoments m_moments;
    Job m_job;
    Job m_printing;
    QTimer m_printTimer;
    QTimer m_halfPrintTimer;
    QTimer m_replyTimer;
    QElapsedTimer m_clock;
    QList<Reply> m_replies;
    QStringList m_frames;
    int m_fault = 0;
    int m_dataError = 0;
    bool m_firmwareUpdate = false;
    bool m_withhold = false;
    int m_delayMs = 0;
    bool m_emptyReplyOnce = false;
    bool m_oversizeReplyOnce = false;
    int m_remaining;
    // The printer's lifetime counter, as a well-used one shows it.
    int m_lifetimePrints = 15230;
    int m_sheets = 0;
};
