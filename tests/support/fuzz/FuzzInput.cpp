#include "FuzzInput.h"

#include <QtGlobal>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace

QByteArray FuzzInput::bytes(const uint8_t* data, size_t size)
{
    static const QtMessageHandler previous = qInstallMessageHandler(quiet);
    Q_UNUSED(previous)
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}
