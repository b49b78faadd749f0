#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

// Stands in for the REST dispatcher in queue tests: the signals and the slot the queue wires
// to by name. It keeps every status report it receives.
class ApiPartner : public QObject
{
    Q_OBJECT

public:
    QList<QVariantMap> statuses;

    int enableServiceReceivers() const;

signals:
    void executeCommand(QString command);
    void enableService(bool enable);

public slots:
    void statusChanged(const QVariantMap& status);
};
