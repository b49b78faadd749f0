#pragma once

#include <QString>
#include <QVariantMap>

// What an order's folder in the queue tells of it, read from its files alone: its kind, its
// copies with what became of each (from the progress file the queue keeps, or from the order
// file before the queue has begun it), and the operator's marks, which survive a restart: held
// (skipped until released) and cancelled (no further copy is printed).
class VelaOrderFolder
{
public:
    explicit VelaOrderFolder(const QString& path);

    bool isHeld() const;
    // false when the mark cannot be written or removed.
    bool setHeld(bool held) const;
    bool isCancelled() const;
    bool markCancelled() const;

    // "customer", "test print" or "calibration sheet", as the order's pictures tell.
    QString kind() const;
    // "kind"; "copies" (how many); "copyStates", each copy's "copy" (1 for the first), "file",
    // "state" (pending, printed, cut, failed or cancelled), "sheets" printed for it and "lost"
    // (of those, the sheets lost to a fault or that could not be cut, each printed again unless
    // the copy failed), with "reason" when there is one; "sheets" in all; "copiesDone" (cut or failed).
    QVariantMap describe() const;

    // The marks' file names: not names a picture or an outline of an order can have.
    static const QString heldMark;
    static const QString cancelledMark;
    // A copy's reason once the operator has cancelled its order.
    static const QString cancelledReason;

private:
    QVariantList copiesFromProgress() const;
    QVariantList copiesFromOrder() const;
    QString file(const QString& name) const;

    QString m_path;
};
