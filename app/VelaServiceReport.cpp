/*
 * Formats the API's status map and order listing as plain text for the command line. The status
 * text sums up devices, faults and order counts, while the queue text gives one line per order.
 * Both split the orders by the same test: "done" and "cancelled" are finished, and any other state
 * counts as active.
 */
#include "VelaServiceReport.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace {

bool isFinished(const QJsonObject& order)
{
    const QString state = order.value("state").toString();
    return state == "done" || state == "cancelled";
}

// A missing key and an empty text both give the fallback; a count of 0 does not, since it reads as
// "0".
QString valueOr(const QVariantMap& status, const char* key, const char* fallback)
{
    const QString text = status.value(key).toString();
    return text.isEmpty() ? QString(fallback) : text;
}

} // namespace

QByteArray VelaServiceReport::orderLine(const QJsonObject& order)
{
    const int copies = order.value("copies").toInt();
    // Summed over the copies: copies that lost 1, 0 and 2 sheets make 3 for the order.
    int lost = 0;
    for (const auto& copy : order.value("copyStates").toArray())
        lost += copy.toObject().value("lost").toInt();
    QString line = QString("%1  %2  %3  %4 of %5 copies done")
                       .arg(order.value("state").toString(), -9)
                       .arg(order.value("name").toString(), order.value("kind").toString())
                       .arg(order.value("copiesDone").toInt())
                       .arg(copies);
    if (lost > 0)
        line += QString(", %1 sheets lost and printed again").arg(lost);
    return line.toUtf8() + '\n';
}

QByteArray VelaServiceReport::status(const QVariantMap& status, const QJsonArray& orders)
{
    QByteArray text;
    text += QString("Printer: %1, %2 prints left\n")
                .arg(valueOr(status, "printerStatus", "not reported"), valueOr(status, "printCountRemaining", "?"))
                .toUtf8();
    text += QString("Cutter: %1\n").arg(valueOr(status, "cutterStatus", "not reported")).toUtf8();
    const QVariantList faults = status.value("faults").toList();
    if (faults.isEmpty())
        text += "Fault: none\n";
    for (const QVariant& value : faults) {
        const QVariantMap fault = value.toMap();
        text += QString("Fault: %1 (%2): %3. %4.\n")
                    .arg(fault.value("fault").toString(), fault.value("severity").toString(),
                         fault.value("text").toString(), fault.value("remedy").toString())
                    .toUtf8();
    }
    // Without a waiting order the whole line is left out, not printed with blanks.
    if (!status.value("faultOrder").toString().isEmpty())
        text += QString("Waiting: order %1 copy %2 of %3\n")
                    .arg(status.value("faultOrder").toString())
                    .arg(status.value("faultCopy").toInt())
                    .arg(status.value("faultCopies").toInt())
                    .toUtf8();
    int active = 0;
    int finished = 0;
    // The conditional picks one of the two counters itself, so the increment lands in that
    // variable.
    for (const QJsonValue& order : orders)
        (isFinished(order.toObject()) ? finished : active) += 1;
    text += QString("Queue: %1; %2 orders printing or waiting, %3 finished kept\n")
                .arg(valueOr(status, "queueState", "not reported"))
                .arg(active)
                .arg(finished)
                .toUtf8();
    return text;
}

QByteArray VelaServiceReport::queue(const QJsonArray& orders)
{
    QByteArray text;
    int finished = 0;
    for (const QJsonValue& value : orders) {
        const QJsonObject order = value.toObject();
        // Only finished orders raise the count, as the second test is skipped for the others. With
        // recentFinished at 10, ten finished orders are written and the eleventh ends the loop.
        // The listing must therefore have its active orders ahead of the finished ones, and the
        // most recent of these first.
        if (isFinished(order) && ++finished > recentFinished)
            break;
        text += orderLine(order);
    }
    return text.isEmpty() ? QByteArray("No orders.\n") : text;
}
