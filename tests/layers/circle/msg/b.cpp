#include "msg/b.h"
#include "msg/a.h"
