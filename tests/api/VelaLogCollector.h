#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every message the process logs while it lives, for checks on what was (not) logged.
class VelaLogCollector
{
public:
    VelaLogCollector();
    ~VelaLogCollector();

    QStringList messages() const;
    QString all() const;

private:
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMessageHandler m_previous;
};
