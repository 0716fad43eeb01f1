#include "line/ModbusTransport.h"

ModbusTransport::~ModbusTransport() = default;

void ModbusTransport::Resync() {}
