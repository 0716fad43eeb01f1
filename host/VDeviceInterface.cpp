/*
 * Holds the out-of-line destructor, which anchors the interface's vtable in the host.
 */
#include "host/VDeviceInterface.h"

VDeviceInterface::~VDeviceInterface() = default;
