#pragma once

#include "VelaPrinter_DNP.h"

// The DNP driver with its protected exchanges opened to the tests that talk to the simulated
// printer.
class ProbedPrinter : public VelaPrinter_DNP
{
public:
    using VelaPrinter_DNP::getPrinterStatus;
    using VelaPrinter_DNP::queryPrinter;
    using VelaPrinter_DNP::sendPrinterCommand;
    using VelaPrinter_DNP::VelaPrinter_DNP;
};
