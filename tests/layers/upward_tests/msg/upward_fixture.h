// A message test fixture that reaches up into the driver: the layer check
// refuses it.
#pragma once

#include "msg/message.h"
#include "run/driver.h"
#include "support/fakes.h"
