#pragma once

#include <QByteArray>

// The CRC-32 of bytes as PNG chunks carry it (reflected polynomial 0xedb88320), so tests can
// craft pictures whose chunks a decoder accepts.
quint32 velaTestCrc32(const QByteArray& bytes);
