#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What an administrator wants to find in the system's log (VelaSystemLog) after a day of work:
// each fault as it comes, with its remedy and the copy that waits for it, and as it goes; the
// sheets lost and printed again; the copies that failed; the orders cancelled; and every order
// finished. Lives in the main thread, beside the API whose fault keys it follows.
class VelaServiceJournal : public QObject
{
    Q_OBJECT

public:
    explicit VelaServiceJournal(QObject* parent = nullptr);

public slots:
    // The fault keys of the status, as VelaFaults::statusKeys makes them.
    void faultsChanged(const QVariantMap& faults);
    // copy counts from 1.
    void sheetLost(const QString& order, int copy, int copies, const QString& reason);
    void copyFailed(const QString& order, int copy, int copies, const QString& reason);
    // made: the copies cut; failed: those that could not be made; cancelled: stopped by the operator.
    void orderFinished(const QString& order, int copies, int made, int failed, bool cancelled);

private:
    QStringList m_faults;
    QString m_waitingOrder;
    int m_waitingCopy = 0;
};
