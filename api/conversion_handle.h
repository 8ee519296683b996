// The record behind the host's opaque handle.
#pragma once

#include <cstdint>

#include "api/conversion_step.h"

struct ConversionHandle {
    uint32_t from_code_page;
    char from_code_set[zeq::kCodeSetNameSize];
    uint32_t to_code_page;
    char to_code_set[zeq::kCodeSetNameSize];
    uint32_t single_step;              // 1: one step; 0: two steps through 13488
    zeq::ConversionStep* first_step;   // the direct step, or the first through 13488
    zeq::ConversionStep* second_step;  // two-step handles only
};
