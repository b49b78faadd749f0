#pragma once

#include <QString>

// Names that a request or an order gives for a file inside one of the service's folders.
class VelaFileName
{
public:
    // Non-empty, without "/" or backslash, and not dots only: it cannot leave the folder.
    static bool isPlain(const QString& name);
    // A session id as the service makes them: a UUID in lower case without braces. Only folders
    // so named are the service's own in the session and queue directories.
    static bool isSessionId(const QString& name);
    // A session id, optionally followed by the ending of a finished order.
    static bool isOrderFolderName(const QString& name);
};
