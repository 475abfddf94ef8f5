#include "core/packfile.h"

#include <gtest/gtest.h>
