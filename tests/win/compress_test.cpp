#include "lumpress.h"

#include <gtest/gtest.h>
