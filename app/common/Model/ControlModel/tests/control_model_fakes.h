// The fake receivers and recorders of the receiver bridge's tests live in the test support.
#pragma once

#include <gtest/gtest.h>

#include "tools/testsupport/receiver_fakes.h"
