#pragma once

#include <QMetaType>
#include <QString>

// The printer's status code (its reply to "STATUS") and the name the status map shows for it.
// A default-constructed status has not been read yet.
class VelaPrinterStatus
{
public:
    enum Code : int {
        Idle = 0,
        Printing = 1,
        CoverOpen = 1000,
        NoScrapBox = 1010,
        PaperEmpty = 1100,
        RibbonEmpty = 1200,
        PaperJam = 1300,
        RibbonError = 1400,
        MediaMismatch = 1500,
        ConfigurationError = 1600,
        HeadVoltageError = 2000,
        HeadPositionError = 2100,
        FanError = 2200,
        CutterError = 2300,
        PinchRollerPosError = 2400,
        RibbonTensionError = 2700,
        SecurityCardError = 2800,
        CommunicationError = 3000,
    };

    VelaPrinterStatus() = default;
    explicit VelaPrinterStatus(int code);

    bool isKnown() const;
    // The code; Idle while not known.
    int code() const;
    // The code's name, empty for a code the table does not know (and while not known).
    QString text() const;
    static QString text(int code);

    bool isIdle() const;
    bool isPrinting() const;
    // Takes print jobs: idle, or still busy with the last one.
    bool isWorking() const;
    // The printer does not answer.
    bool isUnreachable() const;

    bool operator==(const VelaPrinterStatus& other) const;
    bool operator!=(const VelaPrinterStatus& other) const;

private:
    bool m_known = false;
    int m_code = Idle;
};

Q_DECLARE_METATYPE(VelaPrinterStatus)
