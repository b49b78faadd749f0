#pragma once

#include <QString>

// Whether a file of a session is a picture or cut outline that printing can use: of the format its
// name says, whole, and not too large to decode. Pure, safe on any thread.
class VelaPictureCheck
{
public:
    enum class Verdict { Usable, WrongFormat, Incomplete, TooManyPixels, NotCuttable };

    struct Result
    {
        Verdict verdict = Verdict::Usable;
        // Why the file cannot be used, said to the client; empty when it can.
        QString reason;

        explicit operator bool() const { return verdict == Verdict::Usable; }
    };

    // The format a file name stands for by its extension: a picture format of VelaPictureFormat
    // ("png", "jpeg", "webp", "heif") or "svg"; empty for anything else, whatever content type came
    // with it.
    static QString expectedFormat(const QString& fileName);

    // Decodes the whole picture (an outline: parses the whole document), for a fresh upload.
    static Result checkUpload(const QString& path, const QString& fileName);
    // Reads only what tells a readable picture (its header) or outline, for an order's files.
    static Result checkReadable(const QString& path, const QString& fileName);
    // Traces the cut of a picture as the queue will trace it for a traced cut mode: a picture of
    // fine detail can need more knife commands than a sheet takes. Decodes within the budget that
    // uploads decode in.
    static Result checkTracedCut(const QString& path, const QString& fileName, const QString& cutMode, int cutIncrease);

private:
    static Result checkOutline(const QString& path, const QString& fileName);
    static Result checkPicture(const QString& path, const QString& fileName, const QString& format, bool decode);
};
