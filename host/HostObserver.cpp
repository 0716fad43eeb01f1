/*
 * Gives the observer's notifications empty bodies, so that a subclass overrides only the ones it
 * needs, as the polling fuzzer's PassModel does with OnSendSP alone. A notification left at its
 * default is dropped without effect, and the arguments passed to it are not looked at.
 */
#include "host/HostObserver.h"

HostObserver::~HostObserver() = default;
void HostObserver::OnReadRegisters(int, int) {}
void HostObserver::OnWriteRegister(int, int) {}
void HostObserver::OnWriteRegisters(int, int, const std::uint16_t*) {}
void HostObserver::OnOpenPort() {}
void HostObserver::OnReset() {}
void HostObserver::OnSendSP(int, const unsigned char*, unsigned, bool) {}
void HostObserver::OnSaveDeviceHistory(const unsigned char*, unsigned) {}
void HostObserver::OnCheckThresholdBool(int, const std::string&, const std::string&,
                                        const std::string&, const std::string&, bool,
                                        unsigned short) {}
void HostObserver::OnCheckThreshold(const std::string&, const std::string&, float, int) {}
void HostObserver::OnCheckAOReport(const std::string&, float) {}
void HostObserver::OnDoBatchCheckThreshold(std::size_t) {}
void HostObserver::OnDeviceIoControl(int, int, int) {}
void HostObserver::OnInitSetting() {}
