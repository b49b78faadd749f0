/*
 * Copies the fuzzer's bytes into a QByteArray after replacing Qt's message handler with an empty
 * one, once per process through a static.
 */
#include "FuzzInput.h"

#include <QtGlobal>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace

QByteArray FuzzInput::bytes(const uint8_t* data, size_t size)
{
    silenceLog();
    return QByteArray(reinterpret_cast<const char*>(data), int(size));
}

void FuzzInput::silenceLog()
{
    static const QtMessageHandler previous = qInstallMessageHandler(quiet);
    Q_UNUSED(previous)
}
