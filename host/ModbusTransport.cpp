#include "host/ModbusTransport.h"

ModbusTransport::~ModbusTransport() = default;
