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
        // An upload that could not be stored whole because the disk is full; nothing of it stays.
        StorageFull,
        WrongMethod,
        InvalidJson,
        InvalidMessageBody,
        // A configuration value of the wrong type or out of its range; the detail names it.
        BadSetting,
        InvalidLogin,
        NoValidSession,
        // An upload without a usable name, data or type.
        BadFile,
        // An upload that is not a complete picture or outline of the kind its name says.
        BadPicture,
        BadOrder,
        // An order naming a file that the session does not hold, or one that cannot be read.
        BadOrderFile,
        NotFound,
        // An operator request sent from a web page of another origin.
        ForeignOrigin,
        // An operator request whose body is not labelled as JSON.
        NotJson,
        TooManyLogins,
        // The web server's own refusals of a request on an API path.
        MalformedRequest,
        RequestTimeout,
        PayloadTooLarge,
        ServiceBusy,
        // A configuration change of a setting that only the settings file may make.
        FileOnlySetting,
        // A request for another host than the service (421).
        MisdirectedRequest,
        // A queue command for an order that neither waits, prints nor is kept.
        NoSuchOrder,
        // A hold of the order being printed.
        OrderPrinting,
        // A client order key (Idempotency-Key) that is not 1 to 255 visible ASCII characters.
        BadOrderKey,
        // An order sent under a key whose first order is still being taken.
        OrderKeyInProgress,
        // An order sent under a key that an order of other content was sent with.
        OrderKeyReused,
    };

    static int code(Kind error);
    static int httpStatus(Kind error);
    static QString message(Kind error, const QString& detail = QString());
    // The error the web server's own refusal with this HTTP status stands for; NotFound for none.
    static Kind forServerRefusal(int httpStatus);
};
