#pragma once

#include <QString>

// The errors the API answers with, each with its code, message and HTTP status. A message with
// "%1" takes a detail: the request path or the JSON parser's text.
class VelaApiError
{
public:
    enum Kind {
        // A file the upload could use that the session folder did not take.
        FileNotStored,
        WrongMethod,
        InvalidJson,
        InvalidMessageBody,
        InvalidLogin,
        NoValidSession,
        // An upload without a usable name, data or type.
        BadFile,
        BadOrder,
        NotFound,
    };

    static int code(Kind error);
    static int httpStatus(Kind error);
    static QString message(Kind error, const QString& detail = QString());
};
