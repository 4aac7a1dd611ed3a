// A fresh SPU, interrupt controller and audio trace for every SPU test.
#pragma once

#include <gtest/gtest.h>

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "runtime/interrupts.h"

class SpuFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        interrupts_init();
        audio_trace_init();
        spu_init();
        i_stat = 0;
    }
    void TearDown() override { spu_init(); }
};
