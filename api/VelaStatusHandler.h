#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class QHttpRequestHeader;
class QIODevice;
class VelaSessionList;

// "/status": the merged status of printer and cutter (GET) and the operator's commands (POST),
// which leave as signals or, for test prints and calibration sheets, enter the queue as jobs.
class VelaStatusHandler : public QObject
{
    Q_OBJECT

public:
    explicit VelaStatusHandler(VelaSessionList& sessions);

    // protocol and version are written into the status on every request.
    QByteArray respond(const QHttpRequestHeader& header, QIODevice* body, const QVariantMap& query,
                       const QString& protocol, const QString& version);
    // Later values win; keys are never removed.
    void merge(const QVariantMap& status);

signals:
    void executeCommand(QString cmd);
    void enableService(bool enable);

private:
    QByteArray command(QIODevice* body);
    QByteArray enqueueJob(const QVariantMap& request, const QStringList& files, const QVariantList& order);

    VelaSessionList& m_sessions;
    QVariantMap m_status;
};
