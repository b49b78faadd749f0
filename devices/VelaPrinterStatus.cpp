/*
 * Wraps the printer's numeric status so that a status not read yet stays distinct from code 0. The
 * constructor marks the object known and keeps the code unchecked; the queries then compare that
 * code with the table in the enum.
 */
#include "VelaPrinterStatus.h"

VelaPrinterStatus::VelaPrinterStatus(int code)
    : m_known(true)
    , m_code(code)
{
}

bool VelaPrinterStatus::isKnown() const
{
    return m_known;
}

int VelaPrinterStatus::code() const
{
    return m_code;
}

QString VelaPrinterStatus::text() const
{
    return m_known ? text(m_code) : QString();
}

QString VelaPrinterStatus::text(int code)
{
    switch (code) {
    case Idle:
        return QStringLiteral("Idle");
    case Printing:
        return QStringLiteral("Printing");
    case CoverOpen:
        return QStringLiteral("CoverOpen");
    case NoScrapBox:
        return QStringLiteral("NoScrapBox");
    case PaperEmpty:
        return QStringLiteral("PaperEmpty");
    case RibbonEmpty:
        return QStringLiteral("RibbonEmpty");
    case PaperJam:
        return QStringLiteral("PaperJam");
    case RibbonError:
        return QStringLiteral("RibbonError");
    case MediaMismatch:
        return QStringLiteral("MediaMismatch");
    case ConfigurationError:
        return QStringLiteral("ConfigurationError");
    case HeadVoltageError:
        return QStringLiteral("HeadVoltageError");
    case HeadPositionError:
        return QStringLiteral("HeadPositionError");
    case FanError:
        return QStringLiteral("FanError");
    case CutterError:
        return QStringLiteral("CutterError");
    case PinchRollerPosError:
        return QStringLiteral("PinchRollerPosError");
    case RibbonTensionError:
        return QStringLiteral("RibbonTensionError");
    case SecurityCardError:
        return QStringLiteral("SecurityCardError");
    case CommunicationError:
        return QStringLiteral("CommunicationError");
    // A code such as 1001 ends here: the status is still known and keeps its number, but its name
    // is empty.
    default:
        return QString();
    }
}

bool VelaPrinterStatus::isIdle() const
{
    return m_known && m_code == Idle;
}

bool VelaPrinterStatus::isPrinting() const
{
    return m_known && m_code == Printing;
}

bool VelaPrinterStatus::isWorking() const
{
    return m_code == Idle || m_code == Printing;
}

// The driver also puts this code in itself when the "STATUS" query brings no reply, so it need not
// come from the printer.
bool VelaPrinterStatus::isUnreachable() const
{
    return m_known && m_code == CommunicationError;
}

// m_known counts too: a default status differs from VelaPrinterStatus(0) though both hold code 0,
// so the first poll registers as a change even when the printer is idle.
bool VelaPrinterStatus::operator==(const VelaPrinterStatus& other) const
{
    return m_known == other.m_known && m_code == other.m_code;
}

bool VelaPrinterStatus::operator!=(const VelaPrinterStatus& other) const
{
    return !(*this == other);
}
