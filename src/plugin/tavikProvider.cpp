/*
 * Builds the plug-in's devices on the heap and keeps no pointer to them.
 */
#include "plugin/tavikProvider.h"

#include "device/tavik.h"

tavikProvider::~tavikProvider() = default;

VDeviceInterface* tavikProvider::create() const { return new tavik(); }
