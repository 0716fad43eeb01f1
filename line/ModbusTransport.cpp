/*
 * Out-of-line defaults: a line overrides the two hooks only when needed.
 */
#include "line/ModbusTransport.h"

ModbusTransport::~ModbusTransport() = default;

void ModbusTransport::Resync() {}

void ModbusTransport::CloseIdle() {}
