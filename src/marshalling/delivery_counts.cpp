// The counts themselves: zero when the library is loaded.
#include "marshalling/delivery_counts.h"

DeliveryCounts g_deliveryCounts = {};
