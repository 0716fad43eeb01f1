// The one instantiation of the generic device; its operations are defined by
// subsystem in the headers below.
#include "alarm/CheckAOReport.h"
#include "alarm/CheckThresholdMaps.h"
#include "config/InitSetting.h"
#include "device/LoadFromCache.h"
#include "device/tavik_Data_t.h"
#include "host/SPModbus.h"
#include "publish/RoundDone.h"

template class UniDataDevice<tavik_Data_t, SPModbus, 5156>;
