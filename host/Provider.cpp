#include "host/Provider.h"

#include "host/HubSPDeviceProvider.h"

// Out of line so that the vtables and type information live in the host only.
Provider::~Provider() = default;
HubSPDeviceProvider::~HubSPDeviceProvider() = default;
