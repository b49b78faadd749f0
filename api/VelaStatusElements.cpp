/*
 * Turns the "elements" text of a status request into keys and copies the matching entries out of
 * the status map. select() works on the list from requestedKeys(), where "basic" is already
 * expanded, while asksForAll() looks at the raw text alone. Nothing is kept between calls except
 * the fixed list of basic keys.
 */
#include "VelaStatusElements.h"

const QStringList& VelaStatusElements::basicElements()
{
    static const QStringList elements{"protocol",
                                      "version",
                                      "printerType",
                                      "printerStatus",
                                      "printerCode",
                                      "printerRibbon",
                                      "printerMedium",
                                      "printerMediumCode",
                                      "printCountRemaining",
                                      "printerSerial",
                                      "printerFirmware",
                                      "printerFirmwareCheckSum",
                                      "printerFirmwareTable",
                                      "cutterType",
                                      "cutterStatus",
                                      "cutterSerial",
                                      "cutterKnifeOffset",
                                      "cutterResolution",
                                      "cutterForce",
                                      "cutterFirmware",
                                      "cutterPaperEdges",
                                      "cutterPaperMarks",
                                      "cutterPaperAngle",
                                      "cutterScan",
                                      "cutterSensors",
                                      "cutterCalibrated",
                                      "cutterRegistrationHint",
                                      "queueOrder",
                                      "queueCopy",
                                      "queueCopies",
                                      "queueState",
                                      "queueFailure",
                                      "faults",
                                      "fault",
                                      "faultSeverity",
                                      "faultText",
                                      "faultRemedy",
                                      "faultOrder",
                                      "faultCopy",
                                      "faultCopies",
                                      "printCountState"};
    return elements;
}

QVariantMap VelaStatusElements::select(const QVariantMap& status, const QString& elements)
{
    const QStringList keys = requestedKeys(elements);
    // One "all" anywhere decides: "fault,all" returns the whole map, including null entries that
    // the loop below would leave out.
    if (keys.contains("all"))
        return status;
    // The map is sorted by key, so neither the order of the request nor a key named twice changes
    // the result; "fault,basic" yields fault once.
    QVariantMap selected;
    for (const QString& key : keys) {
        const QVariant value = status.value(key);
        if (value.isValid() && !value.isNull())
            selected.insert(key, value);
    }
    return selected;
}

bool VelaStatusElements::asksForAll(const QString& elements)
{
    // Parts are compared untrimmed: "fault,all" matches, but "fault, all" holds " all" and does
    // not.
    return elements.split(',').contains("all");
}

QStringList VelaStatusElements::requestedKeys(const QString& elements)
{
    QStringList keys = elements.split(',', Qt::SkipEmptyParts);
    // Empty parts are already skipped, so a text of nothing but commas, such as ",,", counts as
    // "basic" too.
    if (keys.isEmpty())
        keys.append("basic");
    // Every "basic" is taken out before the keys are added at the end: "basic,faults,basic"
    // becomes faults followed by one set of basic keys, and the word itself is not looked up in
    // the status.
    if (keys.removeAll("basic") > 0)
        keys.append(basicElements());
    return keys;
}
