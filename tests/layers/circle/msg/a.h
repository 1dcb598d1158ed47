#pragma once
#include "msg/b.h"
