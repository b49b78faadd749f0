#pragma once

#include <QString>

// Names that a request or an order gives for a file inside one of the service's folders.
class VelaFileName
{
public:
    // Non-empty, without "/" or backslash, and not dots only: it cannot leave the folder.
    static bool isPlain(const QString& name);
};
