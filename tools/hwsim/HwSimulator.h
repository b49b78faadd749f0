#pragma once

#include "SimDnpPrinter.h"
#include "SimOrlaCutter.h"
#include "SimUsbPort.h"
#include "SimVelaCutter.h"

#include <QObject>
#include <QString>

class SimControlChannel;

// The simulated hardware setup: a device root with every simulated device in it, and the
// control channel. Devices are created in createDevices(); a cutter model goes there too, gets
// its own port from nextIdentity() and follows the printer's paperPath().
class HwSimulator : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QString root;
        QString controlSocket;
        quint16 printerVendor = 0x1452;
        quint16 printerProduct = 0x8b01;
        SimDnpPrinter::Settings printer;
        bool velaCutter = false;
        SimVelaCutter::Settings vela;
        bool orlaCutter = false;
        SimOrlaCutter::Settings orla;
        bool readStandardInput = true;
    };

    explicit HwSimulator(const Options& options, QObject* parent = nullptr);

    // Publishes the devices, opens the control channel and prints the ready line.
    bool start();
    static QStringList controlHelp();

    SimDnpPrinter* printer() const;

private:
    bool createDevices();
    SimUsbPort::Identity nextIdentity(const QString& name, quint16 vendor, quint16 product);
    void watchTerminationSignals();
    void shutDown();

    Options m_options;
    SimControlChannel* m_control;
    SimDnpPrinter* m_printer = nullptr;
    SimVelaCutter* m_vela = nullptr;
    SimOrlaCutter* m_orla = nullptr;
    int m_nextNode = 0;
};
