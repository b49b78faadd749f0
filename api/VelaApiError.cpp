/*
 * Translates an error into the code, HTTP status and text that a client receives. One constant
 * table holds all three, and the lookups use the error itself as the index, so the rows have to
 * follow the enumeration exactly; the build fails when they do not. The way back, from an HTTP
 * status to an error, is a search through the later rows of the same table. Nothing here changes
 * at run time, so calls from several threads do not disturb each other.
 */
#include "VelaApiError.h"

#include <iterator>

namespace {

struct Entry
{
    VelaApiError::Kind error;
    // Not unique: FileNotStored and StorageFull both answer 1 and differ in their status, 400 and
    // 507.
    int code;
    int httpStatus;
    const char* message;
};

// In the order of the enumeration: an error is its index here.
constexpr Entry table[]{
    {VelaApiError::FileNotStored, 1, 400, "Bad file"},
    {VelaApiError::StorageFull, 1, 507, "Bad file: the disk is full, nothing was stored"},
    {VelaApiError::WrongMethod, 2, 405, "WrongMethodException: Wrong method for resource: %1"},
    {VelaApiError::InvalidJson, 3, 400, "JSONException: Invalid data: %1"},
    {VelaApiError::InvalidMessageBody, 3, 400, "Invalid message body"},
    {VelaApiError::BadSetting, 3, 400, "Invalid message body: %1"},
    {VelaApiError::InvalidLogin, 4, 403, "Invalid Login"},
    {VelaApiError::NoValidSession, 5, 401, "No valid session"},
    {VelaApiError::BadFile, 6, 400, "Bad file"},
    {VelaApiError::BadPicture, 6, 400, "Bad file: %1"},
    {VelaApiError::BadOrder, 7, 400, "Bad order"},
    {VelaApiError::BadOrderFile, 7, 400, "Bad order: %1"},
    {VelaApiError::NotFound, 9, 404, "NotFoundException: Could not find resource for full path: %1"},
    {VelaApiError::ForeignOrigin, 10, 403, "ForbiddenException: Requests from origin %1 are not accepted"},
    {VelaApiError::NotJson, 11, 415, "UnsupportedMediaTypeException: Expected application/json, got '%1'"},
    {VelaApiError::TooManyLogins, 12, 429, "TooManyRequestsException: Too many failed logins, retry in %1 s"},
    {VelaApiError::MalformedRequest, 13, 400, "BadRequestException: The length of the body cannot be known"},
    {VelaApiError::RequestTimeout, 14, 408, "RequestTimeoutException: The request did not arrive in time"},
    {VelaApiError::PayloadTooLarge, 15, 413, "PayloadTooLargeException: The body is larger than %1 bytes"},
    {VelaApiError::ServiceBusy, 16, 503, "ServiceUnavailableException: Too many requests in progress, retry later"},
    {VelaApiError::FileOnlySetting, 17, 400, "BadRequestException: %1 can be changed in the settings file only"},
    {VelaApiError::MisdirectedRequest, 18, 421, "MisdirectedRequestException: This service is not %1"},
    {VelaApiError::NoSuchOrder, 19, 404, "NotFoundException: No order %1 waits, prints or is kept"},
    {VelaApiError::OrderPrinting, 20, 409, "ConflictException: Order %1 is being printed and cannot be held"},
    {VelaApiError::BadOrderKey, 21, 400,
     "BadRequestException: The Idempotency-Key must be 1 to 255 visible ASCII characters, without quotation marks "
     "or backslashes"},
    {VelaApiError::OrderKeyInProgress, 22, 409,
     "ConflictException: The order sent with this Idempotency-Key is still being taken, retry later"},
    {VelaApiError::OrderKeyReused, 23, 422,
     "UnprocessableEntityException: This Idempotency-Key was sent with another order"},
};
// Evaluated during compilation by the assertion below; a row out of place would hand out another
// error's code and status.
constexpr bool inEnumerationOrder()
{
    for (int i = 0; i < int(std::size(table)); ++i) {
        if (table[i].error != i)
            return false;
    }
    return true;
}
// The count is taken from the last name, so an error added at the end of the enumeration has to
// replace OrderKeyReused here as well as get its row.
static_assert(inEnumerationOrder() && std::size(table) == VelaApiError::OrderKeyReused + 1,
              "one entry for every error, in the order of the enumeration");

const Entry& entry(VelaApiError::Kind error)
{
    return table[error];
}

} // namespace

int VelaApiError::code(Kind error)
{
    return entry(error).code;
}

int VelaApiError::httpStatus(Kind error)
{
    return entry(error).httpStatus;
}

QString VelaApiError::message(Kind error, const QString& detail)
{
    const QString text = QString::fromLatin1(entry(error).message);
    // Only a text with the placeholder goes through arg(), which warns when it finds none; a
    // detail given for a fixed text is dropped.
    return text.contains(QLatin1String("%1")) ? text.arg(detail) : text;
}

VelaApiError::Kind VelaApiError::forServerRefusal(int httpStatus)
{
    for (const Entry& candidate : table) {
        // The first match from MalformedRequest on wins, so 400 gives MalformedRequest and not
        // FileNotStored, which has the same status in an earlier row. The order of the rows
        // therefore decides between errors that share a status.
        if (candidate.error >= MalformedRequest && candidate.httpStatus == httpStatus)
            return candidate.error;
    }
    return NotFound;
}
