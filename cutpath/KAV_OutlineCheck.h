#pragma once

#include <QByteArray>
#include <QString>

// Whether an SVG outline can be cut as it is drawn, found by reading it as a stream (no document
// is built, nothing recurses): every bound it must keep in one place. An outline that breaks one
// is refused, never cut in part.
class KAV_OutlineCheck
{
public:
    static constexpr qint64 maximumBytes = qint64(8) * 1024 * 1024;
    static constexpr int maximumDepth = 256;
    // A sheet of 3000 discs needs 3000 subpaths and some 40,000 points; a traced photo a few
    // thousand subpaths.
    static constexpr int maximumSubpaths = 20000;
    static constexpr int maximumPoints = 500000;
    // Knife commands for the part of an outline on the sheet. A sheet of 3000 discs needs some
    // 60,000, a traced photo a few ten thousand.
    static constexpr int maximumCutCommands = 200000;

    enum class Verdict { Cuttable, Malformed, Refused };
    struct Result
    {
        Verdict verdict = Verdict::Cuttable;
        // What rule or bound the outline breaks, for a sentence about it; empty when cuttable.
        QString reason;

        explicit operator bool() const { return verdict == Verdict::Cuttable; }
    };

    static Result check(const QByteArray& data);
};
