/*
 * Computes the CRC bitwise, without a table.
 */
#include "VelaTestCrc32.h"

quint32 velaTestCrc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        // The cast keeps bytes above 0x7f from sign-extending.
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}
