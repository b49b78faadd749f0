#pragma once

#include "StickerJob.h"

#include <QList>
#include <QString>

// What has become of each copy of an order, kept beside "order.json" in the order's folder, so that
// an order executed again (after a restart or a fault) prints only the copies not yet cut. Each
// copy has a state of its own, so several sheets of one order may be in the machine at once.
class VelaOrderProgress
{
public:
    enum class State { Pending, Printed, Cut, Failed };

    struct Copy
    {
        int sticker = 0; // index of the sticker in the order's printing order
        int copy = 0; // 1 for the first copy of that sticker
        QString file; // the sticker's picture, as the order names it
        State state = State::Pending;
        int sheets = 0; // sheets printed for it
        int rejected = 0; // of those, the sheets the cutter could not work
        QString reason; // why it failed, or what became of its last lost sheet
        // While its printed sheet is being cut: the knife commands after which it is cut out, so
        // that a service started again can ask the cutter how far it got. 0 otherwise.
        int knifeCommands = 0;
    };

    static const QString fileName;

    // The copies of jobs in printing order, with what the progress file in folder says of them.
    // A file written for another order (an order printed again is a copy of a finished folder)
    // or one that cannot be read counts as no progress.
    static VelaOrderProgress load(const QString& folder, const QString& orderId, const QList<StickerJob>& jobs);

    // Written whole or not at all; false (and logged) when the file cannot be written.
    bool save() const;

    // The first copy that is neither cut nor failed, -1 when there is none.
    int nextCopy() const;
    int count() const;
    Copy& at(int index);
    const Copy& at(int index) const;

    // Why the order as a whole cannot be executed; empty when it can.
    QString failure() const;
    void setFailure(const QString& reason);

private:
    static QString stateName(State state);
    static State stateFromName(const QString& name);

    QString m_folder;
    QString m_orderId;
    QList<Copy> m_copies;
    QString m_failure;
};
