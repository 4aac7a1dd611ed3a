// Shared set-up for the GPU tests: a powered-on GPU over the software table,
// a recording renderer table to put in its place, and GP0 helpers.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_state.h"
#include "gpu/sw/gpu_sw_renderer.h"

// One renderer call the recording table saw.
struct GrCall {
    std::string op;
    std::vector<int> args;
    bool operator==(const GrCall&) const = default;
};
std::ostream& operator<<(std::ostream& os, const GrCall& c);

extern std::vector<GrCall> g_gr_calls;
// The software table with its drawing, transfer and state slots recording into g_gr_calls.
extern const GrBackend k_recording_backend;

// Rectangles text translation was told about (text_xlate_vram_upload is wrapped).
extern std::vector<std::vector<int>> g_xlate_uploads;

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    static void gp0(std::initializer_list<u32> words)
    {
        for (u32 w : words)
            gpu_write_gp0(w);
    }
    static u16 px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};
