#include "wildcard.h"

#include <gtest/gtest.h>
