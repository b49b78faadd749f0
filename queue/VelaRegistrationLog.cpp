/*
 * Appends JSON lines to a file in an order's folder; keep() looks the sheet up in the ledger and
 * adds its copy and sheet count before append() writes the line.
 */
#include "VelaRegistrationLog.h"

#include "VelaQueueLog.h"
#include "VelaSheetLedger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

const QString VelaRegistrationLog::fileName = QStringLiteral("registration.jsonl");

bool VelaRegistrationLog::append(const QString& folder, const QVariantMap& record)
{
    QFile file(folder + QLatin1Char('/') + fileName);
    // Compact JSON contains no line break, so the one added here ends the record.
    const QByteArray line = QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Compact) + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() || !file.flush()) {
        qCWarning(velaQueue, "VelaRegistrationLog: cannot append to '%s': %s", qUtf8Printable(file.fileName()),
                  qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

void VelaRegistrationLog::keep(const VelaSheetLedger& ledger, int sheet, const QVariantMap& record)
{
    // sheets() returns a copy of the list, so the loop holds no lock while it calls copy() and
    // order(), which take the ledger's lock themselves.
    for (const VelaSheetLedger::Sheet& held : ledger.sheets()) {
        if (held.number != sheet)
            continue;
        QVariantMap line = record;
        line.insert(QStringLiteral("copy"), held.copy + 1);
        line.insert(QStringLiteral("sheet"), ledger.copy(held.order, held.copy).sheets);
        append(ledger.order(held.order).folder, line);
        return;
    }
}
