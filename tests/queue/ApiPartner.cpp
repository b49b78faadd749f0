/*
 * Exposes the protected receivers() count and keeps status reports in arrival order.
 */
#include "ApiPartner.h"

int ApiPartner::enableServiceReceivers() const
{
    return receivers(SIGNAL(enableService(bool)));
}

void ApiPartner::statusChanged(const QVariantMap& status)
{
    statuses << status;
}
