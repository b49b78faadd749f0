#include "VelaRegistrationLog.h"

#include "VelaQueueLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

const QString VelaRegistrationLog::fileName = QStringLiteral("registration.jsonl");

bool VelaRegistrationLog::append(const QString& folder, const QVariantMap& record)
{
    QFile file(folder + QLatin1Char('/') + fileName);
    const QByteArray line = QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Compact) + '\n';
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() || !file.flush()) {
        qCWarning(velaQueue, "VelaRegistrationLog: cannot append to '%s': %s", qUtf8Printable(file.fileName()),
                  qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}
