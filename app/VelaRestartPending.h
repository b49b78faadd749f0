#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The settings that were changed since the service started and take effect only at its next start
// (by the API, or in the file and reloaded): their keys in the configuration map, published as the
// status key "restartPending" whenever the list changes.
class VelaRestartPending : public QObject
{
    Q_OBJECT

public:
    explicit VelaRestartPending(QObject* parent);

    QStringList pending() const;
    // The status map with the current list.
    QVariantMap status() const;

signals:
    void statusChanged(const QVariantMap& status);

private:
    static QVariantMap restartSettings();
    void update();

    QVariantMap m_atStart;
    QStringList m_pending;
};
