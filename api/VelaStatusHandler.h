#pragma once

#include <QByteArray>
#include <QHash>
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
// Each selection of elements is answered with bytes made once and kept until a device reports.
// The faults the merged status shows are served beside it, with their remedies.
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
    const QVariantMap& status() const;

signals:
    void executeCommand(QString cmd);
    void enableService(bool enable);
    // The operator asks for the service to start again, so that settings waiting for it apply.
    void restartRequested();
    // The fault keys of the status (VelaFaults::statusKeys) changed.
    void faultsChanged(const QVariantMap& faults);

private:
    QByteArray answer(const QString& elements);
    void updateFaults();
    void setOwnValue(const QString& key, const QString& value);
    QByteArray command(QIODevice* body);
    QByteArray enqueueJob(const QVariantMap& request, const QStringList& files, const QVariantList& order);

    VelaSessionList& m_sessions;
    QVariantMap m_status;
    bool m_reported = false;
    // By the "elements" text of the request.
    QHash<QString, QByteArray> m_answers;
};
