#pragma once

#include <QString>

class VelaCutter;

// The Vela cutter's table of service commands: what the API's service command names make the
// unit, the printer or the driver's machine do.
class VelaServiceCommands
{
public:
    explicit VelaServiceCommands(VelaCutter& cutter);

    // An unknown command does nothing.
    void run(const QString& command);

private:
    void scan(const QString& command);

    VelaCutter& m_cutter;
};
