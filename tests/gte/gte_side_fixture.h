// The GTE's side modules (widescreen projection, geometry correction and the
// sandbox, diagnostics) through gte_execute. The widescreen gate's answers
// are fakes (the test program wraps gpu_ws_present_native_43 and
// psx_ws_note_gte_project), and every test leaves the side modules off.
#pragma once

#include "tests/gte/gte_fixture.h"

extern "C" {
extern int g_fake_native43;       // what gpu_ws_present_native_43 answers
extern int g_native43_asks;       // how often it was asked
extern u32 g_noted_gte_vertices;  // the widescreen tally's sum of counts
}

constexpr u32 RTPS = 0x01u | kSf, RTPT = 0x30u | kSf, NCLIP = 0x06u, INTPL = 0x11u | kSf;

class GteSideTest : public GteTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Identity rotation, no X/Y translation, H = 0x200, OFX 160 and OFY 120:
    // a vertex at depth 0x400 projects at half its size (q = 0x8000).
    void scene(s32 trz = 0x400);
    // RTPS of V0 = (vx, vy, 0) issued with return address ra; the new SXY2.
    u32 rtps(s16 vx, s16 vy, u32 ra = 0x80010008u);
};
