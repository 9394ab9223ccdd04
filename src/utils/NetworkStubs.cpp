// Placeholders until the connectivity probe and device information land.
#include "utils/utils.h"

bool IsInternetConnected() { return false; }
QString GetOsName() { return QString(); }
QString GetMacAddress() { return QString(); }
QString GetLocalIPAddress() { return QString(); }
