/*
 * Gives hardware drivers one place to open, close and use their USB link, which does the actual
 * work behind each call. The constructor creates the link and enables the service, and from then
 * on setServiceEnabled() opens or closes the device when the flag changes. A fixed table turns the
 * USB id into a type number and that into a name.
 */
#include "VelaDevice.h"

#include "VelaHardwareDevice.h"

namespace {
struct DeviceTypeEntry
{
    quint32 usbId;
    int type;
    const char* name;
};

constexpr DeviceTypeEntry deviceTypes[] = {
    {0x13430003u, 1, "Citizen CX"},          {0x13430004u, 2, "Citizen CXW"}, {0x14528b01u, 3, "DNP DS620"},
    {0x14528b02u, 4, "DNP DS620 (Sticker)"}, {0x14528c01u, 5, "DNP DS621"},   {0x10ce0019u, 6, "Sinfonia CS2"},
    {0xf1e75cc3u, 7, "KORVEN Orla"},         {0xf1e75c04u, 8, "KORVEN Vela"},
};
}

VelaDevice::VelaDevice(quint32 usbId, QObject* parent)
    : QObject(parent)
    , m_link(new VelaHardwareDevice(usbId, this))
{
    // Queued, so emitting enableService returns at once and the switch runs in this object's own
    // thread, through its event loop.
    connect(this, &VelaDevice::enableService, this, &VelaDevice::setServiceEnabled, Qt::QueuedConnection);
    // Called directly, so the device is opened before the constructor of a derived driver runs.
    setServiceEnabled(true);
}

VelaDevice::~VelaDevice()
{
    // The link is a child object, which QObject deletes after this body, so it still exists here.
    m_link->closeDevice();
}

void VelaDevice::setServiceEnabled(bool enable)
{
    if (enable == m_enabled) {
        return;
    }
    // Records what was asked for, not whether the device could be opened.
    m_enabled = enable;
    if (enable) {
        openDevice();
    } else {
        closeDevice();
    }
}

bool VelaDevice::openDevice()
{
    return m_link->openDevice();
}

void VelaDevice::closeDevice()
{
    m_link->closeDevice();
}

bool VelaDevice::sendToDevice(const char* data, std::size_t length)
{
    return m_link->sendToDevice(data, length);
}

qint32 VelaDevice::readFromDevice(char* buffer, std::size_t maxLength)
{
    return m_link->readFromDevice(buffer, maxLength);
}

bool VelaDevice::waitForData(qint32 timeoutMs)
{
    return m_link->waitForData(timeoutMs);
}

quint32 VelaDevice::getUsbId() const
{
    return m_link->usbId();
}

int VelaDevice::getDeviceType() const
{
    return deviceType(getUsbId());
}

int VelaDevice::deviceType(quint32 usbId)
{
    for (const DeviceTypeEntry& entry : deviceTypes) {
        if (entry.usbId == usbId) {
            return entry.type;
        }
    }
    // No table entry has type 0, so deviceTypeName(0) gives "Unknown".
    return 0;
}

QString VelaDevice::deviceTypeName(int type)
{
    for (const DeviceTypeEntry& entry : deviceTypes) {
        if (entry.type == type) {
            return QString::fromLatin1(entry.name);
        }
    }
    return QStringLiteral("Unknown");
}

bool VelaDevice::isEnabled() const
{
    return m_enabled;
}

VelaHardwareDevice* VelaDevice::link() const
{
    return m_link;
}
