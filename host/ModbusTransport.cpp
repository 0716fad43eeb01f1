/*
 * Supplies the transport's out-of-line destructor and a default Resync that does nothing.
 */
#include "host/ModbusTransport.h"

ModbusTransport::~ModbusTransport() = default;

void ModbusTransport::Resync() {}
