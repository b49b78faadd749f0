/*
 * Holds the fixed description of the settings: two key names, value kind, scope, default text,
 * range, restart flag and help text per row. Lookups scan the rows in order and return a pointer
 * into the table, or null when no row matches. One lookup goes by the name in the settings file
 * and the other by the name in the configuration map, since the two can differ for the same row.
 * The table is const, so callers share the rows and cannot change them.
 */
#include "VelaSettingsTable.h"

namespace {

// Names for the flag near the end of a row, so that a row says when its new value takes effect
// instead of a bare true or false.
constexpr bool restart = true;
constexpr bool atOnce = false;
// Stands in a range column that sets no bound. It is plain 0, so a row whose lower bound really is
// 0, such as serverPort, writes the digit. metricsAddresses and serverNames use it for the lower
// end and still have 4096 as the upper one.
constexpr int noRange = 0;
constexpr VelaSetting::Scope global = VelaSetting::Global;
// Marks values held per hardware setup. Switching the setup therefore changes which of these
// values are current, while rows with the global scope stay the same.
constexpr VelaSetting::Scope hardware = VelaSetting::HardwareSetup;

// Ranges keep each value where the service can work with it: a retention of at least an hour, a
// mark that fits on the sheet, a cutter force and speed the devices take.
const std::vector<VelaSetting> table{
    {"serverPort", "serverPort", VelaSetting::Integer, global, "28080", 0, 65535, restart,
     "TCP port of the web server and the API; 0 lets the system choose one"},
    {"logLevel", "logLevel", VelaSetting::Integer, global, "0", 0, 4, atOnce,
     "Level of detail of the log: 0 writes information, warnings and errors; 1 to 4 also the debug lines"},
    {"logPath", "logDirectory", VelaSetting::Directory, global, "log", noRange, noRange, atOnce,
     "Directory of the daily log files"},
    {"hardwareSetup", "hardwareSetup", VelaSetting::Name, global, "Vela_DS620", 1, 64, restart,
     "Printer and cutter in use: Vela_DS620, Vela_DS620ST, Orla_CX or a name of one's own"},
    {"sessionPath", "sessionDirectory", VelaSetting::Directory, global, "sessions", noRange, noRange, restart,
     "Directory of the uploads of open sessions"},
    {"queuePath", "queueDirectory", VelaSetting::Directory, global, "queue", noRange, noRange, restart,
     "Directory of the order queue"},
    {"onlyLocal", "onlyLocal", VelaSetting::Boolean, global, "true", noRange, noRange, restart,
     "Accept connections from this computer only"},
    {"metricsAddresses", "metricsAddresses", VelaSetting::AddressList, global, "", noRange, 4096, atOnce,
     "Addresses and subnets that may read /metrics without a credential when onlyLocal is false"},
    {"serverNames", "serverNames", VelaSetting::HostList, global, "", noRange, 4096, restart,
     "Further host names the service answers to when onlyLocal is false, besides the machine's own name and "
     "addresses"},
    {"maxQuantity", "maxQuantity", VelaSetting::Integer, global, "100", 1, 10000, atOnce,
     "Most copies one entry of an order may ask for (qty); an order asking for more is refused"},
    {"orderRetainHours", "orderRetainHours", VelaSetting::Integer, global, "168", 1, 87600, atOnce,
     "Hours a finished order is kept before it is deleted; orders not yet executed are always kept"},
    {"printsLeftWarning", "printsLeftWarning", VelaSetting::Integer, global, "50", 0, 10000, atOnce,
     "Fewer prints left than this count as paper running low: the page shows the count in amber"},
    {"stickerCutIncrease", "stickerCutIncrease", VelaSetting::Integer, global, "16", 0, 100, atOnce,
     "Pixels by which a traced cut line is widened, for orders that name none"},
    {"stickerDrawCutPath", "stickerDrawCutPath", VelaSetting::Boolean, global, "false", noRange, noRange, atOnce,
     "Print the cut line onto the sticker"},
    {"printerUSBDevice", "printerUSBDevice", VelaSetting::UsbDevice, hardware, "1343:0003", noRange, noRange, restart,
     "USB vendor and product id of the printer"},
    {"cutterUSBDevice", "cutterUSBDevice", VelaSetting::UsbDevice, hardware, "f1e7:5c04", noRange, noRange, restart,
     "USB vendor and product id of the cutter; f1e7:5c04 is the Vela cutter, any other the Orla"},
    {"stickerCutterForce_Vela", "stickerCutterForce_Vela", VelaSetting::IntegerText, hardware, "220", 1, 1000, atOnce,
     "Knife force of the Vela cutter"},
    {"stickerCutterSpeed", "stickerCutterSpeed", VelaSetting::Integer, hardware, "300", 1, 1000, atOnce,
     "Knife speed of the Orla cutter"},
    {"stickerNoseHeight", "stickerNoseHeight", VelaSetting::Integer, hardware, "60", 1, 600, atOnce,
     "Height of the corner registration mark, in sheet pixels"},
    {"stickerNoseMiddle", "stickerNoseMiddle", VelaSetting::Integer, hardware, "0", 0, 1, atOnce,
     "1 prints a third top mark in the middle of the sheet"},
    {"stickerNoseStrength", "stickerNoseStrength", VelaSetting::Integer, hardware, "6", 1, 60, atOnce,
     "Line width of the registration marks, in sheet pixels"},
    {"stickerNoseTopWidth", "stickerNoseTopWidth", VelaSetting::Integer, hardware, "120", 1, 900, atOnce,
     "Length of the top registration marks, in sheet pixels"},
    {"stickerNoseWidth", "stickerNoseWidth", VelaSetting::Integer, hardware, "200", 1, 900, atOnce,
     "Width of the corner registration mark, in sheet pixels"},
    {"stickerPaperSize", "stickerPaperSize", VelaSetting::Integer, hardware, "124", 50, 300, atOnce,
     "Paper length the Vela cutter feeds"},
};

} // namespace

// The reference stays valid as long as the program runs. The vector is filled during static
// initialisation, whose order between source files is not fixed, so static initialisers elsewhere
// must not rely on it.
const std::vector<VelaSetting>& VelaSettingsTable::all()
{
    return table;
}

// Takes the settings-file name: "logPath" finds a row, while "logDirectory", the map name of that
// same row, gives null. The match is exact and case-sensitive.
const VelaSetting* VelaSettingsTable::find(const QString& key)
{
    for (const VelaSetting& setting : table) {
        // The address is that of the table's own element, as the loop variable is a reference. The
        // caller must not delete it, and it stays valid because the const vector is never resized.
        if (key == QLatin1String(setting.key))
            return &setting;
    }
    return nullptr;
}

// Takes the map name: "sessionDirectory" finds the row whose file name is "sessionPath". Most rows
// use one name for both, so passing the wrong kind of key shows up only with the log, session and
// queue directories.
const VelaSetting* VelaSettingsTable::findInConfiguration(const QString& mapKey)
{
    for (const VelaSetting& setting : table) {
        // The pointer is tested first because a null one would become an empty Latin-1 string, and
        // an empty mapKey would then match a row that has no map name.
        if (setting.mapKey && mapKey == QLatin1String(setting.mapKey))
            return &setting;
    }
    return nullptr;
}
