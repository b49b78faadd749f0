/*
 * Swaps in a Qt message handler that appends each message to one process-wide list, cleared by the
 * constructor, and restores the previous handler on destruction.
 */
#include "VelaLogCollector.h"

namespace {
QStringList collected;
}

VelaLogCollector::VelaLogCollector()
{
    collected.clear();
    m_previous = qInstallMessageHandler(collect);
}

VelaLogCollector::~VelaLogCollector()
{
    qInstallMessageHandler(m_previous);
}

QStringList VelaLogCollector::messages() const
{
    return collected;
}

QString VelaLogCollector::all() const
{
    return collected.join('\n');
}

void VelaLogCollector::collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    collected.append(message);
}
