// Feeds arbitrary bytes as the lines a controller sends over the control socket. Each line is a
// question or order for the service, a control it takes, or nothing; never two of them. The
// same bytes read as a queue listing go through the administrator's reports.
#include "QtServiceControlLine.h"
#include "QtServiceControllerHandler.h"
#include "VelaServiceReport.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isControl(int eventType)
{
    return eventType == QtServiceControllerHandler::PauseEvent || eventType == QtServiceControllerHandler::ResumeEvent
        || (eventType >= QtServiceControllerHandler::FirstCommandEvent
            && eventType <= QtServiceControllerHandler::LastCommandEvent);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    for (const QByteArray& raw : bytes.split('\n')) {
        const QtServiceControlLine line(raw);
        if (!line.query().isEmpty() && line.eventType() != 0)
            std::abort();
        if (line.eventType() != 0 && !isControl(line.eventType()))
            std::abort();
        if (!line.query().isEmpty() && line.query() != line.query().trimmed())
            std::abort();
    }
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonArray orders = document.isArray() ? document.array() : document.object().value("orders").toArray();
    VelaServiceReport::queue(orders);
    VelaServiceReport::status(document.object().value("status").toObject().toVariantMap(), orders);
    return 0;
}
